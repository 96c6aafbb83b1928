// LUT figures: parsing a 65-point cube beside the reference evaluator
// `ociochecklut` loading the same file, building the 33-point atlas, and
// the peak memory of parsing a 256-point cube (the text plus the table, not
// several copies). The cubes are made here; nothing is read from the test
// data.
#include "../tests/app/support/quiet_child.h"
#include "resident_memory.h"

#include "develop/luts.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

using Clock = std::chrono::steady_clock;

// Fixed-width lines "0.123456 0.654321 0.500000\n", 27 bytes each, so the
// text is made in one allocation of its exact size.
constexpr int kLineBytes = 27;

void putValue(char* out, double v) {
    const long k = std::lround(std::clamp(v, 0.0, 1.0) * 1e6);
    out[0] = k >= 1000000 ? '1' : '0';
    out[1] = '.';
    long rest = k >= 1000000 ? 0 : k;
    for (int i = 7; i >= 2; --i) {
        out[i] = char('0' + rest % 10);
        rest /= 10;
    }
}

// A smooth look that is not the identity: some cross-talk and a lift.
QByteArray makeCube(int n) {
    const QByteArray header = "TITLE \"Bench look\"\nLUT_3D_SIZE " + QByteArray::number(n) + "\n";
    const qsizetype lines = qsizetype(n) * n * n;
    QByteArray text(header.size() + lines * kLineBytes, Qt::Uninitialized);
    std::memcpy(text.data(), header.constData(), std::size_t(header.size()));
    char* out = text.data() + header.size();
    const double step = 1.0 / (n - 1);
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                const double x = r * step, y = g * step, z = b * step;
                putValue(out, 0.04 + 0.8 * x + 0.1 * y + 0.02 * z);
                out[8] = ' ';
                putValue(out + 9, 0.03 + 0.1 * x + 0.75 * y + 0.1 * z);
                out[17] = ' ';
                putValue(out + 18, 0.05 + 0.05 * x + 0.1 * y + 0.8 * z);
                out[26] = '\n';
                out += kLineBytes;
            }
        }
    }
    return text;
}

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

QString writeCube(const QString& name, const QByteArray& text) {
    const QString path = scratch().filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(text);
    return path;
}

const QByteArray& cube65() {
    static const QByteArray text = makeCube(65);
    return text;
}

const QString& cube65File() {
    static const QString path = writeCube(QStringLiteral("look65.cube"), cube65());
    return path;
}

const QString& cube2File() {
    static const QString path = writeCube(QStringLiteral("look2.cube"), makeCube(2));
    return path;
}

// Mean milliseconds per iteration of each figure, for the summary.
struct Figures {
    double parse65 = 0, readParse65 = 0, ocio65 = 0, ocio2 = 0;
} figures;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_ParseCube65(benchmark::State& state) {
    const QByteArray& text = cube65();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        LookTable table = LookTable::parseCube(QByteArrayView(text));
        benchmark::DoNotOptimize(table);
        total += msSince(start);
    }
    figures.parse65 = total / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK(BM_ParseCube65)->Unit(benchmark::kMillisecond);

// What loading a stored LUT costs: reading the file and parsing it.
void BM_ReadAndParseCube65(benchmark::State& state) {
    const QString path = cube65File();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        LookTable table = LookTable::parseCube(QByteArrayView(file.readAll()));
        benchmark::DoNotOptimize(table);
        total += msSince(start);
    }
    figures.readParse65 = total / double(state.iterations());
}
BENCHMARK(BM_ReadAndParseCube65)->Unit(benchmark::kMillisecond);

// One run of `ociochecklut <file> 0.5 0.5 0.5` (the reference evaluator
// loads the file and evaluates one colour), output thrown away. False when
// the tool is not installed.
bool runOcioCheckLut(const QString& path) {
    const std::string file = path.toStdString();
    const char* argv[] = {"ociochecklut", file.c_str(), "0.5", "0.5", "0.5", nullptr};
    const std::optional<pid_t> pid = kiravo::testing::startQuietChild(argv);
    if (!pid) return false;
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ocioBench(benchmark::State& state, const QString& path, double& figure) {
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!runOcioCheckLut(path)) {
            state.SkipWithError("ociochecklut is not installed (Debian: opencolorio-tools) or failed");
            return;
        }
        total += msSince(start);
    }
    figure = total / double(state.iterations());
}

void BM_OcioCheckLut65(benchmark::State& state) { ocioBench(state, cube65File(), figures.ocio65); }
BENCHMARK(BM_OcioCheckLut65)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The tool's own start-up, on a 2-point cube.
void BM_OcioCheckLut2(benchmark::State& state) { ocioBench(state, cube2File(), figures.ocio2); }
BENCHMARK(BM_OcioCheckLut2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The atlas: a 33-point table is copied, any other size sampled 35937 times.
void BM_Atlas(benchmark::State& state) {
    const LookTable table = LookTable::parseCube(QByteArrayView(makeCube(int(state.range(0)))));
    for (auto _ : state) {
        QByteArray pixels = table.texturePixels();
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(BM_Atlas)->Arg(33)->Arg(17)->Arg(65)->Unit(benchmark::kMillisecond);

double peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The largest cube: 16.7 million lines, some 450 MB of text and a table of
// 50,331,648 floats. Peak memory should be the text plus the table.
void BM_ParseCube256(benchmark::State& state) {
    for (auto _ : state) {
        const double before = residentMegabytes();
        QByteArray text = makeCube(256);
        const double textMb = double(text.size()) / (1024.0 * 1024.0);
        const double tableMb = 256.0 * 256 * 256 * 3 * sizeof(float) / (1024.0 * 1024.0);
        const auto start = Clock::now();
        LookTable table = LookTable::parseCube(QByteArrayView(text));
        const double parseMs = msSince(start);
        benchmark::DoNotOptimize(table);
        const double peak = peakRssMb();
        state.counters["text_MB"] = textMb;
        state.counters["table_MB"] = tableMb;
        state.counters["rss_before_MB"] = before;
        state.counters["peak_rss_MB"] = peak;
        state.counters["peak_over_text_table"] = (peak - before) / (textMb + tableMb);
        state.counters["parse_ms"] = parseMs;
    }
}
BENCHMARK(BM_ParseCube256)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (figures.parse65 > 0 && figures.ocio65 > 0) {
        std::fputs("\n65-point cube, mean ms per load:\n", stdout);
        const std::pair<const char*, double> rows[] = {
            {"LookTable::parseCube (in memory)", figures.parse65},
            {"read file + parseCube", figures.readParse65},
            {"ociochecklut (whole run)", figures.ocio65},
            {"ociochecklut on a 2-point cube", figures.ocio2},
            {"ociochecklut, file-size share", figures.ocio65 - figures.ocio2},
        };
        for (const auto& [name, ms] : rows) {
            char number[32];
            const auto end = std::to_chars(number, number + sizeof number, ms, std::chars_format::fixed, 1).ptr;
            std::string line = "  " + std::string(name);
            line.resize(38, ' ');
            line += std::string(std::max<std::ptrdiff_t>(0, 8 - (end - number)), ' ') + std::string(number, end) + "\n";
            std::fputs(line.c_str(), stdout);
        }
    }
    return 0;
}
