// The road of one capture on the simulated Canon camera: from the Capture
// command to the Saved event, through the real driver, PTP framing, capture
// store and file system.
//
// BM_ShutterAtRandomMoments is the figure a photographer feels: the shutter
// is pressed at a random moment of the session's loop (a random pause after
// the last photo arrived), and the time from the press to the Saved event is
// reported as its median, 90th percentile and maximum. The simulator's own
// picture (drawing and encoding, see sim_bench) is part of every capture.
//
// BM_SessionOverRawRoad is the session's overhead: captures through the
// session (command, driver loop, capture store with its synced write) and
// through PTP alone on a second simulated Canon (sim_road.h), taken in turn
// in one run so that both see the same machine: the median of each, and the
// medians of the session's time over and beyond the road's beside it.
#include "session.h"
#include "sim_road.h"
#include "transport/sim.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class Progress {
public:
    kiravo::EventCallback callback() {
        return [this](kiravo::SessionEvent e) {
            std::lock_guard lock(mutex_);
            if (std::holds_alternative<kiravo::event::Connected>(e)) connected_ = true;
            if (std::holds_alternative<kiravo::event::Saved>(e)) ++saved_;
            if (auto* d = std::get_if<kiravo::event::Disconnected>(&e)) ended_ = d->error.value_or("ended");
            if (auto* err = std::get_if<kiravo::event::Error>(&e)) error_ = err->text;
            changed_.notify_all();
        };
    }
    // Empty when connected, else why not.
    std::optional<std::string> wait_connected() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 20s, [&] { return connected_ || ended_; })) return "no answer from the camera";
        if (ended_) return *ended_;
        return std::nullopt;
    }
    size_t saved() {
        std::lock_guard lock(mutex_);
        return saved_;
    }
    std::optional<std::string> wait_saved_beyond(size_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 30s, [&] { return saved_ > count || ended_ || error_; }))
            return "no image within 30 s";
        if (saved_ > count) return std::nullopt;
        return ended_ ? *ended_ : *error_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    size_t saved_ = 0;
    std::optional<std::string> ended_;
    std::optional<std::string> error_;
};

// A fresh folder for one benchmark run, removed afterwards.
class BenchFolder {
public:
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kiravo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~BenchFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[at];
}

// A session on the simulated Canon, writing into a fresh folder; `failure`
// says why there is none.
struct SimulatedCanon {
    SimulatedCanon() {
        if (auto sim = kiravo::transport::open_simulator(kiravo::transport::SimKind::Canon); !sim.ok()) {
            failure = "camera simulator not available: " + sim.error().display();
        } else if (dir.path().empty()) {
            failure = "no temporary folder";
        } else {
            session.emplace(kiravo::CameraSession::connect("sim:canon", {dir.path() / "shoot", "{seq}-{name}"},
                                                           progress.callback()));
            if (auto failed = progress.wait_connected()) failure = "session did not start: " + *failed;
        }
    }
    ~SimulatedCanon() {
        if (session) session->close();
    }
    // Presses the shutter; the time until the photo is saved, or none.
    std::optional<double> press_until_saved(benchmark::State& state) {
        const size_t before = progress.saved();
        const auto pressed = std::chrono::steady_clock::now();
        session->send(kiravo::command::Capture{});
        if (auto failed = progress.wait_saved_beyond(before)) {
            state.SkipWithError(failed->c_str());
            return std::nullopt;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    }

    BenchFolder dir;
    Progress progress;
    std::optional<kiravo::CameraSession> session;
    std::optional<std::string> failure;
};

void BM_ShutterAtRandomMoments(benchmark::State& state) {
    SimulatedCanon camera;
    if (camera.failure) {
        state.SkipWithError(camera.failure->c_str());
        return;
    }
    // A fixed seed: every run presses at the same pseudo-random moments.
    std::mt19937 random(16);
    std::uniform_int_distribution<int> pause_us(0, 150'000);  // longer than one loop pass
    std::vector<double> latencies_ms;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        auto took = camera.press_until_saved(state);
        if (!took) break;
        state.SetIterationTime(*took);
        latencies_ms.push_back(*took * 1000);
    }
    state.counters["median_ms"] = percentile(latencies_ms, 0.5);
    state.counters["p90_ms"] = percentile(latencies_ms, 0.9);
    state.counters["max_ms"] = percentile(latencies_ms, 1.0);
}

// Presses again as soon as the last photo has arrived.
void BM_CaptureToSaved(benchmark::State& state) {
    SimulatedCanon camera;
    if (camera.failure) {
        state.SkipWithError(camera.failure->c_str());
        return;
    }
    for (auto _ : state) {
        if (!camera.press_until_saved(state)) break;
    }
}

// Presses again as soon as the last photo has arrived, one capture through
// the session and one through PTP alone in turn (which goes first changes
// every time).
void BM_SessionOverRawRoad(benchmark::State& state) {
    SimulatedCanon camera;
    if (camera.failure) {
        state.SkipWithError(camera.failure->c_str());
        return;
    }
    kiravo::ptp::Ptp raw = kiravo::bench::open_sim_session(true);
    uint32_t handle = 0x1000;
    std::vector<double> raw_ms;
    std::vector<double> session_ms;
    bool raw_first = true;
    for (auto _ : state) {
        auto road = [&] {
            const auto start = std::chrono::steady_clock::now();
            auto photo = kiravo::bench::canon_capture_road(raw, handle++);
            benchmark::DoNotOptimize(photo);
            raw_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        };
        if (raw_first) road();
        auto took = camera.press_until_saved(state);
        if (!took) break;
        session_ms.push_back(*took * 1000);
        if (!raw_first) road();
        raw_first = !raw_first;
        state.SetIterationTime(*took);
    }
    // Each session capture beside the road taken next to it: a change of
    // the machine's load between pairs then moves both.
    std::vector<double> ratios;
    std::vector<double> extra_ms;
    for (size_t i = 0; i < std::min(raw_ms.size(), session_ms.size()); ++i) {
        if (raw_ms[i] > 0) ratios.push_back(session_ms[i] / raw_ms[i]);
        extra_ms.push_back(session_ms[i] - raw_ms[i]);
    }
    state.counters["raw_median_ms"] = percentile(raw_ms, 0.5);
    state.counters["session_median_ms"] = percentile(session_ms, 0.5);
    state.counters["extra_median_ms"] = percentile(extra_ms, 0.5);
    state.counters["ratio"] = percentile(ratios, 0.5);
}

}  // namespace

BENCHMARK(BM_SessionOverRawRoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(120);
BENCHMARK(BM_ShutterAtRandomMoments)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);
BENCHMARK(BM_CaptureToSaved)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
