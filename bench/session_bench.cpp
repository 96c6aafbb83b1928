// The road of one capture on the simulated Canon camera: from the Capture
// command to the Saved event, through the real driver, PTP framing, capture
// store and file system.
#include "session.h"
#include "transport/sim.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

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

void BM_CaptureToSaved(benchmark::State& state) {
    if (auto sim = kiravo::transport::open_simulator(kiravo::transport::SimKind::Canon); !sim.ok()) {
        state.SkipWithError(("camera simulator not available: " + sim.error().display()).c_str());
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kiravo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::filesystem::path dir = pattern;

    Progress progress;
    {
        auto session = kiravo::CameraSession::connect("sim:canon", {dir / "shoot", "{seq}-{name}"}, progress.callback());
        if (auto failed = progress.wait_connected()) {
            state.SkipWithError(("session did not start: " + *failed).c_str());
        } else {
            for (auto _ : state) {
                size_t before = progress.saved();
                session.send(kiravo::command::Capture{});
                if (auto failed = progress.wait_saved_beyond(before)) {
                    state.SkipWithError(failed->c_str());
                    break;
                }
            }
        }
        session.close();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(BM_CaptureToSaved)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
