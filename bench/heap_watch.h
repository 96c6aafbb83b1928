// The heap as a benchmark sees it: global operator new and delete replaced,
// so a benchmark can read the bytes in use and their peak, and count the
// allocations of at least a chosen size (each large buffer a copy of a frame
// lands in). Include it in one source file of a benchmark program only.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace heap_watch {

inline std::atomic<size_t> in_use{0};
inline std::atomic<size_t> peak{0};
// Allocations of at least `count_from` bytes are counted in `counted` (0: none).
inline std::atomic<size_t> count_from{0};
inline std::atomic<size_t> counted{0};

}  // namespace heap_watch

// Allocated with malloc, so freed with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
    if (const size_t from = heap_watch::count_from; from != 0 && n >= from) ++heap_watch::counted;
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const size_t now = heap_watch::in_use += malloc_usable_size(p);
    for (size_t top = heap_watch::peak; now > top && !heap_watch::peak.compare_exchange_weak(top, now);) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    heap_watch::in_use -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
