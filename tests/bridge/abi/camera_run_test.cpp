// End to end through the C entry points on the simulated Canon EOS camera:
// connect, properties, capture into the shoot folder, live view, property
// change, disconnect with the end of the stream; and connections in a row or
// at once never leaving two sessions open.
#include "bridge_abi.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

namespace kiravo::testing {
namespace {

// Runs whole camera sessions and checks what they report and in which order. Each call gets its
// own reply port, while a session's events arrive on a separate sink port whose number is passed
// as text to ConnectCamera. read_event turns a recorded message into an Event, and await scans a
// sink's messages from the beginning until one fits. Recorder numbers messages across all ports
// with one counter, so `seq` can order a reply against a stream, or one stream against another.
// The fixture initialises the library before each test and disconnects afterwards, before it
// removes the shoot folder.
constexpr int32_t ConnectCamera = 2, DisconnectCamera = 4, InitApp = 5, Capture = 1, SetLiveView = 11,
                  SetProperty = 12, UpdateOutput = 13;

// The position is the wire value, from Connected = 0 to Gone = 8, so inserting or reordering
// entries would misread every later kind.
enum Kind : int32_t { Connected, Properties, CaptureStarted, Downloading, Saved, Frame, LiveViewChanged, Error, Gone };

struct Option {
    int64_t value;
    std::string label;
};
struct Property {
    int32_t kind;
    std::string name;
    Option current;
    std::vector<Option> options;
    bool writable;
};
// Optional members are those the wire marks with a presence byte; they stay empty when that byte
// is 0.
struct Event {
    // Copied from the recorded message, so events can be ordered against other messages on any
    // port.
    uint64_t seq = 0;
    int32_t kind = -1;
    std::optional<std::string> message;
    std::optional<std::string> model;
    std::vector<Property> properties;
    std::optional<std::string> path;
    uint64_t size = 0;
    std::optional<std::string> refused;  // set for a capture kept elsewhere
    bool disk_full = false;
    std::optional<std::vector<uint8_t>> frame;
    bool live_view = false;
    // True only if no read failed, no byte was left over and the action was success.
    bool well_formed = false;
};

Option read_option(Reply& r) {
    Option o;
    o.value = r.i64();
    o.label = r.string();
    return o;
}

// The reads follow the wire layout exactly. Values the tests do not need are still read and
// dropped, since skipping one would shift everything behind it.
Event read_event(const Received& m) {
    Event e;
    e.seq = m.seq;
    Reply r(m.bytes);
    e.kind = r.i32();
    if (r.boolean()) e.message = r.string();
    // The camera's description is four strings and a boolean, of which only the second string is
    // kept.
    if (r.boolean()) {
        r.string();
        e.model = r.string();
        r.string();
        r.string();
        r.boolean();
    }
    // The count is read once, in the loop's initialiser. Checking failed() stops the loop early
    // when a damaged message yields a huge count.
    for (int32_t i = 0, n = r.i32(); i < n && !r.failed(); ++i) {
        Property p;
        p.kind = r.i32();
        p.name = r.string();
        // A full option, value and label, comes before the counted list of choices.
        p.current = read_option(r);
        for (int32_t k = 0, c = r.i32(); k < c && !r.failed(); ++k) p.options.push_back(read_option(r));
        p.writable = r.boolean();
        e.properties.push_back(std::move(p));
    }
    if (r.boolean()) {
        e.path = r.string();
        r.string();
        e.size = r.u64();
        r.u64();  // the shot's number
        if (r.boolean()) e.refused = r.string();
        e.disk_full = r.boolean();
    }
    if (r.boolean()) {
        int32_t n = r.i32();
        std::vector<uint8_t> frame;
        // The bytes are taken one at a time so that a length beyond the end of the message stops
        // at the first failed read.
        for (int32_t i = 0; i < n && !r.failed(); ++i) frame.push_back(r.byte());
        e.frame = std::move(frame);
    }
    // An optional single byte that no test looks at; it has to be consumed so that live_view is
    // read from the right place.
    if (r.boolean()) r.byte();
    e.live_view = r.boolean();
    e.well_formed = !r.failed() && r.at_end() && m.action() == KIRAVO_BRIDGE_ACTION_SUCCESS;
    return e;
}

// Returns the first reply together with its `seq`, which lets a test compare the reply's arrival
// with that of stream messages. After a timeout the result is empty and its action() is 0xFF.
Received call(int32_t id, const std::function<void(Args&)>& fill = {}) {
    auto& rec = Recorder::get();
    int64_t port = rec.new_port();
    Args args;
    if (fill) fill(args);
    args.dispatch(id, port);
    EXPECT_TRUE(rec.wait_for(port, 1)) << "no reply to call " << id;
    auto m = rec.messages(port);
    return m.empty() ? Received{} : m.front();
}

class CameraRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The name depends only on the process id, so all tests of this fixture in one process
        // share the folder, and SetUp clears what an earlier one left.
        dir_ = std::filesystem::temp_directory_path() / ("kiravo-bridge-run-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        ASSERT_EQ(call(InitApp).bytes, std::vector<uint8_t>{0});
    }
    void TearDown() override {
        // GoogleTest runs TearDown after a failed ASSERT too. Disconnecting first matters: its
        // reply comes after the session's end, so nothing is still saving into the folder when it
        // is removed.
        call(DisconnectCamera);
        std::filesystem::remove_all(dir_);
    }

