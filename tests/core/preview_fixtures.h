// Small files of the shapes cameras write, for the preview extraction
// tests: JPEGs with their segments, TIFF-based and ISO media RAWs around
// them, and readers of what a preview came out as.
#pragma once

#include "preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kiravo::testing::preview_files {

namespace fs = std::filesystem;
using ptp::Bytes;

inline void put16(Bytes& b, uint16_t v, bool big) {
    if (big) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    } else {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
}
inline void put32(Bytes& b, uint32_t v, bool big) {
    put16(b, static_cast<uint16_t>(big ? v >> 16 : v), big);
    put16(b, static_cast<uint16_t>(big ? v : v >> 16), big);
}
inline void append(Bytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// TIFF data with IFD0 at offset 8 holding a Make entry and, when given, an
// Orientation entry; `count` overrides the entry count written.
inline Bytes make_tiff(bool big, std::optional<uint16_t> orientation, std::optional<uint16_t> count = std::nullopt) {
    Bytes t;
    append(t, big ? "MM" : "II");
    put16(t, 42, big);
    put32(t, 8, big);
    const uint16_t entries = orientation ? 2 : 1;
    put16(t, count.value_or(entries), big);
    put16(t, 0x010F, big);  // Make, ASCII, 4 bytes inline
    put16(t, 2, big);
    put32(t, 4, big);
    append(t, std::string_view("Kir\0", 4));
    if (orientation) {
        put16(t, 0x0112, big);
        put16(t, 3, big);
        put32(t, 1, big);
        put16(t, *orientation, big);
        put16(t, 0, big);
    }
    put32(t, 0, big);  // no next IFD
    return t;
}

struct JpegShape {
    uint16_t width = 160;
    uint16_t height = 120;
    size_t size = 2048;  // total bytes, reached with a comment segment
    uint8_t frame = 0xC0;
    std::optional<uint16_t> exif_orientation = std::nullopt;  // an Exif segment with this Orientation
    bool exif_big_endian = false;
};

// A JPEG whose entropy data holds stuffed bytes, a restart marker and fill
// bytes before its end marker, as camera previews do.
inline Bytes make_jpeg(const JpegShape& shape) {
    Bytes head = {0xFF, 0xD8};
    if (shape.exif_orientation) {
        const Bytes tiff = make_tiff(shape.exif_big_endian, shape.exif_orientation);
        head.insert(head.end(), {0xFF, 0xE1});
        put16(head, static_cast<uint16_t>(2 + 6 + tiff.size()), true);
        append(head, std::string_view("Exif\0\0", 6));
        append(head, tiff);
    }
    head.insert(head.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
    for (int i = 0; i < 64; ++i) head.push_back(static_cast<uint8_t>(1 + i));
    Bytes tail = {0xFF, shape.frame, 0x00, 0x11, 0x08};
    put16(tail, shape.height, true);
    put16(tail, shape.width, true);
    tail.insert(tail.end(), {0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
    tail.insert(tail.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    tail.insert(tail.end(), {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD0, 0x78, 0x9A, 0xFF, 0xFF, 0xD9});
    const size_t fixed = head.size() + tail.size() + 4;
    if (shape.size < fixed) throw std::logic_error("JPEG fixture too small for its segments");
    head.insert(head.end(), {0xFF, 0xFE});
    put16(head, static_cast<uint16_t>(shape.size - fixed + 2), true);
    head.insert(head.end(), shape.size - fixed, 'k');
    append(head, tail);
    return head;
}

// Sensor-like bytes that hold no FF, so no marker can hide in them.
inline Bytes filler(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
    return b;
}

// A TIFF-based RAW: header and IFD0, then each blob after some sensor data.
inline Bytes make_tiff_raw(std::optional<uint16_t> orientation, const std::vector<Bytes>& blobs, bool big = false) {
    Bytes raw = make_tiff(big, orientation);
    for (const Bytes& blob : blobs) {
        append(raw, filler(300, static_cast<uint8_t>(raw.size())));
        append(raw, blob);
    }
    append(raw, filler(300));
    return raw;
}

// An ISO media RAW (CR3) with its CMT1 box at `cmt1_at`, then the blobs.
inline Bytes make_cr3(size_t cmt1_at, std::optional<uint16_t> orientation, const std::vector<Bytes>& blobs) {
    Bytes raw = {0x00, 0x00, 0x00, 0x18};
    append(raw, "ftypcrx ");
    append(raw, filler(cmt1_at - raw.size()));
    append(raw, "CMT1");
    append(raw, make_tiff(false, orientation));
    for (const Bytes& blob : blobs) {
        append(raw, filler(200));
        append(raw, blob);
    }
    return raw;
}

// Where `needle` first stands in `hay`.
inline size_t offset_of(const Bytes& hay, const Bytes& needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

// The frame size (width, height) of a JPEG, for checking results.
inline std::pair<int, int> frame_size(const Bytes& jpeg) {
    for (size_t i = 2; i + 9 <= jpeg.size();) {
        if (jpeg[i] != 0xFF) return {0, 0};
        const uint8_t m = jpeg[i + 1];
        if (m >= 0xC0 && m <= 0xC2) return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6]};
        if (m == 0xDA) return {0, 0};
        i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    }
    return {0, 0};
}

// The Orientation in a JPEG's first Exif data (none without one).
inline std::optional<uint16_t> exif_orientation(const Bytes& jpeg) {
    const Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    const size_t at = offset_of(jpeg, exif);
    if (at == std::string::npos) return std::nullopt;
    return raw_orientation(ptp::ByteView(jpeg).subspan(at + 6));
}

class TempFile {
public:
    explicit TempFile(const Bytes& content) {
        std::string pattern = (fs::temp_directory_path() / "kiravo-preview-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        path_ = pattern;
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, content.data(), content.size());
            ::close(fd);
        }
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline Bytes preview_of(const Bytes& file) {
    TempFile temp(file);
    auto preview = preview_for_file(temp.path());
    if (!preview.ok()) {
        ADD_FAILURE() << preview.error().display();
        return {};
    }
    return preview->value_or(Bytes{});
}

}  // namespace kiravo::testing::preview_files
