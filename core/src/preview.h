// Preview extraction: JPEG bytes for any captured file. A JPEG is returned
// as it is; from a RAW file the largest embedded JPEG is cut out and the RAW's
// orientation is written into its Exif data. Pure computations on bytes apart
// from the one file read, with no state: safe on several threads at once.
#pragma once

#include "error.h"
#include "ptp/data.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kiravo {

// Bytes [start, end) of a file.
struct ByteRange {
    size_t start = 0;
    size_t end = 0;
    size_t size() const { return end - start; }
    bool operator==(const ByteRange&) const = default;
};

// The preview of one file: the file itself when it begins with FF D8 FF,
// else its largest embedded JPEG with the RAW's orientation; nothing when the
// file holds no usable JPEG. Fails with Error::Io when reading fails, and at
// once, without reading more, for what is not a regular file (a device, a
// FIFO), a file larger than 1 GiB, or a JPEG file larger than 128 MiB (which
// would be handed back whole). The file is read in windows, never whole.
Result<std::optional<ptp::Bytes>> preview_for_file(const std::filesystem::path& path);

// The embedded JPEG with the largest frame (width x height; the earlier one
// on a tie), when it is longer than 1024 bytes. Reads only inside `bytes`.
std::optional<ByteRange> largest_embedded_jpeg(ptp::ByteView bytes);

// The Exif orientation (1 to 8) in IFD0 of a TIFF-based RAW, or of an ISO
// media RAW (CR3) whose "CMT1" box within the first 64 KiB holds TIFF data.
std::optional<uint16_t> raw_orientation(ptp::ByteView bytes);

// The JPEG with `orientation` in its Exif data: rewritten in place in the
// first Exif segment's Orientation entry when it has one, else (for anything
// but 1) in a new 36-byte Exif segment right after the start-of-image marker.
ptp::Bytes with_orientation(ptp::Bytes jpeg, uint16_t orientation);

// The length of the JPEG that begins the open regular file `fd` (of `size`
// bytes), up to and with its end-of-image marker, when a walk of its
// segments (an embedded thumbnail is inside one and passed over) and of its
// entropy-coded data reaches that marker; bytes after it (a camera's
// trailer) change nothing. None when the walk ends first (a file cut short,
// or no JPEG), or a read fails. Reads through a window, never whole.
std::optional<uint64_t> complete_jpeg_length(int fd, uint64_t size);

namespace preview_detail {

// Far above any RAW a camera writes.
inline constexpr uint64_t kMaxFileBytes = uint64_t(1) << 30;
// A JPEG is handed back whole, so it is bounded lower: over twice the
// largest a camera writes (some 60 MB at 100 megapixels). The app bounds the
// JPEG files it reads itself the same.
inline constexpr uint64_t kMaxJpegFileBytes = uint64_t(128) << 20;
inline constexpr size_t kWindowBytes = 256 * 1024;

// preview_for_file reading through windows of `window_bytes` (at least 16),
// so tests can put window edges anywhere.
Result<std::optional<ptp::Bytes>> preview_for_file(const std::filesystem::path& path, size_t window_bytes);

}  // namespace preview_detail

}  // namespace kiravo
