// The heap the UI thread allocates from up to its first frame, touched on
// another thread beforehand.
//
// What the UI thread allocates up to its first frame comes from the heap's
// first megabytes, and the first touch of each page costs a page fault: on
// a virtual machine a few microseconds each, in all some 900 of them, more
// than anything else the window waits for. Another thread touches that much
// of the heap first, while the UI thread starts the toolkit, and gives it
// back to the allocator, which hands the pages out again to the UI thread.
// Until the first frame the heap keeps what is freed at its top, or the
// allocator would give those pages back to the system.
#pragma once

#include <cstddef>
#include <future>

namespace start_heap {

// Below the mmap threshold that main() sets (256 KiB): from the heap.
constexpr size_t kBlock = (256 << 10) - 64;
constexpr int kBlocks = 16;                  // 4 MB

// Takes the blocks on the calling thread (so that they come from its
// heap), and touches and frees them on a thread of its own, which nothing
// waits for: the program may end at any time meanwhile. The future is
// ready once they are back with the allocator (at once when no thread could
// be made, or without glibc's allocator, where this does nothing).
std::future<void> prefault();
// The allocator's own way again: what is freed at the heap's top goes back
// to the system. Once the first frame is shown.
void end();

}  // namespace start_heap
