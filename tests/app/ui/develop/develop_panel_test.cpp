// The develop panel on a develop controller: every slider changes exactly
// its own field by one step and shows it in its format, every group's reset
// sets back exactly its fields, values are set on the existing widgets in
// place (never written back), the view state is shared and the limited-device
// warning follows the program and the look.
#include "develop_panel_fixture.h"

#include "kit/labels.h"
#include "ui/develop/curve_editor.h"
#include "ui/develop/histogram.h"

#include "../../support/bounded_wait.h"
#include "../../support/shown_tooltip.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <set>

namespace kiravo::testing {
namespace {

using nlohmann::json;

// The JSON keys in which two looks differ.
std::set<std::string> changedKeys(const DevelopSettings& a, const DevelopSettings& b) {
    // Walks the keys of the first look only, and `at` throws if the second lacks one, so this
    // relies on toJson() writing the same keys for both looks.
    const json ja = a.toJson(), jb = b.toJson();
    std::set<std::string> keys;
    for (auto it = ja.begin(); it != ja.end(); ++it)
        if (jb.at(it.key()) != it.value()) keys.insert(it.key());
    return keys;
}

// The object may name just some of the fields; the warning table passes an empty one for the
// neutral look.
DevelopSettings look(const json& object) { return DevelopSettings::fromJson(object); }

// ---- one slider, one field ----

enum class View { plain, mixerSaturation, mixerLuminance, gradeShadows, gradeGlobal, withLut };

// One slider, the field it must write and how it shows a value. A step is the range divided by the
// divisions: exposure has (5 - -5) / 200 = 0.05, sharpenRadius (3 - 0.5) / 25 = 0.1, which takes
// it from 1 to 1.1.
struct SliderCase {
    // Not unique: the mixer's and the grading's sliders write another field in another view, so a
    // key may have several rows.
    const char* key;
    const char* en;
    const char* nl;
    double min, max;
    int divisions;
    double reset;
    const char* field;  // JSON key
    int index;          // element of an array key, or -1
    double stepped;     // the value one key press from the reset value gives
    // Put into the look directly and not through the slider, so it need not lie on a step: 12.5 is
    // one such value.
    double sample;
    const char* display;  // of the sample
    // What has to be chosen or loaded before this slider stands for the row's field.
    View view = View::plain;
};

// Names the row in a failure instead of printing the struct's bytes.
void PrintTo(const SliderCase& c, std::ostream* os) { *os << c.key; }

// Finds which group has to be opened, because the sliders of a closed group are not made yet.
DevelopGroup groupOf(const char* key) { return adjustment(QString::fromLatin1(key)).group; }

class SliderTable : public DevelopPanelFixture, public ::testing::WithParamInterface<SliderCase> {
protected:
    // The view state belongs to the whole run and not to a panel; the fixture resets it before and
    // after each test, so a row's choice does not reach the next one.
    void prepare(const SliderCase& c) {
        auto& view = DevelopPanelState::instance();
        if (c.view == View::mixerSaturation) view.setMixerMode(MixerMode::saturation);
        if (c.view == View::mixerLuminance) view.setMixerMode(MixerMode::luminance);
        if (c.view == View::gradeShadows) view.setGradeRange(GradeRange::shadows);
        if (c.view == View::gradeGlobal) view.setGradeRange(GradeRange::global);
        // The amount's slider stays hidden without a LUT. An id in the look is enough to show it;
        // no file needs to exist for it.
        if (c.view == View::withLut) develop.update(DevelopSettings().withLut(QStringLiteral("00000000000000aa")));
    }
};

TEST_P(SliderTable, ChangesExactlyItsFieldByOneStepAndShowsItsFormat) {
    const SliderCase& c = GetParam();
    prepare(c);
    showPanel();
    open(groupOf(c.key));
    // Null as long as the group is closed, hence the open() before it.
    AdjustmentSlider* s = slider(c.key);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->isVisible());
    EXPECT_EQ(s->labelWidget()->text(), c.en);
    EXPECT_EQ(s->params().min, c.min);
    EXPECT_EQ(s->params().max, c.max);
    EXPECT_EQ(s->params().divisions, c.divisions);
    EXPECT_EQ(s->resetValue(), c.reset);
    EXPECT_EQ(s->value(), c.reset) << "a new look starts at the reset value";

