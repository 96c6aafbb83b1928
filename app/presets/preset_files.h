// Reading picked preset files into one import: the own presets file, Camera
// Raw XMP and lrtemplate presets, Luminar Neo and AI presets, .cube LUTs and
// zip bundles of all of these (the Luminar packs .lnpc and .ltc too). Every
// file or member that yields no preset is named once in the import; what
// foreign presets hold that a develop look cannot is noted as extras.
#pragma once

#include "develop/develop_preset.h"
#include "develop/luts.h"
#include "presets/import_control.h"
#include "presets/preset_own_file.h"
#include "presets/readers/import_extra.h"
#include "presets/readers/preset_limits.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// A file or member an import refused although it may hold presets.
struct RefusedFile {
    QString name;  // the last path component
    // The limit it went over; none for a LUT that holds fewer or more values
    // than its size says (a cube cut short), and for a `.cube` the LUT
    // parser refused.
    std::optional<PresetLimits::Limit> limit;
    // Why the LUT parser refused a `.cube` (a line too long, an unexpected
    // line); none for the others.
    std::optional<LutFormatError> lut;
};

struct PresetImport {
    // Every preset read, in reading order; none is standard.
    std::vector<DevelopPreset> presets;
    ImportExtras extras;
    // The last path component of every file and member that yielded no
    // preset, in the order met, leaving out those named in lutNotStored and
    // in refused.
    QStringList skipped;
    // The files and members refused for a limit, as a LUT cut short or as a
    // `.cube` the LUT parser refused, in the order met; they yielded no preset.
    std::vector<RefusedFile> refused;
    // The presets left out because their LUT could not be stored (a full
    // disk): a `.cube` by its file name, any other by the preset's name.
    std::vector<LutNotStored> lutNotStored;
    // A preset came from an XMP, lrtemplate, Luminar Neo or AI file.
    bool foreignRead = false;
};

struct PickedFile {
    QString name;  // the part of the path after the last "/"
    QByteArray bytes;
    // It could not be read from disk (or was too large to): it is listed.
    bool unreadable = false;
    // It was not read for being larger than an import takes of its kind.
    bool tooLarge = false;
};

// An own presets file as exported.
struct PresetExport {
    QString text;
    // The presets whose LUT the store no longer has (its file gone, or
    // broken): the file names the LUT without its text, in the order given.
    QStringList lutLeftOut;
};

class PresetFiles {
public:
    // Reads all picked files; LUTs go to the LUT store. Never fails.
    static PresetImport read(const std::vector<PickedFile>& files);
    // The same on any thread, LUTs through `luts`. With a control, it stops
    // early when cancelled (what it gives then is no whole import) and tells
    // its progress through it.
    static PresetImport read(const std::vector<PickedFile>& files, const LutAdder& luts,
                             ImportControl* control = nullptr);
    // The own presets file of the presets with the texts of the LUTs they
    // use (as the LUT store has them), and who lost their LUT on the way.
    static QCoro::Task<PresetExport> exportText(std::vector<DevelopPreset> presets);

    // The group a bundle's name gives: its base name without extension,
    // every run of "_" as one space, trimmed ("Film_Looks__Vol_2.zip" →
    // "Film Looks Vol 2").
    static QString fileGroup(const QString& path);
    // The group of a member by its innermost folder (for Luminar presets
    // the folder above the one that holds them); nothing at the top.
    static std::optional<QString> folderGroup(const QString& path);
    // ".xmp" for "Looks/Warm.XMP"; empty for none (".hidden" has none).
    static QString extension(const QString& path);
};
