// Preview extraction over arbitrary file bytes: the JPEG search, the RAW
// orientation (TIFF and CR3) and the orientation writer on what was found;
// and the same file read through small windows, which must give what the
// bytes in memory give.
#include "preview.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// One in-memory file per run, rewritten for each input.
int memory_file() {
    static const int fd = ::memfd_create("preview-fuzz", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kiravo::ptp::ByteView bytes(data, size);
    const auto range = kiravo::largest_embedded_jpeg(bytes);
    const auto orientation = kiravo::raw_orientation(bytes);
    if (orientation && (*orientation < 1 || *orientation > 8)) std::abort();
    std::optional<kiravo::ptp::Bytes> expected;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        expected = kiravo::ptp::Bytes(data, data + size);
    } else if (range) {
        if (range->start >= range->end || range->end > size || range->size() <= 1024) std::abort();
        if (data[range->start] != 0xFF || data[range->start + 1] != 0xD8 || data[range->end - 1] != 0xD9) std::abort();
        kiravo::ptp::Bytes jpeg(data + range->start, data + range->end);
        const auto out = kiravo::with_orientation(jpeg, orientation.value_or(6));
        if (out.size() != range->size() && out.size() != range->size() + 36) std::abort();
        expected = orientation ? kiravo::with_orientation(std::move(jpeg), *orientation) : jpeg;
    }

    const int fd = memory_file();
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    const size_t window = 16 + (size > 0 ? data[size - 1] % 64 : 0);
    auto from_file = kiravo::preview_detail::preview_for_file("/proc/self/fd/" + std::to_string(fd), window);
    if (!from_file.ok() || *from_file != expected) std::abort();
    return 0;
}
