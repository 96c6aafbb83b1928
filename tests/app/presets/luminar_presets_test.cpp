// The Luminar mapping: effect lists into one develop look, rule by rule.
#include "presets/luminar_presets.h"

#include <QStringList>

#include "../support/qt_print.h"

#include <gtest/gtest.h>

namespace {

using Param = std::pair<const char*, double>;

// Builds an effect whose parameters hold numbers only. The other two fields of a parameter, the
// curve points and the text, stay empty; tests that need them fill the parameter by hand.
LuminarEffect effect(const char* id, std::initializer_list<Param> params) {
    LuminarEffect e{QString::fromUtf8(id), {}};
    for (const auto& [name, value] : params) e.params.emplace_back(QString::fromUtf8(name), LuminarParam{value, {}, {}});
    return e;
}

// Runs the mapping with optional extras, dropped when no pointer is given, and with an empty
// resolver unless the test supplies one.
DevelopSettings mapped(const std::vector<LuminarEffect>& effects, ImportExtras* extras = nullptr,
                       const LuminarPresets::LutResolver& resolver = {}) {
    ImportExtras local;
    return LuminarPresets::settings(effects, extras ? *extras : local, resolver);
}

TEST(LuminarMapping, EmptyEffectListIsNeutral) { EXPECT_TRUE(mapped({}).isNeutral()); }

// Values that feed the same setting are summed over all effects and then held to its range. The
// last check adds 1e308 twice, which overflows a double to infinity, and the look must still hold
// finite numbers.
TEST(LuminarMapping, SumsScalesAndClamps) {
    // Exposure is scaled by 1/25, so 50 gives 2; 200 would give 8 and is clamped to 5.
    EXPECT_EQ(mapped({effect("MIPLDevelopCommonEffectID", {{"Exposure", 50}})}).exposure(), 2);
    EXPECT_EQ(mapped({effect("MIPLDevelopCommonEffectID", {{"Exposure", 200}})}).exposure(), 5);
    EXPECT_EQ(mapped({effect("MIPLClarityEffect", {{"Clarity", 30}}), effect("MIPLClarityEffect", {{"Clarity", 40}})}).clarity(), 70);
    // In the clarity effect both "Clarity" and "Amount" count as clarity: 80 and 50 make 130,
    // clamped to 100.
    EXPECT_EQ(mapped({effect("MIPLClarityEffect", {{"Clarity", 80}}), effect("MIPLClarityEffect", {{"Amount", 50}})}).clarity(), 100);
    // Warmth from one effect adds to the temperature of another, but at less than full weight: 10
    // and 50 give 30.
    EXPECT_EQ(mapped({effect("MIPLDevelopCommonEffectID", {{"Temperature", 10}}),
                      effect("MIPLBrillianceWarmthEffect", {{"Warmth", 50}, {"Vividness", 20}})})
                  .temperature(),
              30);
    // Vividness counts half towards vibrance, so 20 and 5 give 15.
    EXPECT_EQ(mapped({effect("MIPLBrillianceWarmthEffect", {{"Vividness", 20}}), effect("MIPLVibranceEffect", {{"Vibrance", 5}})})
                  .vibrance(),
              15);
    const DevelopSettings grain = mapped({effect("MIPLGrainNewEffect", {{"Amount", 140}, {"Size", -3}})});
    EXPECT_EQ(grain.grain(), 100);
    EXPECT_EQ(grain.grainSize(), 0);
    EXPECT_EQ(grain.grainRoughness(), 50);  // absent: the default, not 0
    // Sums beyond any range stay finite.
    EXPECT_TRUE(mapped({effect("MIPLColorBalanceEffect", {{"SRed", 1e308}}), effect("MIPLColorBalanceEffect", {{"SRed", 1e308}})})
                    .isFinite());
}

TEST(LuminarMapping, MixerWarmthAndBlackAndWhite) {
    const DevelopSettings warmth =
        mapped({effect("MIPLSplitWarmthEffect", {{"Warm Colors", 20}, {"Cool Colors", -10}}),
                effect("MIPLChannelsEffect", {{"hRed", 12}, {"lAqua", -140}})});
    // The warm value goes to the first three colours, the cool one to the next four, and the last
    // colour is left alone.
    EXPECT_EQ(warmth.mixerSaturation(), (MixerValues{20, 20, 20, -10, -10, -10, -10, 0}));
    EXPECT_EQ(warmth.mixerHue()[0], 12);
    EXPECT_EQ(warmth.mixerLuminance()[4], -100);

    const DevelopSettings bw = mapped({effect("MIPLBWChannels_v1_Effect", {{"Apply", 1}, {"sRed", 0}, {"sYellow", 100}}),
                                       effect("MIPLSaturationEffect", {{"Saturation", 30}})});
    // A black and white weight becomes a saturation of weight minus 100, so red at 0 gives -100
    // and yellow at 100 gives 0.
    EXPECT_EQ(bw.mixerSaturation()[0], -100);
    // The colour between red and yellow gets no weight of its own here and takes the middle of
    // theirs: 50, so -50.
    EXPECT_EQ(bw.mixerSaturation()[1], -50);
    EXPECT_EQ(bw.mixerSaturation()[2], 0);
    EXPECT_EQ(bw.mixerSaturation()[3], -100);  // no sGreen: weight 0
    // The conversion works through the mixer, and the +30 of the saturation effect is dropped
    // beside it.
    EXPECT_EQ(bw.saturation(), 0);
}

TEST(LuminarMapping, SplitToningAndColourBalance) {
    // The hue of -30 wraps to 330, and an Amount of 25 halves the saturation from 40 to 20.
    EXPECT_EQ(mapped({effect("MIPLSplitToningEffect", {{"ShadowsHue", -30}, {"ShadowsSaturation", 40}, {"Amount", 25}})})
                  .gradeShadows(),
              GradeWheel(330, 20, 0));
    struct Case {
        std::initializer_list<Param> params;
        GradeWheel wheel;
    };
    // The three channel shifts are read as one colour: red lies at hue 0, red with green at 60 and
    // blue at 240. A full shift of 100 gives a saturation of 50, and equal shifts cancel out to no
    // colour.
    for (const Case& c : {Case{{{"SRed", 100}}, {0, 50, 0}}, Case{{{"SBlue", 100}}, {240, 50, 0}},
                          Case{{{"SRed", 100}, {"SGreen", 100}}, {60, 50, 0}},
                          Case{{{"SRed", 40}, {"SGreen", 40}, {"SBlue", 40}}, {0, 0, 0}}}) {
        const DevelopSettings s = mapped({effect("MIPLColorBalanceEffect", c.params)});
        EXPECT_NEAR(s.gradeShadows().hue(), c.wheel.hue(), 1e-9);
        EXPECT_NEAR(s.gradeShadows().saturation(), c.wheel.saturation(), 1e-9);
    }
    const DevelopSettings s = mapped({effect("MIPLSplitToningEffect", {{"Balance", -150}})});
    // The balance is clamped, while the blending, which the effect does not give, keeps its
    // default of 50.
    EXPECT_EQ(s.gradeBalance(), -100);
    EXPECT_EQ(s.gradeBlending(), 50);
}

TEST(LuminarMapping, CurvesByParameterNameInAnyEffect) {
    LuminarEffect e{"AnyEffect", {}};
    // Curves are found by the parameter name, whatever the effect is called. Their points already
    // run from 0 to 1 and are taken unscaled.
    e.params.emplace_back("RGB", LuminarParam{{}, std::vector<std::pair<double, double>>{{0, 0.1}, {0.5, 0.6}, {1, 0.9}}, {}});
    e.params.emplace_back("R", LuminarParam{{}, std::vector<std::pair<double, double>>{{0.5, 0.5}}, {}});
    const DevelopSettings s = mapped({e});
    EXPECT_EQ(s.curve(), (CurvePoints{{0, 0.1}, {0.5, 0.6}, {1, 0.9}}));
    // The single point given for red makes no curve, so red stays at the identity.
    EXPECT_EQ(s.curveRed(), ToneCurve::identity());
}

TEST(LuminarMapping, LutThroughTheResolver) {
    // Without an amount the parameter is left out entirely, which is not the same as giving 0.
    auto lutEffect = [](std::optional<double> amount) {
        LuminarEffect e{"MIPLLUTMappingEffect", {}};
        e.params.emplace_back("Texture", LuminarParam{{}, {}, QStringLiteral("Film.cube")});
        if (amount) e.params.emplace_back("Amount", LuminarParam{amount, {}, {}});
        return e;
    };
    QStringList asked;
    auto found = [&](const QString& name) -> std::optional<std::pair<QString, QString>> {
        asked << name;
        return std::pair{QStringLiteral("0123456789abcdef"), QStringLiteral("Film")};
    };
    ImportExtras extras;
    const DevelopSettings s = mapped({lutEffect(std::nullopt)}, &extras, found);
    // Compared before the next mapping, which calls the same resolver and adds to this list.
    EXPECT_EQ(asked, QStringList{"Film.cube"});
    EXPECT_EQ(s.lut(), "0123456789abcdef");
    EXPECT_EQ(s.lutName(), "Film");
    // An absent amount means 30 for this effect, not the 100 that a look without a LUT holds.
    EXPECT_EQ(s.lutAmount(), 30);
    EXPECT_EQ(mapped({lutEffect(150)}, &extras, found).lutAmount(), 100);
    EXPECT_TRUE(extras.empty());

    // When the resolver finds nothing, the amount of 60 is dropped along with the LUT and the loss
    // is noted.
    const DevelopSettings missing = mapped({lutEffect(60)}, &extras, [](const QString&) { return std::nullopt; });
    EXPECT_TRUE(missing.lut().isEmpty());
    EXPECT_EQ(missing.lutAmount(), 100);
    EXPECT_EQ(extras.values(), std::vector{ImportExtra::missingLut});
}

TEST(LuminarMapping, AiToolsAndCreativeEffectsAreNotedWhenSet) {
    struct Case {
        const char* name;
        LuminarEffect effect;
        std::vector<ImportExtra> extras;
    };
    // A parameter without any value counts as unset, just like one at 0.
    LuminarEffect noValue{"MIPLAIFogEffect", {}};
    noValue.params.emplace_back("Amount", LuminarParam{});
    // One parameter other than 0 is enough for a note, and a negative one counts too. "Sky" is
    // matched inside the effect's name with its capital letter, so "skyThing" is not noted.
    const Case cases[] = {
        {"FogAllZero", effect("MIPLAIFogEffect", {{"Amount", 0}, {"Depth", 0}}), {}},
        {"FogWithoutValue", noValue, {}},
        {"FogSet", effect("MIPLAIFogEffect", {{"Amount", 0}, {"Depth", 5}}), {ImportExtra::aiTools}},
        {"SkyInName", effect("MIPLSkyReplacementV2", {{"Amount", 1}}), {ImportExtra::aiTools}},
        {"SkyLowerCaseIsNot", effect("MIPLskyThing", {{"Amount", 1}}), {}},
        {"Bleach", effect("MIPLComplexBleachEffect", {{"Amount", -3}}), {ImportExtra::creativeEffects}},
        {"BleachZero", effect("MIPLComplexBleachEffect", {{"Amount", 0}}), {}},
    };
    for (const Case& c : cases) {
        ImportExtras extras;
        mapped({c.effect}, &extras);
        EXPECT_EQ(extras.values(), c.extras) << c.name;
    }
}

}  // namespace