    // Connects and returns the stream's port.
    int64_t connect(const std::string& id) {
        int64_t sink = Recorder::get().new_port();
        Received r = call(ConnectCamera, [&](Args& a) {
            a.string(id).string(dir_.string()).string("{name}").i64(0).string(std::to_string(sink));
        });
        // Success only means that the connection was started. An unknown id such as "sim:nothing"
        // also replies 0 and reports its failure on the sink.
        EXPECT_EQ(r.bytes, std::vector<uint8_t>{0});
        return sink;
    }

    // The stream's events so far (the end of stream left out).
    static std::vector<Event> events(int64_t sink) {
        std::vector<Event> out;
        for (const auto& m : Recorder::get().messages(sink))
            if (m.action() != KIRAVO_BRIDGE_ACTION_END_OF_STREAM) out.push_back(read_event(m));
        return out;
    }

    // Waits for an event that `pred` accepts, up to ten seconds.
    static std::optional<Event> await(int64_t sink, const std::function<bool(const Event&)>& pred) {
        auto& rec = Recorder::get();
        // `seen` starts at 0 on each call, so events that arrived before await was called are
        // found too. The other side of this is that an old event can match again, and callers must
        // rule that out in `pred`. Within one call `pred` sees each event once and in order, so it
        // may keep a count.
        for (size_t seen = 0;;) {
            auto all = rec.messages(sink);
            for (; seen < all.size(); ++seen) {
                // The end marker carries no event to decode. If the stream ends without a match,
                // the wait below runs out and the result is nullopt.
                if (all[seen].action() == KIRAVO_BRIDGE_ACTION_END_OF_STREAM) continue;
                Event e = read_event(all[seen]);
                if (pred(e)) return e;
            }
            // Wait for one more than was looked at, not than has arrived since.
            if (!rec.wait_for(sink, all.size() + 1)) return std::nullopt;
        }
    }