    // Taken after prepare(), so the LUT that a row may have set is on both sides and does not
    // count as a change.
    const DevelopSettings before = develop.settings();
    // One notch of the wheel up, or down where the reset value is already the maximum: lutAmount
    // starts at 100 and must go to 99, since a step up would change nothing.
    stepSlider(s->track(), c.reset != c.max);
    const DevelopSettings after = develop.settings();
    // Comparing the whole set also catches a slider that writes a second field.
    EXPECT_EQ(changedKeys(before, after), std::set<std::string>{c.field});
    const json ja = after.toJson(), jb = before.toJson();
    if (c.index < 0) {
        EXPECT_EQ(ja.at(c.field).get<double>(), c.stepped);
    } else {
        // For a list the key alone says too little: the row's element must have moved and the
        // others must be as they were, so that Aqua does not shift Blue.
        for (int i = 0; i < int(ja.at(c.field).size()); ++i) {
            if (i == c.index)
                EXPECT_EQ(ja.at(c.field).at(i).get<double>(), c.stepped);
            else
                EXPECT_EQ(ja.at(c.field).at(i), jb.at(c.field).at(i)) << "element " << i;
        }
    }

    // Built from the look before the step, so the sample is its only difference and the reset
    // below can be compared with that same look.
    json sample = before.toJson();
    if (c.index < 0)
        sample[c.field] = c.sample;
    else
        sample[c.field][c.index] = c.sample;
    // Set on the controller, so the slider has to follow a change it did not make itself.
    develop.update(look(sample));
    EXPECT_EQ(s->chip()->text(), c.display);
    // Rows whose sample equals the reset value, such as contrast at 0 or gradeBlending at 50,
    // check that the chip then stays inactive; clicking it leaves the look as it is.
    EXPECT_EQ(s->chip()->active(), c.sample != c.reset);
    s->chip()->click();
    EXPECT_EQ(develop.settings(), before) << "the chip resets its field";
}

TEST_P(SliderTable, IsLabelledInDutch) {
    const SliderCase& c = GetParam();
    prepare(c);
    // Set before the panel is made and the group opened, because that is when the labels get their
    // texts. English returns before the assertions, so a failure leaves no Dutch strings behind.
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    showPanel();
    open(groupOf(c.key));
    setCurrentStrings(lookupAppLocalizations(QLocale("en")));
    ASSERT_NE(slider(c.key), nullptr);
    EXPECT_EQ(slider(c.key)->labelWidget()->text(), QString::fromUtf8(c.nl));
}

// The samples also fix the display. Halves round away from zero (12.5 shows +13 and -12.5 shows
// -13), a range that reaches below zero puts a plus before positive values, and one that does not
// shows the bare number. The eight mixer colours run through the hue list in order, 0 to 7; one
// row each for saturation and luminance shows that the same sliders move to the other lists.
const SliderCase kSliders[] = {
    {"exposure", "Exposure", "Belichting", -5, 5, 200, 0, "exposure", -1, 0.05, -1.35, "-1.35 EV"},
    {"contrast", "Contrast", "Contrast", -100, 100, 200, 0, "contrast", -1, 1, 0, "0"},
    {"highlights", "Highlights", "Hooglichten", -100, 100, 200, 0, "highlights", -1, 1, 12.5, "+13"},
    {"shadows", "Shadows", "Schaduwen", -100, 100, 200, 0, "shadows", -1, 1, -12.5, "-13"},
    {"whites", "Whites", "Witte kleuren", -100, 100, 200, 0, "whites", -1, 1, 35, "+35"},
    {"blacks", "Blacks", "Zwarte kleuren", -100, 100, 200, 0, "blacks", -1, 1, -35, "-35"},
    {"temperature", "Temperature", "Temperatuur", -100, 100, 200, 0, "temperature", -1, 1, 40, "+40"},
    {"tint", "Tint", "Tint", -100, 100, 200, 0, "tint", -1, 1, -7, "-7"},
    {"vibrance", "Vibrance", "Levendigheid", -100, 100, 200, 0, "vibrance", -1, 1, 8, "+8"},
    {"saturation", "Saturation", "Verzadiging", -100, 100, 200, 0, "saturation", -1, 1, -100, "-100"},
    {"texture", "Texture", "Textuur", -100, 100, 200, 0, "texture", -1, 1, 9, "+9"},
    {"clarity", "Clarity", "Helderheid", -100, 100, 200, 0, "clarity", -1, 1, 10, "+10"},
    {"dehaze", "Dehaze", "Nevel verwijderen", -100, 100, 200, 0, "dehaze", -1, 1, 11, "+11"},
    {"parametricHighlights", "Highlights", "Hooglichten", -100, 100, 200, 0, "parametric", 0, 1, 20, "+20"},
    {"parametricLights", "Lights", "Lichte tinten", -100, 100, 200, 0, "parametric", 1, 1, 21, "+21"},
    {"parametricDarks", "Darks", "Donkere tinten", -100, 100, 200, 0, "parametric", 2, 1, -22, "-22"},
    {"parametricShadows", "Shadows", "Schaduwen", -100, 100, 200, 0, "parametric", 3, 1, 23, "+23"},
    {"mixerRed", "Red", "Rood", -100, 100, 200, 0, "mixerHue", 0, 1, 5, "+5"},
    {"mixerOrange", "Orange", "Oranje", -100, 100, 200, 0, "mixerHue", 1, 1, 5, "+5"},
    {"mixerYellow", "Yellow", "Geel", -100, 100, 200, 0, "mixerHue", 2, 1, 5, "+5"},
    {"mixerGreen", "Green", "Groen", -100, 100, 200, 0, "mixerHue", 3, 1, 5, "+5"},
    {"mixerAqua", "Aqua", "Aqua", -100, 100, 200, 0, "mixerHue", 4, 1, 5, "+5"},
    {"mixerBlue", "Blue", "Blauw", -100, 100, 200, 0, "mixerHue", 5, 1, 5, "+5"},
    {"mixerPurple", "Purple", "Paars", -100, 100, 200, 0, "mixerHue", 6, 1, 5, "+5"},
    {"mixerMagenta", "Magenta", "Magenta", -100, 100, 200, 0, "mixerHue", 7, 1, 5, "+5"},
    {"mixerAqua", "Aqua", "Aqua", -100, 100, 200, 0, "mixerSaturation", 4, 1, -60, "-60", View::mixerSaturation},
    {"mixerMagenta", "Magenta", "Magenta", -100, 100, 200, 0, "mixerLuminance", 7, 1, 30, "+30", View::mixerLuminance},
    {"gradeHue", "Hue", "Kleurtoon", 0, 360, 360, 0, "gradeMidtones", 0, 1, 12.5, "13°"},
    {"gradeSaturation", "Saturation", "Verzadiging", 0, 100, 100, 0, "gradeShadows", 1, 1, 40, "40", View::gradeShadows},
    {"gradeLuminance", "Luminance", "Luminantie", -100, 100, 200, 0, "gradeGlobal", 2, 1, -20, "-20", View::gradeGlobal},
    {"gradeBlending", "Blending", "Overvloeien", 0, 100, 100, 50, "gradeBlending", -1, 51, 50, "50"},
    {"gradeBalance", "Balance", "Balans", -100, 100, 200, 0, "gradeBalance", -1, 1, -15, "-15"},
    {"lutAmount", "Amount", "Hoeveelheid", 0, 100, 100, 100, "lutAmount", -1, 99, 40, "40", View::withLut},
    {"sharpness", "Sharpening", "Verscherpen", 0, 150, 150, 0, "sharpness", -1, 1, 150, "150"},
    {"sharpenRadius", "Radius", "Straal", 0.5, 3, 25, 1, "sharpenRadius", -1, 1.1, 1, "1.0"},
    {"sharpenMasking", "Masking", "Maskeren", 0, 100, 100, 0, "sharpenMasking", -1, 1, 25, "25"},
    {"noiseReduction", "Noise reduction", "Ruisreductie", 0, 100, 100, 0, "noiseReduction", -1, 1, 30, "30"},
    {"vignette", "Amount", "Hoeveelheid", -100, 100, 200, 0, "vignette", -1, 1, -25, "-25"},
    {"vignetteMidpoint", "Midpoint", "Middelpunt", 0, 100, 100, 50, "vignetteMidpoint", -1, 51, 70, "70"},
    {"vignetteRoundness", "Roundness", "Rondheid", -100, 100, 200, 0, "vignetteRoundness", -1, 1, 15, "+15"},
    {"vignetteFeather", "Feather", "Doezelaar", 0, 100, 100, 50, "vignetteFeather", -1, 51, 20, "20"},
    {"grain", "Amount", "Hoeveelheid", 0, 100, 100, 0, "grain", -1, 1, 12, "12"},
    {"grainSize", "Size", "Grootte", 0, 100, 100, 25, "grainSize", -1, 26, 60, "60"},
    {"grainRoughness", "Roughness", "Ruwheid", 0, 100, 100, 50, "grainRoughness", -1, 51, 80, "80"},
};

// Test names must be unique, so a row in another view adds its field: mixerAqua and
// mixerAquaInmixerSaturation. The LUT row needs no addition because lutAmount occurs once.
INSTANTIATE_TEST_SUITE_P(Sliders, SliderTable, ::testing::ValuesIn(kSliders), [](const auto& info) {
    std::string name = info.param.key;
    if (info.param.view != View::plain && info.param.view != View::withLut) name += "In" + std::string(info.param.field);
    return name;
});

// ---- one group, its fields ----

// Every field away from its default, in range.
const json kEverythingChanged = {
    {"v", 2},
    {"exposure", 1.0},
    {"contrast", 10.0},
    {"highlights", 11.0},
    {"shadows", 12.0},
    {"whites", 13.0},
    {"blacks", 14.0},
    {"temperature", 15.0},
    {"tint", 16.0},
    {"vibrance", 17.0},
    {"saturation", 18.0},
    {"texture", 19.0},
    {"clarity", 20.0},
    {"dehaze", 21.0},
    {"curve", {{0, 0}, {0.5, 0.6}, {1, 1}}},
    {"curveRed", {{0, 0.1}, {1, 1}}},
    {"curveGreen", {{0, 0}, {1, 0.9}}},
    {"curveBlue", {{0, 0}, {0.3, 0.2}, {1, 1}}},
    {"parametric", {1, 2, 3, 4}},
    {"parametricSplits", {20, 45, 70}},
    {"mixerHue", {1, 2, 3, 4, 5, 6, 7, 8}},
    {"mixerSaturation", {-1, -2, -3, -4, -5, -6, -7, -8}},
    {"mixerLuminance", {9, 9, 9, 9, 9, 9, 9, 9}},
    {"gradeShadows", {200, 20, -5}},
    {"gradeMidtones", {30, 10, 5}},
    {"gradeHighlights", {60, 15, 0}},
    {"gradeGlobal", {0, 0, 8}},
    {"gradeBlending", 40.0},
    {"gradeBalance", 5.0},
    {"sharpness", 30.0},
    {"sharpenRadius", 2.0},
    {"sharpenMasking", 10.0},
    {"noiseReduction", 11.0},
    {"vignette", -20.0},
    {"vignetteMidpoint", 40.0},
    {"vignetteRoundness", 10.0},
    {"vignetteFeather", 60.0},
    {"grain", 10.0},
    {"grainSize", 30.0},
    {"grainRoughness", 40.0},
    {"lut", "0123456789abcdef"},
    {"lutName", "Film"},
    {"lutAmount", 70.0},
};

// A group with the complete set of JSON keys its reset may touch; a key too many or too few fails
// the row.
struct GroupCase {
    const char* name;
    DevelopGroup group;
    std::set<std::string> fields;
};

// Prints the row's name, as for the sliders.
void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class GroupResetTable : public DevelopPanelFixture, public ::testing::WithParamInterface<GroupCase> {};

// Resets one group in a look where every field is changed, so a reset that reaches into another
// group shows up as an extra key.
TEST_P(GroupResetTable, ChangesExactlyItsFieldsToTheirDefaults) {
    const GroupCase& c = GetParam();
    const DevelopSettings changed = look(kEverythingChanged);
    // One less than the table because of "v", which is the same on both sides: 43 entries, 42
    // differing fields. An entry that equals its default would make the test blind to that field,
    // and fails here.
    ASSERT_EQ(changedKeys(changed, DevelopSettings()).size(), kEverythingChanged.size() - 1)
        << "the starting look differs from the default in every field";
    develop.update(changed);
    showPanel();
    CollapsibleGroup* group = panel->group(c.group);
    ASSERT_TRUE(group->changed());
    QToolButton* reset = group->header()->resetButton();
    ASSERT_TRUE(reset->isVisible()) << "shown on a closed group too";
    EXPECT_EQ(reset->toolTip(), "Reset " + group->header()->text());
    // The reset works from the header alone; no group is opened for it.
    reset->click();

    const DevelopSettings after = develop.settings();
    // Which fields changed is checked here; that they went to their defaults and not to some other
    // value is checked in the loop below.
    EXPECT_EQ(changedKeys(changed, after), c.fields);
    const json neutral = DevelopSettings().toJson(), ja = after.toJson();
    for (const std::string& key : c.fields) EXPECT_EQ(ja.at(key), neutral.at(key)) << key;
    // With its fields at their defaults the group loses its mark, and the button that has nothing
    // left to reset goes too.
    EXPECT_FALSE(group->changed());
    EXPECT_FALSE(reset->isVisible());
}

// The nine sets do not overlap and add up to the 42 fields (6 + 4 + 3 + 6 + 3 + 6 + 3 + 4 + 7), so
// each field has exactly one group that resets it.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupResetTable,
    ::testing::Values(
        GroupCase{"light", DevelopGroup::light, {"exposure", "contrast", "highlights", "shadows", "whites", "blacks"}},
        GroupCase{"colorLeavesGradingAndMixer", DevelopGroup::color, {"temperature", "tint", "vibrance", "saturation"}},
        GroupCase{"presence", DevelopGroup::presence, {"texture", "clarity", "dehaze"}},
        GroupCase{"curveAlsoRestoresTheSplits",
                  DevelopGroup::curve,
                  {"curve", "curveRed", "curveGreen", "curveBlue", "parametric", "parametricSplits"}},
        GroupCase{"mixer", DevelopGroup::mixer, {"mixerHue", "mixerSaturation", "mixerLuminance"}},
        GroupCase{"grading",
                  DevelopGroup::grading,
                  {"gradeShadows", "gradeMidtones", "gradeHighlights", "gradeGlobal", "gradeBlending", "gradeBalance"}},
        GroupCase{"lutWithItsAmount", DevelopGroup::lut, {"lut", "lutName", "lutAmount"}},
        GroupCase{"detail", DevelopGroup::detail, {"sharpness", "sharpenRadius", "sharpenMasking", "noiseReduction"}},
        GroupCase{"effects",
                  DevelopGroup::effects,
                  {"vignette", "vignetteMidpoint", "vignetteRoundness", "vignetteFeather", "grain", "grainSize",
                   "grainRoughness"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DevelopPanelFixture, AnAmountOtherThan100MarksTheLutGroupWithoutALutAndItsSliderStaysHidden) {
    // An amount without a LUT has no effect to see, yet it is a changed field of the group. As its
    // slider is hidden, the header's reset is the way to get it back.
    develop.update(DevelopSettings().withLutAmount(60));
    showPanel();
    open(DevelopGroup::lut);
    EXPECT_TRUE(panel->group(DevelopGroup::lut)->changed());
    EXPECT_FALSE(slider("lutAmount")->isVisible());
    EXPECT_EQ(panel->lutName()->text(), "No LUT");
    EXPECT_FALSE(panel->lutRemoveButton()->isVisible());
    panel->group(DevelopGroup::lut)->header()->resetButton()->click();
    EXPECT_EQ(develop.settings(), DevelopSettings());
}

TEST_F(DevelopPanelFixture, RemovingTheLutAlsoSetsTheAmountBackTo100) {
    // The look has an id but no name, which is the case where the row falls back on the plain word
    // LUT.
    develop.update(DevelopSettings().withLut(QStringLiteral("0123456789abcdef")).withLutAmount(30));
    showPanel();
    open(DevelopGroup::lut);
    EXPECT_EQ(panel->lutName()->text(), "LUT") << "a LUT without a name";
    ASSERT_TRUE(panel->lutRemoveButton()->isVisible());
    EXPECT_EQ(panel->lutRemoveButton()->toolTip(), "Remove LUT");
    EXPECT_TRUE(slider("lutAmount")->isVisible());
    panel->lutRemoveButton()->click();
    // Equal to a new look as a whole, so the id and the amount of 30 are both gone.
    EXPECT_EQ(develop.settings(), DevelopSettings());
    EXPECT_FALSE(slider("lutAmount")->isVisible());
    EXPECT_FALSE(panel->lutRemoveButton()->isVisible());
}

// A long title was cut at its end after some 20 characters, where titles
// of one series differ ("… Day", "… Night"): it is cut in the middle, and
// the whole title is the tooltip, as text even when it looks like markup.
TEST_F(DevelopPanelFixture, ALongLutTitleIsCutInTheMiddleWithTheWholeTitleAsTooltip) {
    const QString title = QStringLiteral("Kodak Portra 400 <b>Soft</b> Film Emulation, Warm Evening Light — Night");
    develop.update(DevelopSettings().withLut(QStringLiteral("0123456789abcdef")).withLutName(title));
    // The width is given although it is the default one, because it decides whether the title has
    // to be cut.
    showPanel({380, 2600});
    open(DevelopGroup::lut);
    ElidedLabel* name = panel->lutName();
    EXPECT_EQ(name->text(), title);
    // text() keeps the whole title; shownText() is what remains of it at the row's width.
    const QString shown = name->shownText();
    // U+2026 is the ellipsis. A title that fits would pass the checks of its start and end without
    // any cut, so the test stops here in that case.
    ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString() << ": the row is wide enough for it all";
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Kodak"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Night"))) << shown.toStdString();
    EXPECT_EQ(shownToolTip(name->toolTip()), title);

