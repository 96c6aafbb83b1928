// The browser's item list without widgets: which sections show, in which
// order and open or closed, what a search finds and what the notes say, in
// English and Dutch. Each case writes the list as lines:
//   "[+] Title (n)"  an open section with n presets, "[-]" a closed one
//   "  Name"         a preset row, "  Name / label" with its group label
//   "~ text"         a note
#include "ui/presets/preset_items.h"

#include "l10n/app_localizations.h"

#include "../../support/qt_print.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The starting point for the looks below, and the settings given to presets in the tests where
// just their names matter.
const DevelopSettings neutral;

// Gives each number its own exposure, for example 0.3 for look(3), so that presets built with
// different numbers never share a look.
DevelopSettings look(int n) { return neutral.withExposure(n * 0.1); }

// Searches by the stored English name, whatever language a test uses. A misspelt name throws, so
// it shows up as an error in the test itself.
const DevelopPreset& standard(const char* name) {
    for (const auto& p : DevelopController::standardPresets())
        if (p.name() == name) return p;
    throw std::out_of_range(name);
}

// Turns the list into text by trying the item kinds in turn. An open Travel section with three
// presets becomes "[+] Travel (3)", and its rows follow as separate items, so a closed section is
// recognised by having no rows after it.
QStringList lines(const AppLocalizations& s, const std::vector<PresetListItem>& items) {
    QStringList out;
    for (const PresetListItem& item : items) {
        if (const auto* section = std::get_if<PresetSectionItem>(&item)) {
            // The count comes from the section itself and not from the rows that follow, so closed
            // sections show it too.
            out << QStringLiteral("[%1] %2 (%3)")
                       .arg(QChar(section->open ? u'+' : u'-'))
                       .arg(section->title)
                       .arg(section->presets.size());
        } else if (const auto* row = std::get_if<PresetRowItem>(&item)) {
            // The flag tells presetName whether to translate: a standard "Vivid" reads "Levendig"
            // in Dutch, while a user preset keeps its own name.
            QString line = QStringLiteral("  ") + presetName(s, row->preset.name(), row->preset.isStandard());
            const QString label = presetGroupLabel(s, row->preset);
            // Both conditions are needed. Rows under a section heading do not ask for the label,
            // and a search hit without a group, such as Zebra, has none to show.
            if (row->showGroup && !label.isEmpty()) line += QStringLiteral(" / ") + label;
            out << line;
        } else {
            // What is left must be a note. If a fourth kind of item were added, std::get would
            // throw here instead of printing it wrongly.
            out << QStringLiteral("~ ") + std::get<PresetNoteItem>(item).text;
        }
    }
    return out;
}

// A controller in a known state: user presets (each with its own look),
// favourites, presets applied oldest first (the last one is current),
// standard presets hidden or not.
struct State {
    // The members have defaults so that a case can name just the ones it cares about, as in
    // {.hideStandard = true}.
    std::vector<DevelopPreset> user = {};
    std::vector<const char*> favorites = {};
    std::vector<const char*> applied = {};
    bool hideStandard = false;
};

// Builds the state in a fixed order: user presets first, then the marks that refer to them, and
// the hiding of standard presets last.
std::unique_ptr<DevelopController> controllerFor(const State& state) {
    auto develop = std::make_unique<DevelopController>();
    develop->addAll(state.user);
    // A snapshot of standard and user presets together, taken after the user presets are added so
    // that both kinds can be looked up by name. Standard presets come first and would win if a
    // name occurred twice.
    const std::vector<DevelopPreset> all = [&] {
        std::vector<DevelopPreset> list = DevelopController::standardPresets();
        for (const DevelopPreset& p : develop->userPresets()) list.push_back(p);
        return list;
    }();
    auto find = [&](const char* name) {
        for (const DevelopPreset& p : all)
            if (p.name() == QString::fromUtf8(name)) return p;
        // A name that is misspelt in the table stops the case instead of quietly leaving out a
        // favourite or an applied preset.
        throw std::out_of_range(name);
    };
    for (const char* name : state.favorites) develop->setFavorite({find(name)}, true);
    // Applied in the order given, so {"Cool", "Studio"} leaves Studio current and first under
    // recently used.
    for (const char* name : state.applied) develop->apply(find(name));
    develop->setHideStandard(state.hideStandard);
    return develop;
}

