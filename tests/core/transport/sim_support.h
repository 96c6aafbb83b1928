// Shared parts of the simulator tests: a simulated camera behind the real
// framing and PTP session, and small readers of what it sends back.
#pragma once

#include "ptp/ptp.h"
#include "test_clock.h"
#include "transport/framing.h"
#include "transport/sim.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <memory>
#include <optional>

namespace kiravo::testing {

using transport::PtpUsb;
using transport::SimCamera;
using transport::SimObject;
using transport::SimPipe;

// One connection to a simulated camera through PtpUsb<SimPipe> and a Ptp
// session opened on it, with the pipe still reachable for inspection.
struct SimLink {
    TestClock clock;
    PtpUsb<SimPipe>* usb = nullptr;
    std::optional<ptp::Ptp> ptp;

    explicit SimLink(bool canon) {
        auto transport = std::make_unique<PtpUsb<SimPipe>>(SimPipe(canon, clock));
        usb = transport.get();
        auto opened = ptp::Ptp::open(std::move(transport));
        if (!opened.ok()) ADD_FAILURE() << "opening the session failed: " << opened.error().display();
        else ptp.emplace(std::move(opened).value());
    }

    SimCamera& camera() { return usb->pipe().camera(); }
    transport::Transport::Reply raw(uint16_t op, std::vector<uint32_t> params, const ptp::Bytes* data = nullptr) {
        auto reply = ptp->raw(op, std::move(params), data);
        EXPECT_TRUE(reply.ok()) << reply.error().display();
        return reply.ok() ? std::move(reply).value() : transport::Transport::Reply{};
    }
};

inline ptp::Bytes u32s(std::initializer_list<uint32_t> values) {
    ptp::Writer w;
    for (uint32_t v : values) w.u32(v);
    return w.take();
}

inline uint32_t u32_at(const ptp::Bytes& b, size_t offset) {
    ptp::Reader r(ptp::ByteView(b).subspan(offset));
    return r.u32().value();
}

struct JpegSize {
    int width = 0;
    int height = 0;
    bool operator==(const JpegSize&) const = default;
};

// The frame size of a JPEG as the decoder reads it; none when it is no JPEG.
inline std::optional<JpegSize> jpeg_size(const ptp::Bytes& jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, subsamp = 0, colorspace = 0;
    int rc = tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &ht, &subsamp, &colorspace);
    tjDestroy(h);
    if (rc != 0) return std::nullopt;
    return JpegSize{w, ht};
}

// The decoded RGB pixels of a JPEG (empty when it does not decode).
inline std::vector<uint8_t> jpeg_pixels(const ptp::Bytes& jpeg) {
    auto size = jpeg_size(jpeg);
    if (!size) return {};
    std::vector<uint8_t> out(size_t(size->width) * size->height * 3);
    tjhandle h = tjInitDecompress();
    int rc = tjDecompress2(h, jpeg.data(), jpeg.size(), out.data(), size->width, 0, size->height, TJPF_RGB, 0);
    tjDestroy(h);
    if (rc != 0) return {};
    return out;
}

// Mean of one channel (0 red, 1 green, 2 blue) over all pixels.
inline double channel_mean(const std::vector<uint8_t>& rgb, int channel) {
    if (rgb.empty()) return 0;
    double sum = 0;
    for (size_t i = channel; i < rgb.size(); i += 3) sum += rgb[i];
    return sum / double(rgb.size() / 3);
}

}  // namespace kiravo::testing
