// The Camera Raw mapping: Lightroom and Camera Raw settings (from XMP and
// lrtemplate presets) into one develop look. Values with a counterpart are
// converted with their ranges and defaults, everything else is neutral, and
// what the look cannot express is noted as import extras.
#pragma once

#include "develop/develop_settings.h"
#include "presets/readers/camera_raw_reader.h"
#include "presets/readers/import_extra.h"

namespace CameraRawPresets {

// A creative profile (PresetType "Look", or a LookTable, RGBTable or
// Table_… entry) is a colour profile, not a preset: the import lists it
// rather than apply it as a neutral look.
bool isProfile(const CameraRawSettings& settings);

// The develop look of the settings; adds what it leaves out to `extras`.
// Never fails: numbers are read locale-free, anything that is no number
// (NaN and infinities included) counts as missing, everything is clamped.
DevelopSettings lightroomSettings(const CameraRawSettings& settings, ImportExtras& extras);

// The extras alone, as `lightroomSettings` notes them.
void noteExtras(const CameraRawSettings& settings, ImportExtras& extras);

}  // namespace CameraRawPresets