    // The same label is used on, so a name that now fits must lose the ellipsis, and its tooltip
    // must follow.
    develop.update(develop.settings().withLutName(QStringLiteral("Short")));
    EXPECT_EQ(name->shownText(), QStringLiteral("Short"));
    EXPECT_EQ(shownToolTip(name->toolTip()), QStringLiteral("Short"));
    develop.update(develop.settings().withDefaults(DevelopGroup::lut));
    EXPECT_EQ(name->text(), QStringLiteral("No LUT"));
    EXPECT_TRUE(name->toolTip().isEmpty()) << "nothing more to tell";
}

// ---- in place ----

TEST_F(DevelopPanelFixture, NotificationsSetValuesOnTheSameWidgets) {
    // Compares the pointers of all child widgets, in order, before and after a change of every
    // field and its reset. A panel that rebuilt its rows on a change would give other pointers.
    showPanel();
    std::vector<QWidget*> before;
    for (QWidget* w : panel->findChildren<QWidget*>()) before.push_back(w);
    develop.update(look(kEverythingChanged));
    develop.reset();
    std::vector<QWidget*> after;
    for (QWidget* w : panel->findChildren<QWidget*>()) after.push_back(w);
    EXPECT_EQ(before, after) << "no widget was made or deleted";
}

TEST_F(DevelopPanelFixture, DraggingKeepsTheTrackUnderThePointerWhileTheLookFollows) {
    showPanel();
    // The light group is open from the start, so this slider exists without open().
    SliderTrack* track = slider("exposure")->track();
    const QRectF line = track->trackRect();
    const double y = track->height() / 2.0;
    QSignalSpy changes(&develop, &DevelopController::changed);
    // The middle of the track is 0 in the range of -5 to 5, the value it already has, so pressing
    // there changes nothing.
    sendMouse(track, QEvent::MouseButtonPress, {line.center().x(), y}, 10);
    for (int i = 1; i <= 5; ++i) {
        // Each move goes on by a twentieth of the track, 10 EV / 20 = 0.5 EV, so five moves end at
        // 2.5. The time stamps are 16 ms apart.
        sendMouse(track, QEvent::MouseMove, {line.center().x() + i * line.width() / 20, y}, 10 + i * 16);
        EXPECT_TRUE(track->isSliderDown()) << "the drag survives the update of step " << i;
        EXPECT_EQ(panel->slider("exposure")->track(), track);
    }
    // At the point of the last move (5/20 is 1/4), so the release adds no sixth change.
    sendMouse(track, QEvent::MouseButtonRelease, {line.center().x() + line.width() / 4, y}, 200);
    EXPECT_EQ(changes.count(), 5);
    EXPECT_EQ(develop.settings().exposure(), 2.5);
    EXPECT_EQ(slider("exposure")->chip()->text(), "+2.50 EV");
}

