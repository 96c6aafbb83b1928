// Luminar Neo (JSON) and AI (property list) presets: any text gives an
// effect list or the format error. The first byte picks the reader.
#include "preset_support.h"
#include "presets/readers/luminar_reader.h"

#include <cmath>

using namespace kiravo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QString text = presetText(data + 1, size - 1);
    refusesCleanly([&] {
        ImportExtras extras;
        LuminarPreset preset = data[0] & 1 ? LuminarReader::readAi(text, extras) : LuminarReader::readNeo(text, extras);
        for (const LuminarEffect& effect : preset.effects)
            for (const auto& [name, param] : effect.params)
                require(!param.value || std::isfinite(*param.value), "values are finite");
    });
    return 0;
}
