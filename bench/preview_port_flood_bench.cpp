// The preview windows' port held by another program: 1,100 local connections
// that never say their hello, against the real PreviewDisplays with a real
// preview window connected and the simulated Canon tethered. Figures: the UI
// thread's longest gap between the ticks of a 5 ms timer, and the time from
// a capture to its photo saved, beside the same without the connections.
//
// The process runs with the 1,024 descriptors a desktop session gives; the
// connections come from a child process (this program started again with
// --hold), which may have more. With reconnect on, the child opens a new
// connection for every one that is closed, as fast as it can.
#include "preview_bench_main.h"


#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr rlim_t kDesktopDescriptors = 1024;

// --- the child that holds the port -------------------------------------

int openConnection(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens `count` connections to the port and holds them, saying nothing.
// "ready" on standard output once all are open; ends when standard input
// closes (the bench ended).
int holdPort(int port, int count, bool reconnect) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<pollfd> fds;
    fds.push_back({STDIN_FILENO, POLLIN, 0});
    for (int i = 0; i < count; ++i) fds.push_back({openConnection(port), POLLIN, 0});
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        if (::poll(fds.data(), nfds_t(fds.size()), 1000) < 0 && errno != EINTR) return 1;
        if (fds[0].revents) return 0;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char byte;
            if (::recv(fds[i].fd, &byte, 1, MSG_DONTWAIT) > 0) continue;
            ::close(fds[i].fd);
            fds[i].fd = reconnect ? openConnection(port) : -1;
        }
    }
}

// --- the bench ---------------------------------------------------------

int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size()); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_CaptureWhilePortIsHeld(benchmark::State& state) {
    const int connections = int(state.range(0));
    const bool reconnect = state.range(1) != 0;
    SimulatedTether sim;
    if (!sim.connect()) return state.SkipWithError("the simulated camera did not connect");
    TetherController& tether = sim.tether;

    OpenedPreview preview(sim);
    PreviewDisplays& displays = preview.displays;
    const PreviewDisplay& display = preview.display;
    if (!QTest::qWaitFor([&] { return displays.isConnected(display.key); }, 20000))
        return state.SkipWithError("the preview window did not connect");

    QProcess holder;
    if (connections > 0) {
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hold"), QString::number(*displays.port()), QString::number(connections),
                      reconnect ? QStringLiteral("reconnect") : QStringLiteral("hold")});
        if (!holder.waitForStarted(5000) || !holder.waitForReadyRead(20000))
            return state.SkipWithError("the connections could not be opened");
    }

    // The UI thread's ticks, from here to the end.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    sinceTick.start();
    ticks.start();
    // Let the connections arrive and be dealt with first.
    QTest::qWait(2000);
    const int descriptorsHeld = openDescriptors();

    std::optional<QString> saved;
    QObject::connect(&tether, &TetherController::photoSaved, [&](const QString& path) { saved = path; });
    std::vector<double> captureToSaved;
    for (auto _ : state) {
        saved.reset();
        QElapsedTimer clock;
        clock.start();
        async::fireAndForget(tether.capture(), "capture");
        if (!QTest::qWaitFor([&] { return saved.has_value(); }, 60000)) return state.SkipWithError("no photo saved");
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        captureToSaved.push_back(ms);
        state.SetIterationTime(ms / 1000);
        QTest::qWait(300);
    }
    ticks.stop();
    state.counters["capture_to_saved_median_ms"] = median(captureToSaved);
    state.counters["capture_to_saved_max_ms"] = *std::max_element(captureToSaved.begin(), captureToSaved.end());
    state.counters["ui_longest_gap_ms"] = double(longestGap);
    state.counters["descriptors_open"] = descriptorsHeld;
    state.counters["waiting_connections"] = double(displays.waitingConnections());
    state.counters["window_connected"] = displays.isConnected(display.key) ? 1 : 0;

    if (holder.state() != QProcess::NotRunning) {
        holder.closeWriteChannel();
        if (!holder.waitForFinished(5000)) holder.kill();
    }
    closePreviewWindow(displays, display);
    async::waitFor(tether.disconnect());
}
BENCHMARK(BM_CaptureWhilePortIsHeld)
    ->ArgNames({"connections", "reconnect"})
    ->Args({0, 0})
    ->Args({1100, 0})
    ->Args({1100, 1})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--hold") == 0)
        return holdPort(std::atoi(argv[2]), std::atoi(argv[3]), std::strcmp(argv[4], "reconnect") == 0);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min(limit.rlim_max, kDesktopDescriptors);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return runPreviewBenchmarks(argc, argv);
}
