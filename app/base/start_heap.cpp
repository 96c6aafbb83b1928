/*
 * The calling thread allocates and a detached one writes and frees, with heap trimming held off
 * until end(); without glibc, prefault() only gives a ready future.
 */
#include "base/start_heap.h"

#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace start_heap {

#ifdef __GLIBC__
std::future<void> prefault() {
    // Set before the first free: the 16 blocks, just under 4 MiB together, stay below this 16 MiB.
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    std::promise<void> back;
    std::future<void> done = back.get_future();
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i)
        if (void* block = std::malloc(kBlock)) blocks.push_back(block);
    try {
        // `blocks` is copied, so the handler below can still free them.
        std::thread([blocks, back = std::move(back)]() mutable {
            for (void* block : blocks) std::memset(block, 0, kBlock);
            // Each block returns to the arena it came from, not this thread's.
            for (void* block : blocks) std::free(block);
            back.set_value();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the blocks go back untouched.
        for (void* block : blocks) std::free(block);
        // `back` went with the failed closure, so `done` would throw broken_promise.
        std::promise<void> none;
        none.set_value();
        return none.get_future();
    }
    return done;
}

// glibc's own threshold, as before the start.
void end() { mallopt(M_TRIM_THRESHOLD, 128 << 10); }
#else
std::future<void> prefault() {
    std::promise<void> none;
    none.set_value();
    return none.get_future();
}
void end() {}
#endif

}  // namespace start_heap