TEST_F(DevelopPanelFixture, AnImportedValueOutsideTheRangeIsShownButNeverWrittenBack) {
    // Records do not clamp; a look from elsewhere may hold such values.
    const DevelopSettings imported = DevelopSettings().withExposure(7).withSharpness(180).withGradeMidtones({400, 0, 0});
    develop.update(imported);
    // Made after the update above, so it counts only what the panel itself sends while it is built
    // and opened.
    QSignalSpy changes(&develop, &DevelopController::changed);
    showPanel();
    for (DevelopGroup g : developGroups) open(g);
    // Switching the range away and back sets the hue of 400 on its slider once more, another
    // moment at which a clamped value could be written to the look.
    DevelopPanelState::instance().setGradeRange(GradeRange::shadows);
    DevelopPanelState::instance().setGradeRange(GradeRange::midtones);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(develop.settings(), imported);
    EXPECT_EQ(slider("exposure")->chip()->text(), "+7.00 EV");
    // The track counts divisions, so 200 is its right end, +5 EV. The handle stops there while the
    // chip goes on showing the real 7.
    EXPECT_EQ(slider("exposure")->track()->value(), 200);
    EXPECT_EQ(slider("sharpness")->chip()->text(), "180");
    EXPECT_EQ(slider("gradeHue")->chip()->text(), "400°");
}

