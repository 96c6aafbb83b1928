// XMP presets: any text gives a settings map or the format error; no
// entity expansion, no unbounded nesting.
#include "preset_support.h"
#include "presets/readers/camera_raw_reader.h"

using namespace kiravo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = presetText(data, size);
    refusesCleanly([&] {
        CameraRawPreset preset = CameraRawReader::readXmp(text);
        require(!preset.name || !preset.name->isEmpty(), "an empty name counts as none");
        require(!preset.group || !preset.group->isEmpty(), "an empty group counts as none");
        for (const auto& [key, value] : preset.settings.entries())
            require(preset.settings.find(key) == &value, "each key once");
    });
    return 0;
}
