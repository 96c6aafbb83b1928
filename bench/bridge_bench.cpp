// The bridge's costs: one small call from dispatch to its posted reply, and
// live-view frames converted, encoded and posted through the event stream
// (the frame bytes are copied once, into the message).
#include "camera.h"
#include "dispatch.h"
#include "runtime.h"
#include "wire.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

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
        wire::Encoder e(Action::Success);
        wire::put(e, camera_event(std::move(event)));
        sink.add(std::move(e).take());
    }
    state.SetBytesProcessed(static_cast<int64_t>(g_bytes.load()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveViewFrameThroughTheStream)->Arg(64 << 10)->Arg(512 << 10);

}  // namespace

BENCHMARK_MAIN();