// A switch to the Develop tab makes the panel anew, so a closed group is
// only its header until it opens; then its controls show the look, and Tab
// reaches them right after the group's header, not after the whole panel.
TEST_F(DevelopPanelFixture, AClosedGroupIsFilledWhenItOpensWithTheLookAndInTabOrder) {
    // The last of the eight hues is Magenta; the LUT is there so that the amount's slider has to
    // be visible as soon as its group is opened.
    develop.update(DevelopSettings().withMixerHue({0, 0, 0, 0, 0, 0, 0, 30}).withLut(QStringLiteral("00000000000000aa")));
    showPanel();
    CollapsibleGroup* mixer = panel->group(DevelopGroup::mixer);
    // Isn't built means that the controls do not exist at all, so asking the panel for them gives
    // null, not a hidden widget.
    EXPECT_FALSE(mixer->isBuilt());
    EXPECT_EQ(slider("mixerMagenta"), nullptr);
    EXPECT_EQ(panel->mixerChoices(), nullptr);
    EXPECT_EQ(panel->lutLoadButton(), nullptr);
    EXPECT_TRUE(mixer->changed()) << "a closed group still marks its changes";
    develop.update(develop.settings().withExposure(0.5));  // a change while closed reaches nothing unmade

    open(DevelopGroup::mixer);
    open(DevelopGroup::lut);
    ASSERT_TRUE(mixer->isBuilt());
    ASSERT_NE(slider("mixerMagenta"), nullptr);
    // The value was in the look before the slider existed, so it has to be read when the group is
    // built and not just on a change.
    EXPECT_EQ(slider("mixerMagenta")->value(), 30);
    EXPECT_EQ(panel->mixerChoices()->selected(), int(MixerMode::hue));
    ASSERT_NE(panel->lutLoadButton(), nullptr);
    EXPECT_TRUE(slider("lutAmount")->isVisible()) << "the look has a LUT";

    // Tab from the mixer's header: every slider of the mixer comes before the
    // next group's header.
    QApplication::setActiveWindow(host.get());
    mixer->header()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == mixer->header(); }, 2000));
    std::set<QWidget*> reached;
    QWidget* next = panel->group(DevelopGroup::grading)->header();
    // Stops at the next group's header, or after 40 presses if the order never leads there; the
    // check after the loop then fails.
    for (int i = 0; i < 40 && QApplication::focusWidget() != next; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    EXPECT_EQ(QApplication::focusWidget(), next);
    // The controls were made after the headers of the later groups. Without an order set for them,
    // Tab would come to them behind those headers.
    for (const char* key : {"mixerRed", "mixerOrange", "mixerBlue", "mixerMagenta"})
        EXPECT_TRUE(reached.count(slider(key)->track())) << key << " is not reached by Tab before the next group";
}

