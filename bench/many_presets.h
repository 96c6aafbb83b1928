// A large library of user presets, as a heavy user builds one: each preset
// with a look of its own (exposure, contrast, white balance, vibrance, a
// curve, a colour mix, a vignette), nine in ten in one of ten groups.
#pragma once

#include "develop/develop_preset.h"
#include "develop/tone_curve.h"

#include <QString>

#include <vector>

namespace kiravo::bench {

inline std::vector<DevelopPreset> manyPresets(int count) {
    std::vector<DevelopPreset> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const double t = i / double(count);
        const DevelopSettings look = DevelopSettings{}
                                         .withExposure(-1 + 2 * t)
                                         .withContrast(40 * t - 20)
                                         .withTemperature(30 - 60 * t)
                                         .withVibrance(25 * t)
                                         .withCurve(ToneCurve::normalize({{0, 0.02 * t}, {0.5, 0.45 + 0.1 * t}, {1, 1}}))
                                         .withMixerSaturation({10 * t, 0, 0, -10 * t, 0, 5 * t, 0, 0})
                                         .withVignette(-20 * t);
        out.emplace_back(QStringLiteral("Look %1").arg(i, 5, 10, QChar(u'0')), look,
                         i % 10 == 9 ? QString() : QStringLiteral("Collection %1").arg(i % 10));
    }
    return out;
}

}  // namespace kiravo::bench
