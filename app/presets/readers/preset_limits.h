// Limits on what an import reads, all in one place. Preset files and bundles
// come from anywhere; a zip bomb, a quine or a file nested a thousand levels
// deep must end as one listed file, never as a full memory or a stack
// overflow. Each limit fails only the file or member that passes it.
#pragma once

#include <cstdint>

namespace PresetLimits {

// A picked file larger than this is listed without being read.
inline constexpr int64_t pickedFileBytes = int64_t{256} << 20;
// One archive member, counted while it is decompressed (the size in the
// member's header is never trusted).
inline constexpr int64_t memberBytes = int64_t{64} << 20;
// Everything decompressed from one picked file, nested bundles included.
inline constexpr int64_t archiveBytes = int64_t{512} << 20;
// Members of one archive.
inline constexpr int archiveMembers = 10'000;
// Bundles inside bundles (a picked bundle is level 1).
inline constexpr int bundleDepth = 4;
// Any nested structure: JSON arrays and objects, XML elements, Lua tables,
// property-list containers, Luminar layers.
inline constexpr int structureDepth = 256;

}  // namespace PresetLimits