TEST_F(DevelopPanelFixture, TheViewIsSharedByEveryPanelOfTheRunAndChangesNoSettings) {
    EXPECT_TRUE(DevelopPanelState::instance().isOpen(DevelopGroup::light));
    EXPECT_EQ(DevelopPanelState::instance().curve(), CurveChannel::rgb);
    EXPECT_EQ(DevelopPanelState::instance().mixerMode(), MixerMode::hue);
    EXPECT_EQ(DevelopPanelState::instance().gradeRange(), GradeRange::midtones);
    showPanel();
    // Shares the controller and the photo with the first panel but has no window; it is there to
    // follow the view.
    DevelopControls second(develop, photo);
    QSignalSpy changes(&develop, &DevelopController::changed);
    for (DevelopGroup g : developGroups) EXPECT_EQ(panel->group(g)->isOpen(), g == DevelopGroup::light);

    // Clicks the real headers, so the state is changed the way a user does it and not by calling
    // the state object.
    QTest::mouseClick(panel->group(DevelopGroup::effects)->header(), Qt::LeftButton);
    QTest::mouseClick(panel->group(DevelopGroup::mixer)->header(), Qt::LeftButton);
    ASSERT_NE(panel->mixerChoices(), nullptr);
    // The third choice is luminance. The null check after it also proves that the second panel
    // built its mixer without being clicked.
    panel->mixerChoices()->chip(2)->click();
    ASSERT_NE(second.mixerChoices(), nullptr) << "the other panel opened the mixer too";
    EXPECT_TRUE(second.group(DevelopGroup::effects)->isOpen());
    EXPECT_EQ(second.mixerChoices()->selected(), 2);
    // Made after the clicks, so it can know of them only from the shared state.
    DevelopControls reopened(develop, photo);
    EXPECT_TRUE(reopened.group(DevelopGroup::effects)->isOpen()) << "a sheet opened later shows it too";
    EXPECT_EQ(changes.count(), 0);

    // The mixer shows the luminance list now.
    develop.update(DevelopSettings().withMixerLuminance({0, 0, 0, 0, 0, 0, 0, 44}));
    // Element 7 of the luminance list. The hue list is still at zeros, so 44 can only come from
    // the chosen list.
    EXPECT_EQ(second.slider(QStringLiteral("mixerMagenta"))->value(), 44);
}

