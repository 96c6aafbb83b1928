// The develop look as the app holds it: the current settings, the hover
// preview, and the user's presets with their groups, favourites and recent
// list, kept in the preference store between runs.
#pragma once

#include "develop/develop_preset.h"
#include "develop/develop_settings.h"
#include "state/preferences.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

// The one owner of the current look and the user's presets. Every change
// emits `changed` at once, after its preference write was started; writes are
// not awaited (the preference store checks and tells their outcome). UI
// thread only.
//
// Names are trimmed before use and compared by their lower-cased forms; a
// user preset never takes a standard preset's name, and a clashing name gets
// the first free "{name} ({number})" from 2 on. Favourite and recent marks
// follow presets by their lower-cased names.
class DevelopController : public QObject {
    Q_OBJECT
public:
    // A user preset's entry of the stored list as written (JSON), with the
    // preset it was made from: that keeps the look alive, so the look's
    // address tells it apart from any other. By lower-cased name.
    struct StoredEntry {
        DevelopPreset preset;
        QByteArray text;
    };
    using StoredEntries = QHash<QString, StoredEntry>;

    // `preferences` is taken up by `init`; until then changes stay in memory.
    explicit DevelopController(PreferenceStore* preferences = nullptr, QObject* parent = nullptr);

    // Reads "developSettings", "developPresets", "developFavorites",
    // "developRecent" and "developHideStandard", and notifies once. Lists are
    // read entry by entry: one that does not read is left out, the others
    // are kept. A value that cannot be read, or not all of it, prints
    // "Ignoring unreadable develop settings: " and the reason, is copied
    // aside beside the preferences before anything replaces it, and is
    // told through `reported`; that item (or entry) keeps its start value
    // and the others are still read.
    QCoro::Task<> init();

    // The current look.
    const DevelopSettings& settings() const { return settings_; }
    // Makes `settings` the current look; equal settings (by value) change
    // nothing. A look with a number that is not finite is refused.
    void update(const DevelopSettings& settings);
    void reset();
    // Makes the preset's look current, moves it to the front of the recent
    // list (five kept), clears the preview. Always notifies exactly once.
    void apply(const DevelopPreset& preset);

    // The look of the preset under the pointer in the preset browser; only
    // the viewer draws it. Never stored.
    const std::optional<DevelopSettings>& preview() const { return preview_; }
    void setPreview(std::optional<DevelopSettings> look);
    // Counts the notifications of anything but the preview: a listener that
    // does not show the preview can pass over a notification whose revision
    // it has already seen.
    quint64 revision() const { return revision_; }

    // The trimmed name is not empty and no standard preset's name.
    bool canUseName(const QString& name) const;
    // The first user preset of that name, letter case aside.
    std::optional<DevelopPreset> userPreset(const QString& name) const;
    // `canUseName`, and the name is free or already the preset's own.
    bool canRename(const DevelopPreset& preset, const QString& name) const;

    // Saves the current look under the trimmed name (a same-named user
    // preset is replaced in its place); an unusable name does nothing.
    void saveAs(const QString& name, const QString& group = {});
    // Imports: each preset under its trimmed name ("Preset" when empty), made
    // free with a number; one equal by name and settings to a user preset is
    // skipped, and so is one whose look holds a number that is not finite.
    // Returns the presets added, with their final names.
    std::vector<DevelopPreset> addAll(const std::vector<DevelopPreset>& presets);
    // "{name} copy" (a standard preset: its own name) made free, placed right
    // after its source.
    DevelopPreset duplicate(const DevelopPreset& source);
    // Carries the favourite and recent marks to the new name.
    void rename(const DevelopPreset& preset, const QString& name);
    void deletePreset(const DevelopPreset& preset);
    // Standard presets are never deleted; the current look stays.
    void deleteAll(const std::vector<DevelopPreset>& presets);
    // An empty (trimmed) group ungroups.
    void moveToGroup(const std::vector<DevelopPreset>& presets, const QString& group);
    // Every user preset whose group equals `from`, letter case aside.
    void renameGroup(const QString& from, const QString& to);