// Stored out of alphabetical order, with mixed case in the names and in "Travel" and "travel". The
// three travel presets must form one section, stored as Beach, alley, Night but listed as alley,
// Beach, Night.
std::vector<DevelopPreset> travelStudio() {
    return {{"Beach", look(1), "Travel"},      {"Studio", look(2), "Portrait"}, {"alley", look(3), "travel"},
            {"Zebra", look(4)},                {"apple", look(5)},              {"Night", look(6), "Travel"}};
}

struct ItemsCase {
    const char* name;
    bool dutch;
    State state;
    // The raw text as typed. Trimming and splitting into words are part of what is tested.
    QString search;
    bool manage;
    // Sections opened or closed by hand, by section key. A section without an entry keeps its
    // default state.
    SectionOpenFlags flags;
    // The lines that lines() should produce, in order.
    QStringList expected;
};

void PrintTo(const ItemsCase& c, std::ostream* os) { *os << c.name; }

class PresetItems : public ::testing::TestWithParam<ItemsCase> {};

TEST_P(PresetItems, ListsWhatTheBrowserShows) {
    const ItemsCase& c = GetParam();
    const Strings strings = c.dutch ? Strings(std::make_shared<AppLocalizationsNl>())
                                    : Strings(std::make_shared<AppLocalizationsEn>());
    auto develop = controllerFor(c.state);
    // The flags are passed by address. They belong to the test parameter, which outlives this
    // call.
    const auto items = buildPresetItems(*strings, *develop, {c.search, c.manage, &c.flags});
    // Joined, so a failure prints the two lists with their difference.
    EXPECT_EQ(lines(*strings, items).join(u'\n').toStdString(), c.expected.join(u'\n').toStdString());
}

// The standard presets keep this fixed order and are not sorted by name. The Dutch list below has
// the same order, so the two match position by position.
const QStringList sixStandard{"  As Shot", "  Vivid", "  Warm", "  Cool", "  Black & White", "  Matte"};
const QStringList sixStandardNl{"  Zoals opgenomen", "  Levendig", "  Warm", "  Koel", "  Zwart-wit", "  Mat"};

