// The own presets file: user presets and the LUTs they use, carried from one
// installation to another as JSON ("format": "kiravo-presets", version 2).
#pragma once

#include "base/work_control.h"
#include "develop/develop_preset.h"

#include <QByteArrayView>
#include <QIODevice>
#include <QSet>
#include <QString>

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// Adds a LUT text (UTF-8) to the LUT store and gives its id and title (empty
// when the text has none); throws on a text that is no LUT, and
// LutStorageError (luts.h) for a LUT that could not be stored.
using LutAdder = std::function<std::pair<QString, QString>(QByteArrayView utf8, const QString& fallbackTitle)>;

// A preset an import leaves out because the LUT it uses could not be
// stored: it would name a missing LUT after a restart.
struct LutNotStored {
    QString name;   // the preset's name as the file has it, or the LUT file's name
    QString error;  // the store's error, "Cannot write <path>: <reason>"
};

namespace OwnPresetsFile {

// The LUT ids the presets name, in first-use order, each once.
QStringList lutIds(const std::vector<DevelopPreset>& presets);

// The file's text, two spaces of indent, keys in the file's order: "format",
// "version", "presets" (entries of "name", "settings" and "group" when not
// empty), then "luts" (id → .cube text) for the LUTs the presets name that
// `luts` holds, when there are any.
QString write(const std::vector<DevelopPreset>& presets, const std::vector<std::pair<QString, QString>>& luts);

// The stored text of a LUT id; none for a LUT the store no longer has.
using LutText = std::function<std::optional<QString>(const QString& id)>;

// A file that would be larger than `mostBytes`: what was written is no file.
class TooLarge : public std::runtime_error {
public:
    TooLarge() : std::runtime_error("The presets file would be larger than an import reads") {}
};

struct Written {
    // The LUT ids the presets name whose text `lutText` did not give; they
    // are left out of "luts", and the presets still name them.
    QSet<QString> lutsLeftOut;
    // Stopped by the control's cancel part way: what was written is no file.
    bool cancelled = false;
};

// Writes the text `write` makes to `out` a preset at a time, so that the
// text of a library is never held whole, the LUT texts asked of `lutText`
// (on the calling thread) as they are written. With a control, stops at
// its cancel between two presets and tells its progress. Throws TooLarge
// past `mostBytes` and std::runtime_error with the reason when `out` fails.
Written writeTo(QIODevice& out, const std::vector<DevelopPreset>& presets, const LutText& lutText,
                WorkControl* control = nullptr, qint64 mostBytes = std::numeric_limits<qint64>::max());

struct Read {
    std::vector<DevelopPreset> presets;
    // The presets whose LUT is in the file but could not be stored.
    std::vector<LutNotStored> lutNotStored;
};

// The most presets an own presets file may hold: as many of the smallest
// entry an export writes as fit in the largest file an import reads
// (PresetLimits::pickedFileBytes), so every export an import reads whole
// stays within it.
std::size_t mostPresets();

// The presets of a file, none standard; entries without a group of their
// own take `group`. LUT texts go to `luts` first (one that is no LUT is
// passed over; a preset whose LUT could not be stored is left out and
// named). A file of another format gives none; an entry of the wrong shape,
// or whose settings hold a value of the wrong kind, is passed over. Throws
// PresetFormatError for text that is not JSON and for a "presets" value that
// is not a list, and PresetLimitError for one that nests too deeply, holds
// an entry of more parts than a preset has, or more than mostPresets(). `utf8` is the file's bytes: invalid sequences count as
// U+FFFD, a byte-order mark is dropped.
Read read(QByteArrayView utf8, const QString& group, const LutAdder& luts);

// Writes a file so that it is either whole or not written: `write` fills a
// temporary file beside it, which replaces the file only once it is
// complete. Throws std::runtime_error with the reason; a throw from `write`
// passes through and leaves the old file as it was.
void writeAtomically(const QString& path, const std::function<void(QIODevice&)>& write);

}  // namespace OwnPresetsFile
