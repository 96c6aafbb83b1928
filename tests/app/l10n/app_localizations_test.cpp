/*
 * Checks which words the English and Dutch texts give for camera terms, photo formats, preset
 * names and counts, and which language a locale leads to. Most tests build the two language
 * objects themselves and pass them to free functions, while the lookup test starts from a QLocale.
 * Text without a translation must come back unchanged, so the tables mix known and unknown input.
 */
#include "l10n/app_localizations.h"
#include "state/photo_format.h"

#include <gtest/gtest.h>

namespace {

struct TermCase {
    const char* term;
    const char* dutch;
};

// A number after a known word is carried over, so "Mode 12" gives "Stand 12", while "Custom A" has
// no number and stays whole. The bare word differs: "Custom" is translated, "Mode" is not.
TEST(CameraTerm, TranslatesKnownTermsAndPassesTheRestThrough) {
    AppLocalizationsEn en;
    AppLocalizationsNl nl;
    const TermCase cases[] = {
        {"Custom 3", "Eigen 3"},
        {"Custom", "Eigen"},
        {"Custom A", "Custom A"},
        {"Mode 12", "Stand 12"},
        {"Mode", "Mode"},
        {"custom 3", "custom 3"},  // matching is case-sensitive
        {"1/125", "1/125"},
        {"f/5.6", "f/5.6"},
        {"ISO 400", "ISO 400"},
        {"One-push auto", "Auto met één druk"},
        {"Fluorescent (day white)", "TL-licht (daglichtwit)"},
        {"Scene", "Scène"},
        {"Hot", "Te warm"},
        {"Simulated Canon EOS", "Gesimuleerde Canon EOS"},
        {"Simulated PTP camera", "Gesimuleerde PTP-camera"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        QString term = QString::fromUtf8(c.term);
        EXPECT_EQ(cameraTerm(nl, term), QString::fromUtf8(c.dutch));
        // English hands back every term as it came, so the table needs no English column.
        EXPECT_EQ(cameraTerm(en, term), term);
    }
}

TEST(Labels, FormatAndPresetNamesInBothLanguages) {
    AppLocalizationsEn en;
    AppLocalizationsNl nl;
    EXPECT_EQ(photoFormatLabel(en, PhotoFormat::both), "Both");
    EXPECT_EQ(photoFormatLabel(nl, PhotoFormat::both), "Beide");
    EXPECT_EQ(photoFormatLabel(nl, PhotoFormat::raw), "RAW");
    EXPECT_EQ(photoFormatLabel(nl, PhotoFormat::jpeg), "JPEG");
    // The last argument decides whether the name may be translated at all; a name with no
    // translation, such as "Sunset", passes through even when it is true.
    EXPECT_EQ(presetName(nl, "Black & White", true), "Zwart-wit");
    EXPECT_EQ(presetName(nl, "As Shot", true), "Zoals opgenomen");
    EXPECT_EQ(presetName(nl, "Black & White", false), "Black & White");  // a user's own preset keeps its name
    EXPECT_EQ(presetName(nl, "Sunset", true), "Sunset");
    EXPECT_EQ(presetName(en, "Matte", true), "Matte");
}

TEST(Lookup, SupportsOnlyEnglishAndDutch) {
    // The region plays no part: en_GB and nl_BE are served by their language alone.
    EXPECT_FALSE(lookupAppLocalizations(QLocale("en_GB"))->isDutch());
    EXPECT_TRUE(lookupAppLocalizations(QLocale("nl_BE"))->isDutch());
    EXPECT_EQ(lookupAppLocalizations(QLocale("nl"))->localeName(), "nl");
    // An unsupported language throws and does not fall back to English, so a caller has to choose
    // a supported locale first.
    EXPECT_THROW(lookupAppLocalizations(QLocale("de")), std::invalid_argument);
}

TEST(Plural, SingularForExactlyOne) {
    AppLocalizationsEn en;
    // The two texts differ only in their last letter, so a wrong choice shows. Zero takes the
    // plural form.
    EXPECT_EQ(en.plural(1, "Deleted 1 photo", "Deleted 1 photos"), "Deleted 1 photo");
    EXPECT_EQ(en.plural(0, "x", "y"), "y");
    EXPECT_EQ(en.plural(2, "x", "y"), "y");
}

}  // namespace