// Sections run from favourites and recent through standard and the groups to the ungrouped
// presets. Up to three groups are all open; with four, just the group of the current preset is, so
// applying B opens "two" and closes Four, One and Three. The ungrouped section stays open by
// default. It is called "My presets" when there are no groups and "No group" otherwise. Toggle
// keys use the lower-cased group name, as in "group:one".
INSTANTIATE_TEST_SUITE_P(
    Sections, PresetItems,
    ::testing::Values(
        ItemsCase{"OnlyStandardPresets", false, {}, "", false, {}, QStringList{"[+] Standard (6)"} + sixStandard},
        ItemsCase{"OnlyStandardPresetsDutch", true, {}, "", false, {}, QStringList{"[+] Standaard (6)"} + sixStandardNl},
        ItemsCase{"NothingListedGivesTheEmptyNote", false, {.hideStandard = true}, "", false, {},
                  {"~ No presets yet. Save or import one."}},
        ItemsCase{"NothingListedGivesTheEmptyNoteDutch", true, {.hideStandard = true}, "", false, {},
                  {"~ Nog geen voorinstellingen. Sla er een op of importeer er een."}},
        ItemsCase{"HiddenStandardFavouriteIsNotListedAnywhere",
                  false,
                  {.user = {{"Mine", look(1)}}, .favorites = {"Vivid", "Mine"}, .applied = {"Vivid"}, .hideStandard = true},
                  "",
                  false,
                  {},
                  {"[+] Favorites (1)", "  Mine", "[+] My presets (1)", "  Mine"}},
        ItemsCase{"FavouritesRecentStandardGroupsThenUngroupedSortedByName",
                  false,
                  {.user = travelStudio(), .favorites = {"Night", "Warm"}, .applied = {"Cool", "Studio"}},
                  "",
                  false,
                  {},
                  QStringList{"[+] Favorites (2)", "  Warm", "  Night", "[+] Recently used (2)", "  Studio", "  Cool",
                              "[+] Standard (6)"} +
                      sixStandard +
                      QStringList{"[+] Portrait (1)", "  Studio", "[+] Travel (3)", "  alley", "  Beach", "  Night",
                                  "[+] No group (2)", "  apple", "  Zebra"}},
        ItemsCase{"DutchTitlesAndTranslatedStandardNames",
                  true,
                  {.user = {{"Eigen", look(1), "Reizen"}, {"Los", look(2)}}, .favorites = {"Black & White"}, .applied = {"Matte"}},
                  "",
                  false,
                  {},
                  QStringList{"[+] Favorieten (1)", "  Zwart-wit", "[+] Recent gebruikt (1)", "  Mat", "[+] Standaard (6)"} +
                      sixStandardNl + QStringList{"[+] Reizen (1)", "  Eigen", "[+] Zonder groep (1)", "  Los"}},
        ItemsCase{"UngroupedAloneIsMyPresetsInDutch", true, {.user = {{"Los", look(2)}}, .hideStandard = true}, "", false,
                  {}, {"[+] Mijn voorinstellingen (1)", "  Los"}},
        ItemsCase{"ManageModeLeavesOutFavouritesAndRecent",
                  false,
                  {.user = {{"Mine", look(1)}}, .favorites = {"Mine"}, .applied = {"Mine"}, .hideStandard = true},
                  "",
                  true,
                  {},
                  {"[+] My presets (1)", "  Mine"}},
        ItemsCase{"MoreThanThreeGroupsOpenOnlyTheActiveOnesGroup",
                  false,
                  {.user = {{"A", look(1), "One"}, {"B", look(2), "two"}, {"C", look(3), "Three"}, {"D", look(4), "Four"},
                            {"E", look(5)}},
                   .applied = {"B"},
                   .hideStandard = true},
                  "",
                  false,
                  {},
                  {"[+] Recently used (1)", "  B", "[-] Four (1)", "[-] One (1)", "[-] Three (1)", "[+] two (1)", "  B",
                   "[+] No group (1)", "  E"}},
        ItemsCase{"MoreThanThreeGroupsWithAStandardLookOpenNone",
                  false,
                  {.user = {{"A", look(1), "One"}, {"B", look(2), "Two"}, {"C", look(3), "Three"}, {"D", look(4), "Four"}},
                   .hideStandard = true},
                  "",
                  true,
                  {},
                  {"[-] Four (1)", "[-] One (1)", "[-] Three (1)", "[-] Two (1)"}},
        ItemsCase{"HandToggledSectionsOverrideTheirDefault",
                  false,
                  {.user = {{"A", look(1), "One"}, {"B", look(2), "Two"}, {"C", look(3), "Three"}, {"D", look(4), "Four"},
                            {"E", look(5)}}},
                  "",
                  true,
                  {{"group:one", true}, {"standard", false}, {"mine", false}},
                  {"[-] Standard (6)", "[-] Four (1)", "[+] One (1)", "  A", "[-] Three (1)", "[-] Two (1)",
                   "[-] No group (1)"}}));

