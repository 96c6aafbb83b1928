// Limits on what an import reads, all in one place. Preset files and bundles
// come from anywhere; a zip bomb, a quine, a file nested a thousand levels
// deep or a few megabytes of empty elements must end as one listed file,
// never as a full memory, a stack overflow or minutes of work. Each limit
// fails only the file or member that passes it.
#pragma once

#include <cstdint>

namespace PresetLimits {

// A picked bundle or LUT larger than this is listed without being read.
inline constexpr int64_t pickedFileBytes = int64_t{256} << 20;
// One preset's text (XMP, lrtemplate, Luminar Neo or AI), picked or in a
// bundle. Real ones are kilobytes; a camera profile's tables make the
// largest a few hundred.
inline constexpr int64_t presetTextBytes = int64_t{16} << 20;
// One archive member, counted while it is decompressed (the size in the
// member's header is never trusted).
inline constexpr int64_t memberBytes = int64_t{64} << 20;
// Everything decompressed from one picked file, nested bundles included.
// The members of a bundle are held at once, so this bounds the memory too.
inline constexpr int64_t archiveBytes = int64_t{256} << 20;
// Members of one picked file, nested bundles included: empty members cost
// no bytes, but time and a line of the report each.
inline constexpr int archiveMembers = 10'000;
// Bundles inside bundles (a picked bundle is level 1).
inline constexpr int bundleDepth = 4;
// Any nested structure: JSON arrays and objects, XML elements, Lua tables,
// property-list containers, Luminar layers.
inline constexpr int structureDepth = 256;
// The parts of one preset: XML elements and attributes, Lua tables and
// values, JSON arrays, objects and list items. A real preset has a few
// hundred; masks and brush strokes some thousands.
inline constexpr int64_t presetParts = 100'000;
// An own presets file is read one entry at a time: each entry is held by
// itself, with no more parts than one preset may have (an exported entry
// has about two hundred). What the file may hold in all is bounded by
// ownFilePresets (preset_own_file.h), which follows from its size.

// The limit a file or member went over, named in the import's report.
enum class Limit {
    pickedFileBytes,
    presetTextBytes,
    memberBytes,
    archiveBytes,
    archiveMembers,
    bundleDepth,
    structureDepth,
    presetParts,
    ownFilePresets,
};

}  // namespace PresetLimits
