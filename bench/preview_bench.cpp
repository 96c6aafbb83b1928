// Preview extraction on a 50 MB RAW-like file beside the time of reading
// that file once: the search is one pass at memory speed, so extraction
// (which includes the read) should stay within 1.5 times the plain read.
#include "preview.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using kiravo::ptp::Bytes;

std::filesystem::path g_file;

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
Bytes make_raw() {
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
    const size_t total = 50u * 1024 * 1024;
    raw.reserve(total);
    while (raw.size() < total) raw.push_back(rng.next());
    return raw;
}

Bytes read_once(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    Bytes bytes(static_cast<size_t>(st.st_size));
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    ::close(fd);
    bytes.resize(filled);
    return bytes;
}

void BM_ReadFileOnce(benchmark::State& state) {
    for (auto _ : state) {
        Bytes bytes = read_once(g_file);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * std::filesystem::file_size(g_file));
}
BENCHMARK(BM_ReadFileOnce)->Unit(benchmark::kMillisecond);

void BM_PreviewForFile(benchmark::State& state) {
    size_t preview_size = 0;
    for (auto _ : state) {
        auto preview = kiravo::preview_for_file(g_file);
        if (!preview.ok() || !preview->has_value()) {
            state.SkipWithError("no preview found");
            return;
        }
        preview_size = (*preview)->size();
        benchmark::DoNotOptimize((*preview)->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * std::filesystem::file_size(g_file));
    state.counters["preview_bytes"] = static_cast<double>(preview_size);
}
BENCHMARK(BM_PreviewForFile)->Unit(benchmark::kMillisecond);

// The search alone, on bytes already in memory.
void BM_LargestEmbeddedJpeg(benchmark::State& state) {
    const Bytes bytes = read_once(g_file);
    for (auto _ : state) benchmark::DoNotOptimize(kiravo::largest_embedded_jpeg(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_LargestEmbeddedJpeg)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kiravo-preview-bench-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return 1;
    g_file = pattern;
    const Bytes raw = make_raw();
    const bool written = ::write(fd, raw.data(), raw.size()) == static_cast<ssize_t>(raw.size());
    ::close(fd);
    if (!written) {
        ::unlink(g_file.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::unlink(g_file.c_str());
    return 0;
}
