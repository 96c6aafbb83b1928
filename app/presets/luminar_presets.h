// The Luminar mapping: the effect list of a Luminar Neo or AI preset into one
// develop look. Luminar's effects have no one-to-one counterpart, so
// parameters are summed, scaled and folded into the nearest develop fields;
// a LUT comes over through a resolver, and AI tools, creative effects and
// missing LUTs are noted as extras. What the preset leaves out is neutral.
#pragma once

#include "develop/develop_settings.h"
#include "presets/readers/import_extra.h"
#include "presets/readers/luminar_reader.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace LuminarPresets {

// The LUT store id and title for a LUT file name, or nothing.
using LutResolver = std::function<std::optional<std::pair<QString, QString>>(const QString& fileName)>;

// Never fails: missing parameters count as 0, everything that reaches a
// field is clamped, curves are normalised.
DevelopSettings settings(const std::vector<LuminarEffect>& effects, ImportExtras& extras, const LutResolver& resolver);

// A colour-balance offset (red, green, blue; fractions of 1) folded into a
// grading wheel's hue and saturation.
GradeWheel addOffset(const GradeWheel& wheel, double red, double green, double blue);

}  // namespace LuminarPresets
