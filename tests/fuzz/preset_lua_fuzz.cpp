// lrtemplate presets and the Lua table reader: any text gives a value or
// the format error, and the cursor never moves past the text.
#include "preset_support.h"
#include "presets/readers/camera_raw_reader.h"
#include "presets/readers/lua_table.h"

using namespace kiravo::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = presetText(data, size);
    refusesCleanly([&] { CameraRawReader::readLrTemplate(text); });
    refusesCleanly([&] {
        LuaReader reader(text, 0);
        reader.value();
        require(reader.position() <= text.size(), "cursor within the text");
    });
    return 0;
}
