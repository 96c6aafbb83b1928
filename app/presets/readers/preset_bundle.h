// Zip bundles of presets (".zip" and the Luminar packs ".lnpc" and ".ltc"),
// read in memory through libarchive. Only the zip format is accepted: a tar
// or 7z archive renamed to .zip is no bundle. Member paths are names only;
// none ever becomes a file-system path, and nothing is written to disk.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct BundleMember {
    QString path;  // as stored, "/" between folders
    // The decompressed bytes; none when the member could not be read (larger
    // than the member limit, damaged, encrypted).
    std::optional<QByteArray> bytes;
};

namespace PresetBundle {

// The members of a zip archive in archive order, without folders, links,
// "__MACOSX/" members and "._" files; a path stored twice keeps its first
// place and its last content. `bytesLeft` is the decompression budget of the
// whole import of one picked file and shrinks by every byte read.
// Throws PresetFormatError when the bytes are no zip archive, hold more
// members than the limit, or would exceed the budget.
std::vector<BundleMember> read(const QByteArray& zip, int64_t& bytesLeft);

}  // namespace PresetBundle
