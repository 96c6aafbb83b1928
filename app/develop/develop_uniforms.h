// The develop program's 64 floats and its stages, by name. This table is the
// one place that places them: DevelopShader writes the floats at these
// offsets, and the program reads them under the same names, as defines the
// loader puts before its source (`uniformDefines`), so develop.frag holds no
// offsets of its own. A float added here without a place in `look[64]`, or
// one that the program no longer reads, fails the build or the tests.
#pragma once

#include <QByteArray>

#include <array>
#include <string_view>

// name, name in the program, floats (more than one: a vector).
#define KIRAVO_DEVELOP_UNIFORMS(X)                                                  \
    X(destWidth, DEST_W, 1)                /* the drawn rectangle, canvas units */  \
    X(destHeight, DEST_H, 1)                                                        \
    X(destLeft, DEST_LEFT, 1)                                                       \
    X(destTop, DEST_TOP, 1)                                                         \
    X(sourceLeft, SRC_LEFT, 1)             /* the shown part, fractions of W, H */  \
    X(sourceTop, SRC_TOP, 1)                                                        \
    X(sourceWidth, SRC_W, 1)                                                        \
    X(sourceHeight, SRC_H, 1)                                                       \
    X(devicePixel, DEVICE_PX, 2)           /* photo fraction of a device pixel */   \
    X(photoPixel, PHOTO_PX, 2)             /* 1 / W, 1 / H */                       \
    X(sharpness, SHARPNESS, 1)             /* 0..1.5 */                             \
    X(sharpenRadius, SHARPEN_RADIUS, 1)    /* photo pixels, 0.5..3 */               \
    X(sharpenMasking, SHARPEN_MASKING, 1)                                           \
    X(noiseReduction, NOISE_REDUCTION, 1)                                           \
    X(texture, TEXTURE, 1)                                                          \
    X(clarity, CLARITY, 1)                                                          \
    X(smallRadius, SMALL_RADIUS, 1)        /* photo pixels */                       \
    X(largeRadius, LARGE_RADIUS, 1)        /* photo pixels */                       \
    X(exposure, EXPOSURE, 1)               /* 2^EV */                               \
    X(contrast, CONTRAST, 1)               /* -0.5..0.5 */                          \
    X(highlights, HIGHLIGHTS, 1)                                                    \
    X(shadows, SHADOWS, 1)                                                          \
    X(whites, WHITES, 1)                                                            \
    X(blacks, BLACKS, 1)                                                            \
    X(dehaze, DEHAZE, 1)                                                            \
    X(useCurves, USE_CURVES, 1)            /* 1: the lookup's curve row */          \
    X(whiteBalance, WB_GAINS, 3)           /* red, green, blue gains */             \
    X(vibrance, VIBRANCE, 1)                                                        \
    X(saturation, SATURATION, 1)           /* factor, raised by dehaze */           \
    X(useMixer, USE_MIXER, 1)              /* 1: the lookup's mixer row */          \
    X(gradeBlending, GRADE_BLENDING, 1)                                             \
    X(gradeBalance, GRADE_BALANCE, 1)                                               \
    X(gradeShadows, GRADE_SHADOWS, 4)      /* tint r, g, b around luma; lum. */     \
    X(gradeMidtones, GRADE_MIDTONES, 4)                                             \
    X(gradeHighlights, GRADE_HIGHLIGHTS, 4)                                         \
    X(gradeGlobal, GRADE_GLOBAL, 4)                                                 \
    X(vignette, VIGNETTE, 1)                                                        \
    X(vignetteMidpoint, VIGNETTE_MIDPOINT, 1)                                       \
    X(vignetteRoundness, VIGNETTE_ROUNDNESS, 1)                                     \
    X(vignetteFeather, VIGNETTE_FEATHER, 1)                                         \
    X(grain, GRAIN, 1)                                                              \
    X(grainRoughness, GRAIN_ROUGHNESS, 1)                                           \
    X(grainCells, GRAIN_CELLS, 2)          /* photo size in grain cells */          \
    X(lutAmount, LUT_AMOUNT, 1)            /* 0 without a LUT */                    \
    X(lutGrid, LUT_GRID, 1)                /* 33, or 1 */                           \
    X(lutTiles, LUT_TILES, 1)              /* 6, or 1 */                            \
    X(lutExtent, LUT_EXTENT, 1)            /* 198, or 1 */

// Offsets into the 64 floats: each name is its first float.
namespace DevelopUniform {
enum Offset : int {
#define KIRAVO_DEVELOP_UNIFORM_OFFSET(name, glsl, count) name, name##Last_ = name + (count)-1,
    KIRAVO_DEVELOP_UNIFORMS(KIRAVO_DEVELOP_UNIFORM_OFFSET)
#undef KIRAVO_DEVELOP_UNIFORM_OFFSET
    count
};
}  // namespace DevelopUniform

struct DevelopUniformInfo {
    std::string_view name;
    std::string_view glslName;
    int offset;
    int count;
};

inline constexpr std::array developUniforms{
#define KIRAVO_DEVELOP_UNIFORM_INFO(name, glsl, count) DevelopUniformInfo{#name, #glsl, DevelopUniform::name, count},
    KIRAVO_DEVELOP_UNIFORMS(KIRAVO_DEVELOP_UNIFORM_INFO)
#undef KIRAVO_DEVELOP_UNIFORM_INFO
};
static_assert(DevelopUniform::count == 64, "the program takes exactly 64 floats");

// The program's stages, bit 0 first: the bit set a look uses decides which
// are compiled in (see develop.frag).
#define KIRAVO_DEVELOP_STAGES(X) \
    X(noise, NOISE_STAGE)        \
    X(sharpen, SHARPEN_STAGE)    \
    X(texture, TEXTURE_STAGE)    \
    X(clarity, CLARITY_STAGE)    \
    X(dehaze, DEHAZE_STAGE)      \
    X(tone, TONE_STAGE)          \
    X(vibrance, VIBRANCE_STAGE)  \
    X(curves, CURVES_STAGE)      \
    X(mixer, MIXER_STAGE)        \
    X(grade, GRADE_STAGE)        \
    X(lut, LUT_STAGE)            \
    X(vignette, VIGNETTE_STAGE)  \
    X(grain, GRAIN_STAGE)

namespace DevelopStage {
enum Bit : int {
#define KIRAVO_DEVELOP_STAGE_BIT(name, glsl) name,
    KIRAVO_DEVELOP_STAGES(KIRAVO_DEVELOP_STAGE_BIT)
#undef KIRAVO_DEVELOP_STAGE_BIT
    count
};
inline constexpr int all = (1 << count) - 1;
}  // namespace DevelopStage

// The program's names for the floats and the stage bits, one define a line
// ("#define EXPOSURE look[20]", "#define WB_GAINS vec3(look[28], look[29],
// look[30])", "#define TONE_STAGE 5"), for the loader to put before the
// program's source.
QByteArray uniformDefines();
