// What the camera simulator itself costs, so capture-latency figures taken on
// a simulated camera can tell its share from the rest: drawing and encoding
// one captured photo and one live-view frame, beside the whole simulated
// capture road through the PTP session and the framing.
#include "sim_road.h"
#include "ptp/canon_eos.h"
#include "ptp/ptp.h"
#include "transport/framing.h"
#include "transport/sim.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace kiravo;
using namespace std::chrono_literals;

// The clock the camera keeps for the live-view animation; never slept on here.
Clock& clock() { return Clock::system(); }

ptp::Ptp open_session(bool canon) { return bench::open_sim_session(canon); }

// Scene, caption and JPEG of one 1800 x 1200 still at quality 88.
void BM_RenderCapture(benchmark::State& state) {
    transport::SimCamera camera(false, clock());
    camera.shots = 1;
    for (auto _ : state) {
        auto jpeg = camera.render(transport::sim::kCaptureWidth, transport::sim::kCaptureHeight, false,
                                  transport::sim::kCaptureQuality);
        benchmark::DoNotOptimize(jpeg);
    }
}
BENCHMARK(BM_RenderCapture)->Unit(benchmark::kMillisecond);

// The same split into drawing and encoding.
void BM_DrawCapture(benchmark::State& state) {
    transport::SimCamera camera(false, clock());
    for (auto _ : state) {
        auto image = transport::sim::draw_scene(transport::sim::kCaptureWidth, transport::sim::kCaptureHeight,
                                                camera.scene(false));
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_DrawCapture)->Unit(benchmark::kMillisecond);

void BM_EncodeCapture(benchmark::State& state) {
    transport::SimCamera camera(false, clock());
    auto image =
        transport::sim::draw_scene(transport::sim::kCaptureWidth, transport::sim::kCaptureHeight, camera.scene(false));
    for (auto _ : state) {
        auto jpeg = transport::sim::encode_jpeg(image, transport::sim::kCaptureQuality);
        benchmark::DoNotOptimize(jpeg);
    }
}
BENCHMARK(BM_EncodeCapture)->Unit(benchmark::kMillisecond);

// One 640 x 427 live-view frame at quality 70.
void BM_RenderLiveViewFrame(benchmark::State& state) {
    transport::SimCamera camera(true, clock());
    for (auto _ : state) {
        auto jpeg = camera.render(transport::sim::kLiveWidth, transport::sim::kLiveHeight, true,
                                  transport::sim::kLiveQuality);
        benchmark::DoNotOptimize(jpeg);
    }
}
BENCHMARK(BM_RenderLiveViewFrame)->Unit(benchmark::kMillisecond);

// A live-view frame as the Canon EOS host fetches it: 0x9153 through Ptp.
void BM_LiveViewFrameThroughPtp(benchmark::State& state) {
    ptp::Ptp session = open_session(true);
    ptp::Bytes on = ptp::Writer().u32(12).u32(ptp::eos::prop::LiveViewOutput).u32(2).take();
    if (!session.raw(0x9110, {}, &on).ok()) std::abort();
    for (auto _ : state) {
        auto frame = session.request_in(0x9153, {0x00200000});
        if (!frame.ok()) std::abort();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_LiveViewFrameThroughPtp)->Unit(benchmark::kMillisecond);

// The generic camera's road: InitiateCapture, wait for ObjectAdded,
// GetObjectInfo, GetObject. Its pictures stay on the camera, so a fresh
// session every 16 captures keeps memory flat (setting up is not timed).
void BM_GenericCaptureRoad(benchmark::State& state) {
    std::optional<ptp::Ptp> session;
    int taken = 0;
    for (auto _ : state) {
        if (taken++ % 16 == 0) {
            state.PauseTiming();
            session.reset();
            session.emplace(open_session(false));
            state.ResumeTiming();
        }
        if (!session->request(ptp::op::InitiateCapture, {}).ok()) std::abort();
        uint32_t handle = 0;
        while (handle == 0) {
            auto event = session->transport().poll_event(80ms);
            if (!event.ok() || !event->has_value()) std::abort();
            if ((*event)->code == 0x4002 && !(*event)->params.empty()) handle = (*event)->params[0];
        }
        auto info = session->get_object_info(handle);
        if (!info.ok()) std::abort();
        auto object = session->request_in(ptp::op::GetObject, {handle});
        if (!object.ok() || object->data.size() != info->compressed_size) std::abort();
        benchmark::DoNotOptimize(object);
    }
}
BENCHMARK(BM_GenericCaptureRoad)->Unit(benchmark::kMillisecond);

// The Canon EOS road: release press and let go, fetch the event records,
// GetObjectInfo, GetObject, and the transfer-complete that frees the picture.
void BM_CanonCaptureRoad(benchmark::State& state) {
    ptp::Ptp session = open_session(true);
    uint32_t handle = 0x1000;
    for (auto _ : state) {
        auto photo = bench::canon_capture_road(session, handle++);
        benchmark::DoNotOptimize(photo);
    }
}
BENCHMARK(BM_CanonCaptureRoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
