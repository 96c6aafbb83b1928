// Zip bundles of presets (".zip" and the Luminar packs ".lnpc" and ".ltc"),
// read in memory through libarchive. Only the zip format is accepted: a tar
// or 7z archive renamed to .zip is no bundle. Member paths are names only;
// none ever becomes a file-system path, and nothing is written to disk.
#pragma once

#include "presets/readers/preset_limits.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

struct BundleMember {
    QString path;  // as stored, "/" between folders
    // The decompressed bytes; none when the member could not be read (larger
    // than the member limit, damaged, encrypted).
    std::optional<QByteArray> bytes;
    // No bytes because the member decompresses to more than the member limit.
    bool tooLarge = false;
};

// What is left to read of one picked file, across all the bundles nested in
// it: decompressed bytes, and members (every one counts, an empty one, a
// folder or one left out too).
struct BundleBudget {
    int64_t bytesLeft = PresetLimits::archiveBytes;
    int64_t membersLeft = PresetLimits::archiveMembers;
    // Set from another thread to stop a read part way: it then fails.
    const std::atomic<bool>* cancelled = nullptr;
};

namespace PresetBundle {

// The members of a zip archive in archive order, without folders, links,
// "__MACOSX/" members and "._" files; a path stored twice keeps its first
// place and its last content. The budget shrinks by every byte read and
// every member met; an archive that holds more members than are left uses
// up the rest. Throws PresetFormatError when the bytes are no zip archive
// or the read is cancelled, and PresetLimitError when they hold more members
// than are left or would exceed the bytes left.
std::vector<BundleMember> read(const QByteArray& zip, BundleBudget& budget);

}  // namespace PresetBundle
