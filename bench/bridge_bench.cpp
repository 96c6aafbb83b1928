// The bridge's costs: one small call from dispatch to its posted reply, and
// live-view frames converted, encoded and posted through the event stream
// (the frame bytes are copied once, into the message).
//
// BM_LiveViewFrameFromPipeToApp follows one Canon viewfinder frame from the
// USB pipe to the message the application receives, through the real
// framing, PTP session, Canon driver and bridge encoding, and counts the
// copies of the frame on the way: the pipe's read into the receive buffer,
// then every buffer of the frame's size our code allocates (each receives a
// copy). The simulator is not used here, so its own drawing does not count.
#include "camera.h"
#include "heap_watch.h"
#include "dispatch.h"
#include "drivers/canon.h"
#include "ptp/canon_eos.h"
#include "ptp/container.h"
#include "ptp/ptp.h"
#include "runtime.h"
#include "transport/framing.h"
#include "wire.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>

namespace {

using namespace kiravo;
using namespace kiravo::bridge;

std::mutex g_mutex;
std::condition_variable g_replied;
int64_t g_last_port = 0;
std::atomic<uint64_t> g_bytes{0};

bool record(int64_t port, KiravoBridgeMessage* m) {
    g_bytes += static_cast<uint64_t>(m->length);
    m->release(m);
    {
        std::lock_guard lock(g_mutex);
        g_last_port = port;
    }
    g_replied.notify_one();
    return true;
}

void BM_SmallCallRoundTrip(benchmark::State& state) {
    store_post_function(&record);
    const std::string path = "/shoot/IMG_0001.JPG";
    int64_t port = 1;
    for (auto _ : state) {
        uint8_t* buf = buffer_new(static_cast<int32_t>(4 + path.size()));
        int32_t n = static_cast<int32_t>(path.size());
        std::memcpy(buf, &n, 4);
        std::memcpy(buf + 4, path.data(), path.size());
        ++port;
        dispatch(6, port, buf, 4 + n, 4 + n);  // is_directly_decodable
        std::unique_lock lock(g_mutex);
        g_replied.wait(lock, [&] { return g_last_port == port; });
    }
}
BENCHMARK(BM_SmallCallRoundTrip)->UseRealTime();

void BM_LiveViewFrameThroughTheStream(benchmark::State& state) {
    store_post_function(&record);
    const size_t frame_size = static_cast<size_t>(state.range(0));
    ptp::Bytes frame(frame_size, 0xAB);
    StreamSink sink(7);
    g_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SessionEvent event = event::LiveViewFrame{frame, 1};  // the session's own copy
        state.ResumeTiming();
        sink.add(encode_event(std::move(event)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(g_bytes.load()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveViewFrameThroughTheStream)->Arg(64 << 10)->Arg(512 << 10);

// A Canon body on the other end of the pipe: it answers GetDeviceInfo,
// OpenSession and GetViewFinderData (one JPEG record of the frame's size)
// from prepared containers, which a read copies out as a USB transfer would.
class ViewfinderPipe {
public:
    explicit ViewfinderPipe(size_t frame_size) {
        ptp::DeviceInfo info;
        info.vendor_extension_id = 11;
        info.manufacturer = "Canon Inc.";
        info.operations_supported = {ptp::eos::op::GetViewFinderData};
        device_info_ = info.encode();
        ptp::Writer w;
        w.u32(static_cast<uint32_t>(frame_size + 8)).u32(ptp::eos::viewfinder::Jpeg);
        viewfinder_ = w.take();
        viewfinder_.resize(frame_size + 8, 0xAB);
        viewfinder_[8] = 0xFF, viewfinder_[9] = 0xD8;
    }

    Status write(ptp::ByteView bytes, transport::milliseconds) {
        const ptp::ContainerHeader h = ptp::container::read_header(bytes);
        if (h.code == ptp::op::GetDeviceInfo) answer(h, &device_info_);
        else if (h.code == ptp::eos::op::GetViewFinderData) answer(h, &viewfinder_);
        else answer(h, nullptr);
        return {};
    }
    Result<size_t> read(std::span<uint8_t> buffer, transport::milliseconds) {
        if (out_.empty()) return Error::timeout("nothing to send");
        ptp::Bytes& front = out_.front();
        const size_t n = std::min(buffer.size(), front.size() - sent_);
        std::memcpy(buffer.data(), front.data() + sent_, n);
        sent_ += n;
        if (sent_ == front.size()) {
            out_.pop_front();
            sent_ = 0;
        }
        return n;
    }
    Result<std::optional<ptp::Bytes>> read_interrupt(transport::milliseconds) { return std::optional<ptp::Bytes>(); }
    size_t max_packet_size() const { return 512; }
    std::optional<uint16_t> vendor_id() const { return 0x04A9; }

private:
    void answer(const ptp::ContainerHeader& h, const ptp::Bytes* data) {
        // The camera's side of the pipe: not counted.
        const size_t counting = heap_watch::count_from.exchange(0);
        auto& cached = containers_[data];
        if (cached.empty() && data) cached = ptp::container::encode(ptp::ContainerKind::Data, h.code, 0, *data);
        if (data) {
            out_.push_back(cached);
            for (int i = 0; i < 4; ++i) out_.back()[8 + i] = static_cast<uint8_t>(h.transaction_id >> (8 * i));
        }
        out_.push_back(ptp::container::encode_params(ptp::ContainerKind::Response, ptp::rc::OK, h.transaction_id,
                                                     std::vector<uint32_t>{}));
        heap_watch::count_from = counting;
    }

    ptp::Bytes device_info_;
    ptp::Bytes viewfinder_;
    std::map<const ptp::Bytes*, ptp::Bytes> containers_;
    std::deque<ptp::Bytes> out_;
    size_t sent_ = 0;
};

void BM_LiveViewFrameFromPipeToApp(benchmark::State& state) {
    store_post_function(&record);
    const size_t frame_size = static_cast<size_t>(state.range(0));
    auto opened = ptp::Ptp::open(
        std::make_unique<transport::PtpUsb<ViewfinderPipe>>(ViewfinderPipe(frame_size)));
    if (!opened.ok()) {
        state.SkipWithError(opened.error().display().c_str());
        return;
    }
    ptp::Ptp& ptp = opened.value();
    auto driver = drivers::make_canon_driver(Clock::system());
    StreamSink sink(9);
    size_t frames = 0;
    size_t copies = 0;
    for (auto _ : state) {
        heap_watch::counted = 0;
        heap_watch::count_from = frame_size;
        auto frame = driver->live_view_frame(ptp);
        if (!frame.ok() || !frame.value()) {
            heap_watch::count_from = 0;
            state.SkipWithError("no frame");
            return;
        }
        sink.add(encode_event(event::LiveViewFrame{std::move(*frame.value()), driver->live_view_turns()}));
        heap_watch::count_from = 0;
        copies += 1 + heap_watch::counted;  // the pipe's read into the receive buffer, then ours
        ++frames;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["copies_pipe_to_app"] = frames ? static_cast<double>(copies) / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_LiveViewFrameFromPipeToApp)->Arg(64 << 10)->Arg(512 << 10);

}  // namespace

BENCHMARK_MAIN();
