// A camera answered from a script, behind a real Ptp session: the device
// information, property descriptions by code, objects with their information
// and bytes. What the driver under test sends is in script->sent, starting
// after the session was opened.
#pragma once

#include "drivers/driver.h"
#include "ptp/ptp.h"
#include "ptp/types.h"
#include "scripted_transport.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

namespace kiravo::testing {

// A reply with a response code and, optionally, a data phase.
inline ScriptedReply reply(uint16_t code, ptp::Bytes data = {}) { return ScriptedReply{code, {}, std::move(data)}; }

class ScriptedCamera {
public:
    ScriptedCamera() { info.standard_version = 100; }

    std::shared_ptr<TransportScript> script = std::make_shared<TransportScript>();
    ptp::DeviceInfo info;
    // GetDevicePropDesc answers by property code; codes not here get 0x200A.
    std::map<uint16_t, TransportScript::Answer> descs;

    void add_desc(const ptp::DevicePropDesc& desc) {
        auto bytes = desc.encode();
        ASSERT_TRUE(bytes.ok()) << bytes.error().display();
        descs[desc.code] = reply(ptp::rc::OK, std::move(bytes).value());
    }

    // Opens the session; afterwards script->sent holds only what came later.
    ptp::Ptp& open() {
        script->on(ptp::op::GetDeviceInfo, reply(ptp::rc::OK, info.encode()));
        script->on(ptp::op::OpenSession, ScriptedReply{});
        script->on(ptp::op::GetDevicePropDesc, [this](const ptp::Command& c, const ptp::Bytes*) {
            auto found = c.params.empty() ? descs.end() : descs.find(uint16_t(c.params[0]));
            return found == descs.end() ? TransportScript::Answer(reply(ptp::rc::DevicePropNotSupported))
                                        : found->second;
        });
        auto opened = ptp::Ptp::open(std::make_unique<ScriptedTransport>(script));
        EXPECT_TRUE(opened.ok()) << opened.error().display();
        ptp_.emplace(std::move(opened).value());
        script->sent.clear();
        return *ptp_;
    }

    // Serves GetPartialObject from `bytes` by offset and count.
    void serve_partial(ptp::Bytes bytes) {
        script->on(ptp::op::GetPartialObject, [bytes = std::move(bytes)](const ptp::Command& c, const ptp::Bytes*) {
            size_t offset = c.params.at(1), count = c.params.at(2);
            offset = std::min(offset, bytes.size());
            count = std::min(count, bytes.size() - offset);
            return TransportScript::Answer(
                reply(ptp::rc::OK, ptp::Bytes(bytes.begin() + offset, bytes.begin() + offset + count)));
        });
    }

    // Answers `op` with the next batch of `queue`, one a request, and with
    // `when_empty` once none is left: the queue is the test's, which adds
    // batches as the camera would come to have them.
    void answer_in_turn(uint16_t op, std::deque<ptp::Bytes>& queue, ptp::Bytes when_empty = {}) {
        script->on(op, [&queue, when_empty = std::move(when_empty)](const ptp::Command&, const ptp::Bytes*) {
            if (queue.empty()) return TransportScript::Answer(reply(ptp::rc::OK, when_empty));
            ptp::Bytes data = std::move(queue.front());
            queue.pop_front();
            return TransportScript::Answer(reply(ptp::rc::OK, std::move(data)));
        });
    }

    std::vector<ptp::Command> commands(uint16_t op) const {
        std::vector<ptp::Command> out;
        for (const auto& s : script->sent)
            if (s.command.op == op) out.push_back(s.command);
        return out;
    }

private:
    std::optional<ptp::Ptp> ptp_;
};

// A vendor driver made by `Make` on a scripted camera, with the test's clock.
template <drivers::DriverPtr (*Make)(Clock&)>
class DriverTest : public ::testing::Test {
protected:
    // One poll that may wait up to 80 ms; its events, or none (and a
    // failure) when it failed.
    std::vector<drivers::DriverEvent> poll(ptp::Ptp& ptp) {
        auto polled = driver->poll(ptp, std::chrono::milliseconds(80));
        EXPECT_TRUE(polled.ok()) << polled.error().display();
        return polled.ok() ? std::move(polled).value() : std::vector<drivers::DriverEvent>{};
    }
    std::vector<uint16_t> ops() const { return camera.script->ops(); }

    ScriptedCamera camera;
    TestClock clock;
    drivers::DriverPtr driver = Make(clock);
};

inline ptp::DevicePropDesc enum_desc(uint16_t code, uint16_t datatype, ptp::PropValue current,
                                     std::vector<ptp::PropValue> values, bool writable = true) {
    ptp::DevicePropDesc d;
    d.code = code;
    d.datatype = datatype;
    d.writable = writable;
    d.factory = current;
    d.current = std::move(current);
    d.form.v = ptp::PropForm::Enum{std::move(values)};
    return d;
}

}  // namespace kiravo::testing

namespace kiravo::drivers {

// Readable failure messages for the driver records.
inline void PrintTo(const PropOption& o, std::ostream* os) { *os << "{" << o.value << ", \"" << o.label << "\"}"; }
inline void PrintTo(const NewObject& o, std::ostream* os) {
    *os << "NewObject{handle " << o.handle << ", name " << (o.name ? *o.name : "-") << "}";
}
inline void PrintTo(const DriverEvent& e, std::ostream* os) {
    if (auto* r = std::get_if<ObjectReady>(&e)) {
        *os << "ObjectReady ";
        PrintTo(r->object, os);
    } else {
        *os << "PropertiesChanged";
    }
}

}  // namespace kiravo::drivers
