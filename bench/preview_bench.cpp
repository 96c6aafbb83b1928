// Preview extraction on 50 MB RAW files beside the time of reading such a
// file once, and beside exiv2 extracting the previews of the same CR3.
//
// The CR3 is a real one (../shared/testdata/raw, EOS R6 with its raw data
// pruned) grown to 50 MB by a trailing media-data box of random bytes, as a
// full-size CR3 is: the previews sit near the start, the bulk of the file is
// sensor data the whole-file search must still pass over. BM_Exiv2ExtractPreview
// runs `exiv2 -ep` on it as a process (start-up included, as a user would);
// our extraction is asked to stay within 1.5 times that. Each benchmark
// reports the peak heap in use during one extraction (ours) or the peak
// resident size of the process (exiv2).
#include "heap_watch.h"
#include "preview.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using kiravo::ptp::Bytes;

std::filesystem::path g_dir;
std::filesystem::path g_tiff_raw;
std::filesystem::path g_cr3;
std::string g_cr3_missing;

constexpr size_t kFileBytes = 50u * 1024 * 1024;

struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint8_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint8_t>(state >> 24);
    }
};

void put16be(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// A baseline JPEG with `entropy_bytes` of random coded data (FF stuffed as
// an encoder does), a restart marker every 4 KiB.
Bytes make_jpeg(uint16_t width, uint16_t height, size_t entropy_bytes, Random& rng) {
    Bytes j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    for (int i = 0; i < 64; ++i) j.push_back(static_cast<uint8_t>(1 + i));
    j.insert(j.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
    put16be(j, height);
    put16be(j, width);
    j.insert(j.end(), {0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
    j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    j.reserve(j.size() + entropy_bytes + entropy_bytes / 128 + 16);
    for (size_t i = 0; i < entropy_bytes; ++i) {
        const uint8_t b = rng.next();
        j.push_back(b);
        if (b == 0xFF) j.push_back(0x00);
        if (i % 4096 == 4095) j.insert(j.end(), {0xFF, static_cast<uint8_t>(0xD0 + (i / 4096) % 8)});
    }
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

// TIFF header and IFD0 (Orientation 6), a 160 x 120 thumbnail, a full-size
// JPEG of about 12 MB and random sensor data to 50 MB.
Bytes make_tiff_raw() {
    Random rng;
    Bytes raw = {'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00,
                 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
                 0x00, 0x00, 0x00, 0x00};
    raw.resize(4096, 0);
    const Bytes thumb = make_jpeg(160, 120, 8 * 1024, rng);
    raw.insert(raw.end(), thumb.begin(), thumb.end());
    raw.resize(64 * 1024, 0);
    const Bytes full = make_jpeg(6000, 4000, 12 * 1024 * 1024, rng);
    raw.insert(raw.end(), full.begin(), full.end());
    raw.reserve(kFileBytes);
    while (raw.size() < kFileBytes) raw.push_back(rng.next());
    return raw;
}

// The real CR3 followed by a media-data box ("mdat") of random bytes up to
// 50 MB in all; empty when the test file is not here.
Bytes make_cr3() {
    const std::filesystem::path source =
        std::filesystem::path(KIRAVO_TESTDATA_DIR) / "raw" / "exiv2_Canon-R6-pruned.CR3";
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        g_cr3_missing = "test file " + source.string() + " is not here";
        return {};
    }
    Bytes cr3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t box = kFileBytes - cr3.size();
    for (int shift = 24; shift >= 0; shift -= 8) cr3.push_back(static_cast<uint8_t>(box >> shift));
    cr3.insert(cr3.end(), {'m', 'd', 'a', 't'});
    Random rng;
    cr3.reserve(kFileBytes);
    while (cr3.size() < kFileBytes) cr3.push_back(rng.next());
    return cr3;
}

bool write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Reads the whole file into `into`, which the caller sized and touched
// before: only the reading is timed, not the page faults of fresh memory
// (a 50 MB buffer made anew each time is mapped and zeroed page by page,
// which costs as much as the read itself). Returns the bytes read.
size_t read_into(const std::filesystem::path& path, Bytes& into) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t got = ::read(fd, into.data() + filled, into.size() - filled);
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    ::close(fd);
    return filled;
}

Bytes read_once(const std::filesystem::path& path) {
    Bytes bytes(static_cast<size_t>(std::filesystem::file_size(path)));
    bytes.resize(read_into(path, bytes));
    return bytes;
}

enum class Raw { Tiff, Cr3 };

const std::filesystem::path* file_for(benchmark::State& state, Raw raw) {
    if (raw == Raw::Tiff) return &g_tiff_raw;
    if (g_cr3.empty()) {
        state.SkipWithError(g_cr3_missing.c_str());
        return nullptr;
    }
    return &g_cr3;
}

void BM_ReadFileOnce(benchmark::State& state, Raw raw) {
    const auto* file = file_for(state, raw);
    if (!file) return;
    // One buffer for every round, its pages touched before the clock runs.
    Bytes bytes(static_cast<size_t>(std::filesystem::file_size(*file)), 0xA5);
    for (auto _ : state) {
        if (read_into(*file, bytes) != bytes.size()) {
            state.SkipWithError("short read");
            return;
        }
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK_CAPTURE(BM_ReadFileOnce, tiff_raw, Raw::Tiff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadFileOnce, cr3, Raw::Cr3)->Unit(benchmark::kMillisecond);

void BM_PreviewForFile(benchmark::State& state, Raw raw) {
    const auto* file = file_for(state, raw);
    if (!file) return;
    size_t preview_size = 0;
    size_t peak = 0;
    for (auto _ : state) {
        const size_t before = heap_watch::in_use;
        heap_watch::peak = before;
        auto preview = kiravo::preview_for_file(*file);
        peak = std::max(peak, heap_watch::peak - before);
        if (!preview.ok() || !preview->has_value()) {
            state.SkipWithError("no preview found");
            return;
        }
        preview_size = (*preview)->size();
        benchmark::DoNotOptimize((*preview)->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * std::filesystem::file_size(*file));
    state.counters["preview_bytes"] = static_cast<double>(preview_size);
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1024 * 1024);
}
BENCHMARK_CAPTURE(BM_PreviewForFile, tiff_raw, Raw::Tiff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewForFile, cr3, Raw::Cr3)->Unit(benchmark::kMillisecond);

// `exiv2 -ep` on the same CR3: process start, parsing and writing the
// previews into a scratch folder, as a user would run it.
void BM_Exiv2ExtractPreview(benchmark::State& state) {
    if (g_cr3.empty()) {
        state.SkipWithError(g_cr3_missing.c_str());
        return;
    }
    const std::string out_dir = (g_dir / "exiv2").string();
    std::filesystem::create_directories(out_dir);
    std::vector<std::string> args = {"exiv2", "-q", "-ep", "-f", "-l", out_dir, g_cr3.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    long max_rss_kb = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "exiv2", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("exiv2 is not installed (Debian package exiv2)");
            return;
        }
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("exiv2 failed on the CR3");
            return;
        }
        max_rss_kb = std::max(max_rss_kb, usage.ru_maxrss);
    }
    state.counters["max_rss_MB"] = static_cast<double>(max_rss_kb) / 1024;
}
BENCHMARK(BM_Exiv2ExtractPreview)->Unit(benchmark::kMillisecond);

// The search alone, on bytes already in memory.
void BM_LargestEmbeddedJpeg(benchmark::State& state, Raw raw) {
    const auto* file = file_for(state, raw);
    if (!file) return;
    const Bytes bytes = read_once(*file);
    for (auto _ : state) benchmark::DoNotOptimize(kiravo::largest_embedded_jpeg(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK_CAPTURE(BM_LargestEmbeddedJpeg, tiff_raw, Raw::Tiff)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargestEmbeddedJpeg, cr3, Raw::Cr3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kiravo-preview-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    g_dir = pattern;
    g_tiff_raw = g_dir / "raw.tif";
    bool written = write_file(g_tiff_raw, make_tiff_raw());
    if (const Bytes cr3 = make_cr3(); written && !cr3.empty()) {
        g_cr3 = g_dir / "big.CR3";
        written = write_file(g_cr3, cr3);
    }
    if (written) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return written ? 0 : 1;
}
