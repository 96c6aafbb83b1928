// The panel's sliders against the settings' field table: in every view of
// the mixer and the grading, each slider sets exactly one value of the look,
// every value that has a slider in the table is set by exactly one slider,
// with the table's range, steps and default, and the slider's group resets
// it.
#include "ui/develop/develop_adjustments.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using nlohmann::json;

// A value of the look: a field's JSON key and its element in an array key,
// or -1 for a key that holds one number.
using Element = std::pair<std::string, int>;

// Every number of the look by element.
std::map<Element, json> numbers(const DevelopSettings& s) {
    std::map<Element, json> all;
    const json object = s.toJson();
    for (const auto& [key, value] : object.items()) {
        if (value.is_array() && key.rfind("curve", 0) != 0) {
            for (int i = 0; i < int(value.size()); ++i) all[{key, i}] = value[i];
        } else {
            all[{key, -1}] = value;
        }
    }
    return all;
}

std::set<Element> changed(const DevelopSettings& a, const DevelopSettings& b) {
    const auto na = numbers(a), nb = numbers(b);
    std::set<Element> keys;
    for (const auto& [element, value] : na)
        if (nb.at(element) != value) keys.insert(element);
    return keys;
}

// The values the table gives a slider, with the range, divisions and
// default that slider must have.
struct Expected {
    double low, high;
    int divisions;
    double def;
};

std::map<Element, Expected> sliderElements() {
    std::map<Element, Expected> all;
    std::map<std::string, int> positions;  // of grouped fields in their key's array
    for (const DevelopFieldInfo& f : developFields) {
        const std::string key(f.key);
        const int position = f.kind == DevelopFieldKind::grouped ? positions[key]++ : -1;
        if (!f.hasSlider()) continue;
        const Expected own{f.low, f.high, f.divisions(), f.def};
        switch (f.kind) {
        case DevelopFieldKind::real: all[{key, -1}] = own; break;
        case DevelopFieldKind::grouped: all[{key, position}] = own; break;
        case DevelopFieldKind::mixer:
            for (int band = 0; band < int(colorBands.size()); ++band) all[{key, band}] = own;
            break;
        case DevelopFieldKind::wheel:
            for (int i = 0; i < int(gradeWheelComponents.size()); ++i) {
                const GradeWheelComponent& c = gradeWheelComponents[std::size_t(i)];
                all[{key, i}] = {c.low, c.high, c.divisions(), (GradeWheel{}.*c.get)()};
            }
            break;
        case DevelopFieldKind::curve:
        case DevelopFieldKind::text: ADD_FAILURE() << f.name << ": this kind has no slider"; break;
        }
    }
    return all;
}

class SliderFieldTable : public ::testing::Test {
protected:
    void TearDown() override { DevelopPanelState::instance().resetForTesting(); }
};

TEST_F(SliderFieldTable, EverySliderValueOfTheTableIsSetByExactlyOneSlider) {
    const std::map<Element, Expected> expected = sliderElements();
    std::map<Element, std::set<std::string>> setBy;
    const DevelopSettings neutral;
    auto& view = DevelopPanelState::instance();
    for (MixerMode mode : {MixerMode::hue, MixerMode::saturation, MixerMode::luminance}) {
        for (GradeRange range : {GradeRange::shadows, GradeRange::midtones, GradeRange::highlights, GradeRange::global}) {
            view.setMixerMode(mode);
            view.setGradeRange(range);
            for (const Adjustment& a : adjustments()) {
                const std::string key = a.key.toStdString();
                const double moved = a.reset == a.max ? a.min : a.max;
                const DevelopSettings after = a.set(neutral, moved);
                const std::set<Element> elements = changed(neutral, after);
                ASSERT_EQ(elements.size(), 1u) << key << " sets one value of the look";
                const Element& element = *elements.begin();
                setBy[element].insert(key);
                EXPECT_EQ(a.get(after), moved) << key << " shows the value it sets";

                const auto it = expected.find(element);
                ASSERT_NE(it, expected.end()) << key << " sets " << element.first << "[" << element.second
                                              << "], which has no slider in the table";
                EXPECT_EQ(a.min, it->second.low) << key;
                EXPECT_EQ(a.max, it->second.high) << key;
                EXPECT_EQ(a.divisions, it->second.divisions) << key;
                EXPECT_EQ(a.reset, it->second.def) << key;
                EXPECT_EQ(after.withDefaults(a.group), neutral) << key << ": its group's reset sets it back";
            }
        }
    }
    for (const auto& [element, expectation] : expected)
        EXPECT_EQ(setBy[element].size(), 1u) << element.first << "[" << element.second << "]";
}

TEST_F(SliderFieldTable, SlidersOfAGroupFollowTheTableOrder) {
    // The panel lays a group's sliders out in this order; keys are the
    // widgets' names.
    std::map<DevelopGroup, std::vector<std::string>> order;
    for (const Adjustment& a : adjustments()) order[a.group].push_back(a.key.toStdString());
    using V = std::vector<std::string>;
    EXPECT_EQ(order[DevelopGroup::light], (V{"exposure", "contrast", "highlights", "shadows", "whites", "blacks"}));
    EXPECT_EQ(order[DevelopGroup::curve],
              (V{"parametricHighlights", "parametricLights", "parametricDarks", "parametricShadows"}));
    EXPECT_EQ(order[DevelopGroup::mixer], (V{"mixerRed", "mixerOrange", "mixerYellow", "mixerGreen", "mixerAqua",
                                              "mixerBlue", "mixerPurple", "mixerMagenta"}));
    EXPECT_EQ(order[DevelopGroup::grading],
              (V{"gradeHue", "gradeSaturation", "gradeLuminance", "gradeBlending", "gradeBalance"}));
    EXPECT_EQ(order[DevelopGroup::lut], (V{"lutAmount"}));
    EXPECT_EQ(order[DevelopGroup::effects], (V{"vignette", "vignetteMidpoint", "vignetteRoundness", "vignetteFeather",
                                                "grain", "grainSize", "grainRoughness"}));
}

}  // namespace
