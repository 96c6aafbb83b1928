// Shared by the preset fuzz targets: the bytes as a preset file's text, and
// the rule that readers may only fail with their format error.
#pragma once

#include "fuzz_support.h"
#include "presets/readers/preset_text.h"

#include <QByteArray>
#include <QString>

namespace kiravo::fuzz {

inline QString presetText(const uint8_t* data, size_t size) {
    return PresetText::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
}

// Runs a reader; a PresetFormatError is a clean refusal, anything else
// escapes and the fuzzer keeps the input.
template <class F>
void refusesCleanly(F&& read) {
    try {
        read();
    } catch (const PresetFormatError&) {
    }
}

}  // namespace kiravo::fuzz
