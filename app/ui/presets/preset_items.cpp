/*
 * Builds the values the preset browser lists, either as search hits or as collapsible sections.
 * buildPresetItems decides: a query left non-empty by presetQuery goes through foundPresets, and
 * everything else goes through ItemList, which skips empty sections and adds rows under open ones.
 * The caller's flags say whether a section is open, with sectionOpenByDefault as the fallback.
 * Queries, section keys and group lookups work on lower-cased text, so a change to the case
 * mapping in one place has to be made in the others too.
 */
#include "ui/presets/preset_items.h"

#include "l10n/app_localizations.h"

#include <QRegularExpression>

#include <algorithm>

// The prefix keeps a group that is named "recent" or "mine" apart from the fixed sections, and
// sectionOpenByDefault knows group sections by it. "Film" and "film" both give "group:film" and so
// share one open flag.
QString PresetSectionKey::group(const QString& group) { return QStringLiteral("group:") + group.toLower(); }

SectionOpenFlags& sectionOpenFlags() {
    // Created at the first call; every caller gets the same hash by reference, so a flag written
    // by one is there for the next.
    static SectionOpenFlags flags;
    return flags;
}

QString presetQuery(const QString& search) {
    // QString::toLower is the Unicode mapping; QLocale's would follow the
    // language (a Turkish desktop lower-cases I to a dotless i).
    return search.trimmed().toLower();
}

QString presetGroupLabel(const AppLocalizations& s, const DevelopPreset& preset) {
    return preset.isStandard() ? s.pick("Standard", "Standaard") : preset.group();
}

namespace {

QStringList queryWords(const QString& query) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    // A query that is empty or all blanks gives no words, which matchesWords treats as matching
    // everything.
    return query.split(spaces, Qt::SkipEmptyParts);
}

// Only the haystack is lower-cased here, so the words must come in lower-case already. They may be
// found in different parts and in any order: "film warm" finds Warm Glow in the group Film.
bool matchesWords(const AppLocalizations& s, const DevelopPreset& preset, const QStringList& words) {
    // The blanks between the parts stop a word from matching across a join, as no word contains
    // white space itself.
    const QString haystack = (presetName(s, preset.name(), preset.isStandard()) + u' ' + preset.name() + u' ' +
                              presetGroupLabel(s, preset))
                                 .toLower();
    return std::all_of(words.begin(), words.end(), [&](const QString& w) { return haystack.contains(w); });
}

QString searchNote(const AppLocalizations& s, qsizetype n, const QString& typed) {
    // The text is quoted as the user typed it, capitals included, not as the lower-cased query.
    if (n == 0)
        return s.pick(QStringLiteral("No presets match “%1”"), QStringLiteral("Geen voorinstellingen voor “%1”")).arg(typed);
    if (n == 1) return s.pick("1 preset", "1 voorinstelling");
    return s.pick(QStringLiteral("%1 presets"), QStringLiteral("%1 voorinstellingen")).arg(s.number(n));
}

// Sorted as presetNameLess sorts. The places are sorted, not the presets:
// moving a preset is several reference counts, and a library has thousands.
std::vector<const DevelopPreset*> sortedByName(std::vector<const DevelopPreset*> presets) {
    // Stable, so names that differ only in case, such as "Warm" and "warm", keep the order they
    // came in instead of swapping between rebuilds.
    std::stable_sort(presets.begin(), presets.end(),
                     [](const DevelopPreset* a, const DevelopPreset* b) { return presetNameLess(*a, *b); });
    return presets;
}

// Collects the finished list section by section, in the order of the addSection calls. The flags
// are borrowed and may be null; they are read while sections are added.
class ItemList {
public:
    ItemList(const SectionOpenFlags* flags, qsizetype groupCount, std::optional<DevelopPreset> active)
        : flags_(flags), groupCount_(groupCount), active_(std::move(active)) {}

    void addSection(const QString& key, const QString& title, std::vector<DevelopPreset> presets,
                    std::optional<QString> group = std::nullopt) {
        if (presets.empty()) return;
        const bool open = isOpen(key);
        const size_t at = items.size();
        // Taken before the next statement moves the presets into the header item.
        const size_t count = presets.size();
        items.push_back(PresetSectionItem{key, title, std::move(presets), open, std::move(group)});
        // An open section with three presets adds four items, a closed one just its header, which
        // still carries all three.
        if (!open) return;
        // By position: the list may grow while its rows are added.
        for (size_t i = 0; i < count; ++i)
            items.push_back(PresetRowItem{std::get<PresetSectionItem>(items[at]).presets[i], false});
    }
    // The same for presets held elsewhere, each copied once for the section
    // and once for its row.
    void addSection(const QString& key, const QString& title, const std::vector<const DevelopPreset*>& presets,
                    std::optional<QString> group = std::nullopt) {
        if (presets.empty()) return;
        std::vector<DevelopPreset> all;
        all.reserve(presets.size());
        for (const DevelopPreset* p : presets) all.push_back(*p);
        // The moved vector holds presets rather than pointers, so this picks the overload above
        // and does not call itself.
        addSection(key, title, std::move(all), std::move(group));
    }