// A search replaces the sections with a count and a flat list in stored order, standard presets
// first. All words must be found, in the name or the group label and in any order, so "portrait
// STUDIO" finds Studio in Portrait. "E" finds Night through its group Travel alone. In Dutch,
// standard presets are found by their translated and their stored names.
INSTANTIATE_TEST_SUITE_P(
    Search, PresetItems,
    ::testing::Values(
        ItemsCase{"DutchWordFindsTheTranslatedStandardName", true, {}, "zwart", false, {},
                  {"~ 1 voorinstelling", "  Zwart-wit / Standaard"}},
        ItemsCase{"EnglishStoredNameFindsAStandardPresetInDutch", true, {}, "vivid", false, {},
                  {"~ 1 voorinstelling", "  Levendig / Standaard"}},
        ItemsCase{"TwoWordsMatchNameAndGroup", false, {.user = travelStudio()}, "  portrait   STUDIO ", false, {},
                  {"~ 1 preset", "  Studio / Portrait"}},
        ItemsCase{"GroupLabelFindsEveryStandardPreset", false, {.user = travelStudio()}, "standard", false, {},
                  QStringList{"~ 6 presets", "  As Shot / Standard", "  Vivid / Standard", "  Warm / Standard",
                              "  Cool / Standard", "  Black & White / Standard", "  Matte / Standard"}},
        ItemsCase{"DutchGroupLabelFindsEveryStandardPreset", true, {}, "standaard", false, {},
                  QStringList{"~ 6 voorinstellingen", "  Zoals opgenomen / Standaard", "  Levendig / Standaard",
                              "  Warm / Standaard", "  Koel / Standaard", "  Zwart-wit / Standaard", "  Mat / Standaard"}},
        ItemsCase{"HitsKeepTheListOrderStandardFirstThenStoredOrder", false, {.user = travelStudio()}, "E", true, {},
                  {"~ 7 presets", "  Black & White / Standard", "  Matte / Standard", "  Beach / Travel",
                   "  alley / travel", "  Zebra", "  apple", "  Night / Travel"}},
        ItemsCase{"HiddenStandardPresetsAreNotFound", false, {.user = travelStudio(), .hideStandard = true}, "standard",
                  false, {}, {"~ No presets match “standard”"}},
        ItemsCase{"NoHitsQuoteTheTextAsTypedTrimmed", false, {}, "  Nothing Here ", false, {},
                  {"~ No presets match “Nothing Here”"}},
        ItemsCase{"NoHitsInDutch", true, {}, "Niets", false, {}, {"~ Geen voorinstellingen voor “Niets”"}},
        ItemsCase{"OnlySpacesIsNoSearch", false, {}, " \t ", false, {}, QStringList{"[+] Standard (6)"} + sixStandard}));

// A lower-casing that followed the language would turn the I of VIVID into
// a dotless i on a Turkish desktop and find nothing.
TEST(PresetSearch, LowerCasingIgnoresTheDesktopLanguage) {
    // The default locale belongs to the whole process, so it is kept here and put back at the end
    // for the tests that follow.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    AppLocalizationsEn s;
    // The query is trimmed as well as lower-cased, so the spaces around VIVID disappear.
    EXPECT_EQ(presetQuery(QStringLiteral(" VIVID ")), "vivid");
    EXPECT_TRUE(presetMatches(s, standard("Vivid"), presetQuery(QStringLiteral("VIVID"))));
    // The dotted capital İ has no single-letter lower case outside Turkish rules. The match works
    // as long as the name and the query are lower-cased the same way.
    EXPECT_TRUE(presetMatches(s, DevelopPreset("İstanbul", neutral), presetQuery(QStringLiteral("İSTANBUL"))));
    // The checks above are EXPECTs, which do not leave the test, so the locale is restored even
    // after one of them fails.
    QLocale::setDefault(previous);
}

// Case is ignored before codes are compared: by raw code Zulu would come before alpha. Échelle and
// éclair then share their first two letters, and h comes before l.
TEST(PresetSectionOrder, NamesSortByCharacterCodeNotByLanguage) {
    std::vector<DevelopPreset> names{{"éclair", neutral}, {"Zulu", neutral}, {"alpha", neutral}, {"Échelle", neutral}};
    std::sort(names.begin(), names.end(), presetNameLess);
    QStringList order;
    for (const auto& p : names) order << p.name();
    // é (U+00E9) sorts after z by code; a collating sort would put it near e.
    EXPECT_EQ(order, (QStringList{"alpha", "Zulu", "Échelle", "éclair"}));
}

}  // namespace
