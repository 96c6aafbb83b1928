/*
 * Builds the define text in two passes, floats from the constexpr array, then stages by macro
 * expansion.
 */
#include "develop/develop_uniforms.h"

QByteArray uniformDefines() {
    QByteArray text;
    for (const DevelopUniformInfo& u : developUniforms) {
        QByteArray value;
        for (int i = 0; i < u.count; ++i) {
            if (i > 0) value += ", ";
            value += "look[" + QByteArray::number(u.offset + i) + "]";
        }
        // GLSL has no vec1, so a single float stays bare; DEVICE_PX, two floats from offset 8,
        // becomes vec2(look[8], look[9]).
        if (u.count > 1) value = "vec" + QByteArray::number(u.count) + "(" + value + ")";
        text += "#define " + QByteArray(u.glslName.data(), qsizetype(u.glslName.size())) + " " + value + "\n";
    }
// Gives the bit's number, not its mask, whereas ALL_STAGES is a mask: 8191 for 13 stages.
#define KIRAVO_DEVELOP_STAGE_DEFINE(name, glsl) \
    text += "#define " #glsl " " + QByteArray::number(int(DevelopStage::name)) + "\n";
    KIRAVO_DEVELOP_STAGES(KIRAVO_DEVELOP_STAGE_DEFINE)
#undef KIRAVO_DEVELOP_STAGE_DEFINE
    text += "#define ALL_STAGES " + QByteArray::number(DevelopStage::all) + "\n";
    return text;
}
