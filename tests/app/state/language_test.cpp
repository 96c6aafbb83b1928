/*
 * Checks how the interface language is picked from the system's preferences, stored, and read back
 * at init. The strings in use are shared by the whole process, so the tests that switch them to
 * Dutch end by setting English again.
 */
#include "state/language.h"

#include "base/async.h"
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// German is passed over, so de-DE, nl-NL gives Dutch; English is the fallback when nothing matches
// or the list is empty.
TEST(LanguageController, SystemLocaleTakesTheFirstSupportedPreference) {
    EXPECT_EQ(LanguageController::localeFromPreferred({"de-DE", "nl-NL"}).language(), QLocale::Dutch);
    EXPECT_EQ(LanguageController::localeFromPreferred({"de-DE"}).language(), QLocale::English);
    EXPECT_EQ(LanguageController::localeFromPreferred({}).language(), QLocale::English);
    EXPECT_EQ(LanguageController::localeFromPreferred({"en-US", "nl"}).language(), QLocale::English);
}

TEST(LanguageController, ChoosingStoresOrRemovesThePreference) {
    MemoryPreferenceStore prefs;
    LanguageController language(prefs);
    async::waitFor(language.init());
    QSignalSpy changed(&language, &LanguageController::changed);

    async::waitFor(language.setLanguage(QStringLiteral("nl")));
    EXPECT_EQ(prefs.string("language"), "nl");
    EXPECT_TRUE(currentStrings().isDutch());
    EXPECT_EQ(changed.count(), 1);

    async::waitFor(language.setLanguage(std::nullopt));
    EXPECT_FALSE(prefs.value("language").has_value());
    EXPECT_EQ(language.language(), std::nullopt);
    EXPECT_EQ(changed.count(), 2);
    // With no choice stored the strings need not be English, so English is chosen outright for the
    // tests that follow.
    async::waitFor(language.setLanguage(QStringLiteral("en")));
}

TEST(LanguageController, InitIgnoresAnUnknownStoredLanguage) {
    MemoryPreferenceStore prefs;
    // Stored before init, which must treat it as no choice made.
    prefs.setValue("language", "de");
    LanguageController language(prefs);
    async::waitFor(language.init());
    EXPECT_EQ(language.language(), std::nullopt);

    prefs.setValue("language", "nl");
    LanguageController dutch(prefs);
    async::waitFor(dutch.init());
    EXPECT_EQ(dutch.language(), "nl");
    EXPECT_TRUE(currentStrings().isDutch());
    setCurrentStrings(lookupAppLocalizations(QLocale("en")));
}

}  // namespace