    bool isFavorite(const DevelopPreset& preset) const;
    void setFavorite(const std::vector<DevelopPreset>& presets, bool value);
    void toggleFavorite(const DevelopPreset& preset);
    bool hideStandard() const { return hideStandard_; }
    void setHideStandard(bool hide);

    // New lists on every call. The standard presets lead unless hidden.
    std::vector<DevelopPreset> presets() const;
    std::vector<DevelopPreset> userPresets() const { return userPresets_; }
    std::vector<DevelopPreset> favorites() const;
    // Newest first; names that match no listed preset are skipped.
    std::vector<DevelopPreset> recent() const;
    // The first preset, standard ones first (hidden or not), whose settings
    // equal the current look; "As Shot" for the neutral look.
    std::optional<DevelopPreset> activePreset() const;
    // The user presets' groups, one per lower-cased form, written as in the
    // first preset that has it, sorted by the lower-cased form.
    QStringList groups() const;
    static const std::vector<DevelopPreset>& standardPresets();
    // What one of the controller's preference keys holds, in words of the
    // current language ("your presets"); empty for any other key.
    static QString storedItemName(const QString& key);

    // What `init` reported as not read, for the window to show once it is
    // up (the activity log has it too, but nobody looks there at start).
    // Handed out once: a second call gives nothing.
    QStringList takeStartReports();

signals:
    void changed();
    // A sentence for the activity log, in the current language: a stored
    // value that could not be read, or not all of it, what was left out and
    // where the stored value is kept (`error` set); or, later, that a value
    // which could not be copied aside at start now is (`error` clear).
    void reported(const QString& message, bool error);

private:
    // Notifies of a change of more than the preview.
    void notify();
    bool isFree(const QString& name) const;
    // `base`, else "{base} ({n})" for the first free n from 2. `next` carries
    // the number to start from per lower-cased base through one import, so
    // thousands of same-named presets do not search from 2 each time.
    QString freeName(const QString& base, QHash<QString, int>* next = nullptr) const;
    void reindex();
    void reindexFavorites() { favoriteSet_ = QSet<QString>(favorites_.begin(), favorites_.end()); }
    void savePresets();
    void saveMarks();
    void write(const QString& key, const QVariant& value);
    // A stored value that did not read (all of it or some entries): a copy
    // of it is kept beside the preferences, the user is told, and what was
    // read replaces it. Without a copy the key is guarded instead.
    void setAside(const QString& key, const QString& unread, const QString& reason);
    void rewrite(const QString& key);
    // A report of what the start could not read, or of its copy aside.
    void tell(const QString& message, bool error);
    // Whether `key` may be written: a guarded key only once a copy of its
    // unreadable value has been made.
    bool writable(const QString& key);
    // Tries the copy aside of a guarded key again.
    void retryCopy(const QString& key);

    PreferenceStore* pending_;
    PreferenceStore* prefs_ = nullptr;
    DevelopSettings settings_;
    std::optional<DevelopSettings> preview_;
    quint64 revision_ = 0;
    bool hideStandard_ = false;
    std::vector<DevelopPreset> userPresets_;
    // Lower-cased name → position of the first user preset of that name.
    QHash<QString, qsizetype> byName_;
    QStringList favorites_;
    // favorites_ for lookups: the list asks for every preset it lists.
    QSet<QString> favoriteSet_;
    QStringList recent_;
    // Each user preset's entry of the stored list, as last written, by
    // lower-cased name: made again only for a preset that changed (a new
    // look, name or group), as 12,000 presets are 13 MB of JSON, a quarter of
    // a second to make at every change of the list.
    StoredEntries storedEntries_;
    // Keys whose unreadable stored value is not copied aside (yet): nothing
    // replaces them. Those with a copy under way.
    QSet<QString> guarded_;
    QSet<QString> copying_;
    QSet<QString> copyWanted_;
    // What init reported, until the window takes it.
    QStringList startReports_;
    bool startReportsTaken_ = false;
};