// ---- the tone curve ----

TEST_F(DevelopPanelFixture, CurveEditorEditsTheChosenChannelOnlyInItsColour) {
    // A master curve that is not the identity, so that the editor's points tell which channel it
    // shows.
    develop.update(DevelopSettings().withCurve(ToneCurve::normalize({{0, 0.1}, {1, 1}})));
    showPanel();
    open(DevelopGroup::curve);
    CurveEditor* editor = panel->curveEditor();
    ASSERT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->points(), develop.settings().curve()) << "RGB shows the master curve";
    EXPECT_EQ(panel->curveChoices()->selected(), 0);

    // Choices run RGB, red, green, blue, so 1 is red. Choosing a channel changes the view and
    // leaves the look alone.
    panel->curveChoices()->chip(1)->click();
    EXPECT_EQ(DevelopPanelState::instance().curve(), CurveChannel::red);
    EXPECT_EQ(editor->points(), ToneCurve::identity()) << "the red curve";
    EXPECT_FALSE(panel->curveChoices()->chip(0)->isChecked());
    EXPECT_TRUE(panel->curveChoices()->chip(1)->isChecked());

    const DevelopSettings before = develop.settings();
    const QRectF square = editor->square();
    // The centre of the square lies on the identity line, at 0.5 in both directions.
    const QPoint centre = (square.topLeft() + QPointF(square.width() / 2, square.height() / 2)).toPoint();
    QTest::mousePress(editor, Qt::LeftButton, Qt::NoModifier, centre);
    // Screen coordinates grow downwards, so subtracting a fifth of the height lifts the point from
    // 0.5 to about 0.7. The check below asks for more than 0.6, which leaves room for rounding to
    // whole pixels.
    QTest::mouseMove(editor, centre - QPoint(0, int(square.height() / 5)));
    QTest::mouseRelease(editor, Qt::LeftButton, Qt::NoModifier, centre - QPoint(0, int(square.height() / 5)));
    EXPECT_EQ(changedKeys(before, develop.settings()), std::set<std::string>{"curveRed"});
    // The two end points and the new one between them, which is therefore at index 1.
    ASSERT_EQ(develop.settings().curveRed().size(), 3u) << "a point was added where the pointer went down";
    EXPECT_GT(develop.settings().curveRed()[1].y, 0.6);
    EXPECT_EQ(editor->points(), develop.settings().curveRed());
    EXPECT_TRUE(panel->group(DevelopGroup::curve)->changed());
}