    std::vector<PresetListItem> items;

private:
    bool isOpen(const QString& key) const {
        const bool open = sectionOpenByDefault(key, groupCount_, active_);
        // A flag set by hand wins over the default, in both directions.
        return flags_ ? flags_->value(key, open) : open;
    }

    const SectionOpenFlags* flags_;
    qsizetype groupCount_;
    std::optional<DevelopPreset> active_;
};

}  // namespace

bool presetMatches(const AppLocalizations& s, const DevelopPreset& preset, const QString& query) {
    return matchesWords(s, preset, queryWords(query));
}

std::vector<DevelopPreset> foundPresets(const AppLocalizations& s, const std::vector<DevelopPreset>& presets,
                                        const QString& query) {
    // Split once for the whole list rather than once per preset, as calling presetMatches in the
    // loop would do.
    const QStringList words = queryWords(query);
    std::vector<DevelopPreset> found;
    for (const DevelopPreset& p : presets)
        if (matchesWords(s, p, words)) found.push_back(p);
    return found;
}

// Two names that differ only in case are equal here, neither less than the other. An accented
// first letter sorts after z: "éclair" comes after "zoom".
bool presetNameLess(const DevelopPreset& a, const DevelopPreset& b) {
    // QString's operator< compares UTF-16 code units, not by language.
    return a.lowerName() < b.lowerName();
}

bool sectionOpenByDefault(const QString& key, qsizetype groupCount, const std::optional<DevelopPreset>& active) {
    // With three groups all of them start open; a fourth closes all but the active preset's.
    if (!key.startsWith(QStringLiteral("group:")) || groupCount <= 3) return true;
    // Keys are compared, not names, so the case of the group does not matter. An active preset
    // without a group opens none of them.
    return active && !active->group().isEmpty() && PresetSectionKey::group(active->group()) == key;
}

std::vector<PresetListItem> buildPresetItems(const AppLocalizations& s, const DevelopController& develop,
                                             const PresetListRequest& request) {
    const QString query = presetQuery(request.search);
    // A search of blanks alone is trimmed to nothing and shows the sections. In a search, manage
    // mode and the open flags play no part.
    if (!query.isEmpty()) {
        std::vector<DevelopPreset> found = foundPresets(s, develop.presets(), query);
        std::vector<PresetListItem> items;
        items.reserve(found.size() + 1);
        items.push_back(PresetNoteItem{searchNote(s, qsizetype(found.size()), request.search.trimmed())});
        // Moves the presets out of `found`, whose size the note above has already used.
        for (DevelopPreset& p : found) items.push_back(PresetRowItem{std::move(p), true});
        return items;
    }

    const QStringList groups = develop.groups();
    // The list's presets share their looks: a copy is a few reference counts.
    const std::vector<DevelopPreset> users = develop.userPresets();
    ItemList list(request.openFlags, groups.size(), develop.activePreset());
    // Every row at most twice (a favourite listed in its group too), and
    // the headers: made once, not grown step by step.
    list.items.reserve(2 * users.size() + DevelopController::standardPresets().size() + size_t(groups.size()) + 16);
    if (!request.manage) {
        // The controller's favourites, without copying every preset first.
        std::vector<DevelopPreset> favorites;
        if (!develop.hideStandard())
            for (const DevelopPreset& p : DevelopController::standardPresets())
                if (develop.isFavorite(p)) favorites.push_back(p);
        for (const DevelopPreset& p : users)
            if (develop.isFavorite(p)) favorites.push_back(p);
        list.addSection(PresetSectionKey::favorites, s.pick("Favorites", "Favorieten"), std::move(favorites));
        list.addSection(PresetSectionKey::recent, s.pick("Recently used", "Recent gebruikt"), develop.recent());
    }
    if (!develop.hideStandard())
        list.addSection(PresetSectionKey::standard, s.pick("Standard", "Standaard"), DevelopController::standardPresets());

    // One pass over the user presets: by lower-cased group, then each
    // section sorted by name.
    QHash<QString, std::vector<const DevelopPreset*>> byGroup;
    // These pointers, like those in byGroup, point into `users`, which must stay alive and
    // unchanged until the sections are built.
    std::vector<const DevelopPreset*> ungrouped;
    for (const DevelopPreset& p : users) {
        if (p.group().isEmpty())
            ungrouped.push_back(&p);
        else
            byGroup[p.lowerGroup()].push_back(&p);
    }
    // The controller's group order is the section order. Taking a group that has no presets gives
    // an empty vector, which addSection drops. The key must be lower-cased exactly as lowerGroup
    // does it, or the group's presets would go missing from the list.
    for (const QString& g : groups)
        list.addSection(PresetSectionKey::group(g), g, sortedByName(byGroup.take(g.toLower())), g);
    list.addSection(PresetSectionKey::mine,
                    groups.isEmpty() ? s.pick("My presets", "Mijn voorinstellingen") : s.pick("No group", "Zonder groep"),
                    sortedByName(std::move(ungrouped)));

    if (list.items.empty())
        list.items.push_back(PresetNoteItem{s.pick("No presets yet. Save or import one.",
                                                   "Nog geen voorinstellingen. Sla er een op of importeer er een.")});
    // The move is needed: a member of a local object is not moved implicitly on return, and the
    // whole list would be copied.
    return std::move(list.items);
}