    std::filesystem::path dir_;
};

TEST_F(CameraRun, SimulatedCanonFromConnectToEndOfStream) {
    int64_t sink = connect("sim:canon");
    // Gone is accepted as well, so a failed connection is reported at once with its message
    // instead of after a timeout. The wait for Saved below accepts Error for the same reason.
    auto connected = await(sink, [](const Event& e) { return e.kind == Connected || e.kind == Gone; });
    ASSERT_TRUE(connected.has_value());
    if (connected->kind == Gone && connected->message == "no driver for this camera")
        GTEST_SKIP() << "the Canon EOS driver is not part of this build yet";
    ASSERT_EQ(connected->kind, Connected) << connected->message.value_or("");
    auto props = await(sink, [](const Event& e) { return e.kind == Properties; });
    ASSERT_TRUE(props.has_value());
    ASSERT_FALSE(props->properties.empty());

    // Capture: started, downloading, saved into the shoot folder.
    EXPECT_EQ(call(Capture).bytes, std::vector<uint8_t>{0});
    auto saved = await(sink, [](const Event& e) { return e.kind == Saved || e.kind == Error; });
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->kind, Saved) << saved->message.value_or("");
    ASSERT_TRUE(saved->path.has_value());
    // The template "{name}" adds no subfolder, so the file has to lie directly in dir_.
    EXPECT_EQ(std::filesystem::path(*saved->path).parent_path(), dir_);
    EXPECT_EQ(std::filesystem::file_size(*saved->path), saved->size);
    EXPECT_FALSE(saved->refused.has_value()) << "saved where it belongs, not kept elsewhere";
    EXPECT_FALSE(saved->disk_full);

    // Live view: on, a few JPEG frames, off.
    EXPECT_EQ(call(SetLiveView, [](Args& a) { a.boolean(true); }).bytes, std::vector<uint8_t>{0});
    auto on = await(sink, [](const Event& e) { return e.kind == LiveViewChanged; });
    ASSERT_TRUE(on.has_value());
    EXPECT_TRUE(on->live_view);
    int frames = 0;
    auto third = await(sink, [&](const Event& e) {
        // A JPEG starts with the bytes FF D8. Only frames that begin this way are counted, and the
        // third one ends the wait.
        if (e.kind == Frame && e.frame && e.frame->size() > 2 && (*e.frame)[0] == 0xFF && (*e.frame)[1] == 0xD8)
            ++frames;
        return frames >= 3;
    });
    EXPECT_TRUE(third.has_value()) << "fewer than three live-view frames";
    EXPECT_EQ(call(SetLiveView, [](Args& a) { a.boolean(false); }).bytes, std::vector<uint8_t>{0});
    // await starts again from the first event, so without the `seq` condition it would return the
    // "on" event a second time.
    auto off = await(sink, [&](const Event& e) { return e.kind == LiveViewChanged && e.seq > on->seq; });
    ASSERT_TRUE(off.has_value());
    EXPECT_FALSE(off->live_view);

    // A property change comes back as the new current value.
    const Property* writable = nullptr;
    // The pointer refers into `props`, which must stay unchanged while it is used. If several
    // properties qualify, the last one wins; two options are needed so that there is something to
    // change to.
    for (const auto& p : props->properties)
        if (p.writable && p.options.size() >= 2) writable = &p;
    ASSERT_NE(writable, nullptr);
    // Picks a value that differs from the current one. With options 1 and 2 and current value 1,
    // the first option equals it and 2 is chosen; with current value 2 the first option, 1, is
    // chosen. Otherwise the property list received at connect would already satisfy the wait
    // below.
    Option target = writable->options[0].value == writable->current.value ? writable->options[1] : writable->options[0];
    int32_t kind = writable->kind;
    EXPECT_EQ(call(SetProperty, [&](Args& a) { a.i32(kind).i64(target.value); }).bytes, std::vector<uint8_t>{0});
    // Looks at the properties of any event, whatever its kind.
    auto changed = await(sink, [&](const Event& e) {
        for (const auto& p : e.properties)
            if (p.kind == kind && p.current.value == target.value) return true;
        return false;
    });
    EXPECT_TRUE(changed.has_value()) << "property " << kind << " never became " << target.label;

    EXPECT_EQ(call(UpdateOutput, [&](Args& a) { a.string((dir_ / "second").string()).string("{seq}").i64(0); }).bytes,
              std::vector<uint8_t>{0});

