// What the preset browser lists, as plain values: the search rule and the
// flat list of section headers, preset rows and notes, built from the
// develop controller on every rebuild. No widgets here, so the rules are
// tested on their own in both languages.
#pragma once

#include "state/develop.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

class AppLocalizations;

namespace PresetSectionKey {
inline const QString favorites = QStringLiteral("favorites");
inline const QString recent = QStringLiteral("recent");
inline const QString standard = QStringLiteral("standard");
inline const QString mine = QStringLiteral("mine");
// "group:" and the lower-cased group name.
QString group(const QString& group);
}  // namespace PresetSectionKey

// A collapsible section's header. `presets` are all of the section's
// presets in shown order, also while it is closed; `group` is the group's
// name for a group section and empty otherwise.
struct PresetSectionItem {
    QString key;
    QString title;
    std::vector<DevelopPreset> presets;
    bool open = true;
    std::optional<QString> group;
};

// One preset; `showGroup` adds its group label as a second line (search
// results).
struct PresetRowItem {
    DevelopPreset preset;
    bool showGroup = false;
};

// A muted line of text: the number of search hits, or why the list is empty.
struct PresetNoteItem {
    QString text;
};

using PresetListItem = std::variant<PresetSectionItem, PresetRowItem, PresetNoteItem>;

// Section key → open, for the sections the user opened or closed by hand.
// Other sections follow their default.
using SectionOpenFlags = QHash<QString, bool>;
// The flags of this run of the program: kept across openings of the
// browser, never stored.
SectionOpenFlags& sectionOpenFlags();

// The search text trimmed and lower-cased (the Unicode mapping, whatever the
// language); the list is searched exactly when this is not empty.
QString presetQuery(const QString& search);
// "Standard" / "Standaard" for a standard preset, else its group ("" for none).
QString presetGroupLabel(const AppLocalizations& strings, const DevelopPreset& preset);
// Every word of the query (split at runs of white space) occurs in the
// lower-cased shown name, stored name and group label.
bool presetMatches(const AppLocalizations& strings, const DevelopPreset& preset, const QString& query);
// The presets of `presets` that match, in their order; all of them for an
// empty query.
std::vector<DevelopPreset> foundPresets(const AppLocalizations& strings, const std::vector<DevelopPreset>& presets,
                                        const QString& query);

// Lower-cased names in character-code order (no collation by language).
bool presetNameLess(const DevelopPreset& a, const DevelopPreset& b);

struct PresetListRequest {
    QString search;          // as typed
    bool manage = false;     // manage mode leaves out favourites and recent
    const SectionOpenFlags* openFlags = nullptr;  // none: every section at its default
};

// The rows under the browser's header. Search: a note with the number of
// hits and one row per hit with its group label. Otherwise the sections
// favourites, recently used (both outside manage mode), standard (unless
// hidden), one per group, then the ungrouped presets, each only when it has
// presets and followed by its rows while open; a note when nothing is listed.
std::vector<PresetListItem> buildPresetItems(const AppLocalizations& strings, const DevelopController& develop,
                                             const PresetListRequest& request);

// Whether a section starts open: with more than three groups only the group
// of the active preset does; every other section does.
bool sectionOpenByDefault(const QString& key, qsizetype groupCount, const std::optional<DevelopPreset>& active);
