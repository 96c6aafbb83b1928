/*
 * Replaces the global operator new and delete so that an AllocLimit can cap the size of each heap
 * request and record what was asked for. The constructor arms the calling thread's t_limit,
 * allocate() checks every request against it, and the destructor disarms it.
 */
#include "alloc_limit.h"

#include <cstdlib>
#include <new>

namespace kiravo::testing {

namespace {

struct Limit {
    bool active = false;
    // Bounds one request, not the running total.
    size_t max = 0;
    size_t largest = 0;
    size_t refused = 0;
};

// Per thread, so allocations on other threads are neither capped nor counted.
thread_local Limit t_limit;

void* allocate(size_t n) {
    if (t_limit.active) {
        // Recorded before the check, so refused sizes count too: with max 100, requests of 40 and
        // 200 leave largest 200 and refused 1.
        if (n > t_limit.largest) t_limit.largest = n;
        if (n > t_limit.max) {
            ++t_limit.refused;
            throw std::bad_alloc();
        }
    }
    // malloc(0) may return null, which would pass for exhausted memory here.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

AllocLimit::AllocLimit(size_t max_bytes) { t_limit = Limit{true, max_bytes, 0, 0}; }
AllocLimit::~AllocLimit() { t_limit.active = false; }
size_t AllocLimit::largest() const { return t_limit.largest; }
size_t AllocLimit::refused() const { return t_limit.refused; }

}  // namespace kiravo::testing

// The replaced global allocation functions. Every form allocates with malloc
// and frees with free, so they pair up under the sanitizers too.
void* operator new(size_t n) { return kiravo::testing::allocate(n); }
void* operator new[](size_t n) { return kiravo::testing::allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would terminate the program.
    try {
        return kiravo::testing::allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
