// Readers of Luminar presets: Luminar Neo (".lmps", JSON) and Luminar AI
// (".lmp", an XML property list). Both describe a look as layers of effects
// with named parameters; the readers flatten that into one list of effects,
// which the Luminar mapping turns into develop settings.
#pragma once

#include "presets/readers/import_extra.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

struct LuminarParam {
    std::optional<double> value;
    // Points (x, y) of a curve given in the parameter's optional data.
    std::optional<std::vector<std::pair<double, double>>> curve;
    // A text given in the optional data: for a LUT effect, the LUT's file name.
    std::optional<QString> data;

    bool operator==(const LuminarParam&) const = default;
};

// Parameters by name, in the order names first occur; a repeated name
// replaces the earlier parameter in place.
using LuminarParams = std::vector<std::pair<QString, LuminarParam>>;

struct LuminarEffect {
    QString id;  // Luminar's own, e.g. "MIPLDevelopCommonEffectID"
    LuminarParams params;
};

struct LuminarPreset {
    std::optional<QString> name;
    std::vector<LuminarEffect> effects;
};

namespace LuminarReader {

// Luminar Neo. Notes masked edits as local adjustments (and leaves them
// out) and blend modes as other settings. Throws PresetFormatError for text
// that is not a JSON object, for a layer, edit, effect or parameter list
// that is not a list, for a name that is not a text, and for a text nested
// deeper or holding more parts than a preset does.
LuminarPreset readNeo(const QString& text, ImportExtras& extras);

// Luminar AI. Notes local-adjustment layers (left out with their sublayers)
// and blend modes. Throws PresetFormatError for XML that does not parse, a
// property list without a top element, a top value that is not a dictionary
// ("Not a Luminar template"), effects that are not a list, a name that is
// not a text and more elements than a preset holds.
LuminarPreset readAi(const QString& text, ImportExtras& extras);

// A curve from optional data: an odd number of at least five numbers, the
// first of which is dropped, the rest taken as (x, y) pairs; nothing when
// any item is no number.
std::optional<std::vector<std::pair<double, double>>> curve(const std::vector<std::optional<double>>& items);

}  // namespace LuminarReader