TEST_F(DevelopPanelFixture, HistogramOfTheSelectedPhotoIsDrawnBehindTheCurveWhileTheGroupIsOpen) {
    QTemporaryDir dir;
    QImage grey(64, 48, QImage::Format_RGB32);
    // One flat grey puts every pixel at level 128, so the expected histogram is known without
    // computing it.
    grey.fill(QColor(128, 128, 128));
    const QString path = dir.filePath(QStringLiteral("grey.png"));
    ASSERT_TRUE(grey.save(path));
    // Selected before the panel exists, so opening the group has to pick up the photo that is
    // already there.
    photo.setValue(path);
    showPanel();
    EXPECT_EQ(panel->curveHistogram(), nullptr) << "nothing is computed for a closed group";
    open(DevelopGroup::curve);
    ASSERT_NE(panel->curveHistogram(), nullptr);
    CurveEditor* editor = panel->curveEditor();
    // The histogram comes some time after the group opens, so the test lets events run until the
    // editor has it.
    ASSERT_TRUE(spinUntil([&] { return !editor->histogram().empty(); }, std::chrono::seconds(10)));
    ASSERT_EQ(editor->histogram().size(), 256u);
    // The fullest level is scaled to 1. As all pixels share level 128, that one is 1 and level 0
    // is empty.
    EXPECT_EQ(editor->histogram()[128], 1);
    EXPECT_EQ(editor->histogram()[0], 0);
    // The fourth choice is blue; the editor must now hold the photo's blue levels.
    panel->curveChoices()->chip(3)->click();
    EXPECT_EQ(std::vector<double>(editor->histogram()), std::vector<double>(panel->curveHistogram()->histogram()->blue().begin(),
                                                                           panel->curveHistogram()->histogram()->blue().end()));
    QTest::mouseClick(panel->group(DevelopGroup::curve)->header(), Qt::LeftButton);
    // Closing the group gives up the histogram, so a closed group holds none, just as before it
    // was first opened.
    EXPECT_EQ(panel->curveHistogram(), nullptr);
}

// ---- the limited-device warning ----

struct WarningCase {
    const char* name;
    bool programAvailable;
    // Names just the fields that matter to the row.
    json look;
    bool shown;
};

// Prints the row's name in place of the struct's contents.
void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class WarningTable : public DevelopPanelFixture, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(WarningTable, ShowsOnlyWhenTheMatrixCannotShowTheLook) {
    // Replaces the fixture's answer, which is yes, before the panel is made; TearDown clears it
    // again.
    setDevelopProgramProbe([available = GetParam().programAvailable] { return available; });
    showPanel();
    // Set once the panel is up, so the warning has to follow a change of the look and not just the
    // one it started with.
    develop.update(look(GetParam().look));
    EXPECT_EQ(panel->warning()->isVisible(), GetParam().shown);
    // The text is there even while the warning is hidden, so it is checked for every row.
    EXPECT_EQ(panel->warning()->text(),
              "This device can only show exposure, contrast, white balance, saturation and a dark vignette; the other "
              "adjustments are not shown.");
}

// Without the program the sign of the vignette decides: -30 darkens and can be shown, 10 brightens
// and brings the warning. A moved split warns even though no parametric value is set. With the
// program there, clarity and a curve together bring no warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, WarningTable,
    ::testing::Values(
        WarningCase{"neutralLook", false, json::object(), false},
        WarningCase{"matrixAdjustmentsOnly", false,
                    {{"v", 2}, {"exposure", 1}, {"contrast", 20}, {"temperature", 30}, {"tint", -5}, {"saturation", -40}, {"vignette", -30}},
                    false},
        WarningCase{"clarityNeedsTheProgram", false, {{"clarity", 10}}, true},
        WarningCase{"aBrightVignetteNeedsTheProgram", false, {{"v", 2}, {"vignette", 10}}, true},
        WarningCase{"aSplitAloneNeedsTheProgram", false, {{"parametricSplits", {25, 50, 80}}}, true},
        WarningCase{"programAvailable", true, {{"clarity", 10}, {"curve", {{0, 0.2}, {1, 1}}}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiravo::testing