    // The reply of disconnect comes after the stream's last event and its end.
    Received reply = call(DisconnectCamera);
    EXPECT_EQ(reply.bytes, std::vector<uint8_t>{0});
    // No wait is needed before this copy, because the stream is complete once disconnect has
    // replied.
    auto all = Recorder::get().messages(sink);
    // Fatal, since the last two messages are indexed below.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.back().bytes, std::vector<uint8_t>{2});
    EXPECT_LT(all.back().seq, reply.seq);
    Event last = read_event(all[all.size() - 2]);
    EXPECT_EQ(last.kind, Gone);
    EXPECT_FALSE(last.message.has_value());  // a normal end carries no text
    for (const auto& e : events(sink)) EXPECT_TRUE(e.well_formed) << "event " << e.kind;

    // Disconnect has removed the session, so capture answers as if none had ever been opened.
    Received after = call(Capture);
    EXPECT_EQ(after.action(), KIRAVO_BRIDGE_ACTION_ERROR);
    EXPECT_EQ(reply_text(after).rfind("no camera connected", 0), 0u);
}

TEST_F(CameraRun, EndedSessionStaysUntilDisconnected) {
    int64_t sink = connect("sim:nothing");
    ASSERT_TRUE(Recorder::get().wait_for_end(sink));
    auto evs = events(sink);
    // A camera that cannot be opened yields a single event, Gone with a reason, and no Connected
    // before it.
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].kind, Gone);
    EXPECT_TRUE(evs[0].message.has_value());
    Received ended = call(SetLiveView, [](Args& a) { a.boolean(true); });
    EXPECT_EQ(ended.action(), KIRAVO_BRIDGE_ACTION_ERROR);
    // The ended session is still held, so the text differs from the one for no session at all.
    // Only the disconnect below switches to the latter.
    EXPECT_EQ(reply_text(ended).rfind("camera session has ended", 0), 0u) << reply_text(ended);
    call(DisconnectCamera);
    EXPECT_EQ(reply_text(call(Capture)).rfind("no camera connected", 0), 0u);
}

// Whatever order the pool runs them in, each session's stream has ended
// before the next session reports anything: the previous session was closed
// and joined before the next one opened the camera.
TEST_F(CameraRun, ConnectsInARowAndAtOnceNeverOverlap) {
    auto& rec = Recorder::get();
    std::vector<int64_t> sinks, replies;
    for (int i = 0; i < 4; ++i) {
        int64_t sink = rec.new_port(), reply = rec.new_port();
        // Dispatched directly rather than through connect(), which would wait for each reply and
        // so keep the four connects from being pending together.
        Args().string("sim:canon").string(dir_.string()).string("{name}").i64(0).string(std::to_string(sink))
            .dispatch(ConnectCamera, reply);
        sinks.push_back(sink);
        replies.push_back(reply);
    }
    // All connects must have replied before the disconnect; one still pending could open a session
    // afterwards that nobody closes, and its stream would never end.
    for (int64_t r : replies) ASSERT_TRUE(rec.wait_for(r, 1));
    call(DisconnectCamera);

    // The arrival numbers of a stream's first and last message.
    struct Span {
        uint64_t first, end;
    };
    std::vector<Span> spans;
    for (int64_t s : sinks) {
        ASSERT_TRUE(rec.wait_for_end(s));
        auto m = rec.messages(s);
        ASSERT_GE(m.size(), 2u);                                       // at least Disconnected and the end
        EXPECT_EQ(m.back().action(), KIRAVO_BRIDGE_ACTION_END_OF_STREAM);  // the end is last
        spans.push_back({m.front().seq, m.back().seq});
    }
    // The connects may run in any order, so the spans are sorted by their start rather than taken
    // in dispatch order.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    // Comparing neighbours is enough once sorted. Spans 3 to 7 and 8 to 12 pass, as 7 is below 8;
    // spans 3 to 9 and 8 to 12 overlap and fail.
    for (size_t i = 1; i < spans.size(); ++i)
        EXPECT_LT(spans[i - 1].end, spans[i].first) << "two sessions reported at the same time";
}

}  // namespace
}  // namespace kiravo::testing
