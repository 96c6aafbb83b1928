// What overwriting freed heap blocks costs while a sign-in is under way
// (secret::ScrubbedFrees, glibc's M_PERTURB, on for the whole process
// meanwhile): a block made, written and freed, of the sizes the toolkit's
// network buffers and the UI's small objects have, with it off and on.
// Blocks from 256 KB up are mapped and unmapped whole (the program's
// M_MMAP_THRESHOLD): glibc fills those when made too, though not when let go.
#include "vindora/secret.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

void BM_BlockMadeAndFreed(benchmark::State& state) {
    mallopt(M_MMAP_THRESHOLD, 256 << 10);  // as the program does at start
    const size_t size = size_t(state.range(0));
    std::optional<secret::ScrubbedFrees> scrubbed;
    if (state.range(1)) scrubbed.emplace();
    for (auto _ : state) {
        char* block = static_cast<char*>(std::malloc(size));
        std::memset(block, 1, size);  // as its user fills it
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.SetLabel(state.range(1) ? "scrubbed" : "plain");
}
BENCHMARK(BM_BlockMadeAndFreed)
    ->ArgNames({"bytes", "scrubbed"})
    ->ArgsProduct({{64, 1024, 16 << 10, 200 << 10, 1 << 20}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
