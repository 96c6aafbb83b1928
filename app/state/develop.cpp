#include "state/develop.h"

#include "base/display_path.h"
#include "l10n/app_localizations.h"
#include "state/develop_stored.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <stdexcept>

// ---- DevelopController: stored values --------------------------------------

namespace {

// The controller's preference keys.
const QString settingsKey = QStringLiteral("developSettings");
const QString presetsKey = QStringLiteral("developPresets");
const QString favoritesKey = QStringLiteral("developFavorites");
const QString recentKey = QStringLiteral("developRecent");
const QString hideStandardKey = QStringLiteral("developHideStandard");

constexpr qsizetype recentLimit = 5;

QString lowered(const QString& name) { return name.trimmed().toLower(); }

// A name or group from a preset file, as one line: control characters (tabs,
// line breaks) and line or paragraph separators become spaces, so a list row,
// the preset field and the dialogs never break it over lines of their own.
// Nobody can type these into the name dialogs.
QString oneLine(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return out.trimmed();
}

void ignoreUnreadable(const QString& reason) {
    qDebug().noquote() << QStringLiteral("Ignoring unreadable develop settings: ") + reason;
}

[[noreturn]] void wrongKind(const QString& key, const QVariant& value, const char* wanted) {
    // An invalid value has no type name at all.
    const char* kind = value.metaType().name();
    throw std::runtime_error(key.toStdString() + " holds " + (kind ? kind : "no value") + " where " + wanted +
                             " belongs");
}

// A stored value, none when missing. QSettings reads an empty list back as
// an invalid value, which counts as missing too.
std::optional<QVariant> stored(const PreferenceStore& prefs, const QString& key) {
    auto v = prefs.value(key);
    if (!v || !v->isValid()) return std::nullopt;
    return v;
}

std::optional<QString> storedText(const PreferenceStore& prefs, const QString& key) {
    auto v = stored(prefs, key);
    if (!v) return std::nullopt;
    if (v->typeId() != QMetaType::QString) wrongKind(key, *v, "a text");
    return v->toString();
}

// QSettings hands booleans back as the texts "true" and "false".
std::optional<bool> storedBool(const PreferenceStore& prefs, const QString& key) {
    auto v = stored(prefs, key);
    if (!v) return std::nullopt;
    if (v->typeId() == QMetaType::Bool) return v->toBool();
    if (v->typeId() == QMetaType::QString && (v->toString() == "true" || v->toString() == "false"))
        return v->toString() == "true";
    wrongKind(key, *v, "a boolean");
}

nlohmann::json parsed(const QString& text) { return nlohmann::json::parse(text.toStdString()); }

// What of a stored item could not be read: nothing, some entries (named
// when they have names), or all of it; or the stored list ended early.
struct Unread {
    bool all = false;
    bool some = false;
    // The names of the entries left out, where they have names.
    QStringList entries;
    QString reason;
    // A list cut short between two entries, and how many were read.
    bool cut = false;
    qsizetype read = 0;
    explicit operator bool() const { return all || some || cut; }
};

// What of the stored presets `read` left out.
Unread unreadOf(const develop_stored::Presets& read) {
    Unread unread{false, !read.unreadable.isEmpty(), read.unreadable, read.reason, read.cut,
                  qsizetype(read.presets.size())};
    if (unread.reason.isEmpty() && read.cut) unread.reason = QStringLiteral("the stored list ends early");
    return unread;
}

// Reads one stored item; a failure leaves the item as it was and is handed
// back, with the entries that `read` left out.
template <class Read>
Unread readItem(Read&& read) {
    try {
        return read();
    } catch (const std::exception& e) {
        return Unread{true, false, {}, QString::fromUtf8(e.what())};
    }
}

// Appends the texts of a stored list to `into` (each once, when `once`);
// items that are no text are left out.
Unread readTexts(const PreferenceStore& prefs, const QString& key, QStringList& into, bool once) {
    auto value = stored(prefs, key);
    if (!value) return Unread{};
    const develop_stored::Texts read = develop_stored::texts(key, *value);
    for (const QString& text : read.texts)
        if (!once || !into.contains(text)) into.append(text);
    return Unread{false, read.unreadable > 0, {}, key + QStringLiteral(" holds items that are no text")};
}

// The sentence that tells what of a stored item was left out at start.
QString unreadText(const QString& key, const Unread& unread) {
    const AppLocalizations& s = currentStrings();
    if (key == presetsKey && unread.some) {
        const qsizetype n = unread.entries.size();
        QStringList names;
        for (const QString& name : unread.entries) names.append(oneLine(name));
        const QString list = names.join(QStringLiteral(", "));
        if (n == 1)
            return s.pick(QStringLiteral("1 stored preset could not be read and is left out: %1."),
                          QStringLiteral("1 opgeslagen voorinstelling kon niet worden gelezen en is weggelaten: %1."))
                .arg(list);
        return s.pick(QStringLiteral("%1 stored presets could not be read and are left out: %2."),
                      QStringLiteral("%1 opgeslagen voorinstellingen konden niet worden gelezen en zijn "
                                     "weggelaten: %2."))
            .arg(n)
            .arg(list);
    }
    if (key == presetsKey && unread.cut)
        return s.pick(QStringLiteral("The stored presets end early: the list was cut short after %1 presets, and any "
                                     "that followed are lost."),
                      QStringLiteral("De opgeslagen voorinstellingen houden te vroeg op: de lijst is afgebroken na %1 "
                                     "voorinstellingen, en wat daarna kwam is verloren."))
            .arg(unread.read);
    if (key == presetsKey)
        return s.pick("The stored presets could not be read.",
                      "De opgeslagen voorinstellingen konden niet worden gelezen.");
    if (key == settingsKey)
        return s.pick("The stored develop look could not be read; photos are shown without it.",
                      "De opgeslagen ontwikkelinstellingen konden niet worden gelezen; foto's worden zonder getoond.");
    if (key == favoritesKey)
        return unread.all ? s.pick("The stored favourites could not be read.",
                                   "De opgeslagen favorieten konden niet worden gelezen.")
                          : s.pick("Some stored favourites could not be read and are left out.",
                                   "Enkele opgeslagen favorieten konden niet worden gelezen en zijn weggelaten.");
    if (key == recentKey)
        return unread.all ? s.pick("The list of recently used presets could not be read.",
                                   "De lijst van recent gebruikte voorinstellingen kon niet worden gelezen.")
                          : s.pick("Some recently used presets could not be read and are left out.",
                                   "Enkele recent gebruikte voorinstellingen konden niet worden gelezen en zijn "
                                   "weggelaten.");
    return s.pick("The stored choice to hide the standard presets could not be read; they are shown.",
                  "De opgeslagen keuze om de standaardvoorinstellingen te verbergen kon niet worden gelezen; ze worden "
                  "getoond.");
}

// The stored list of these entries, as the whole list's dump would give it.
// Megabytes for a large library: made once, and handed over as the bytes
// they are (a text of them would be made and unmade again).
QByteArray storedList(const std::vector<QByteArray>& entries) {
    qsizetype size = 2 + qsizetype(entries.size());
    for (const QByteArray& entry : entries) size += entry.size();
    QByteArray list;
    list.reserve(size);
    list += '[';
    for (const QByteArray& entry : entries) {
        if (list.size() > 1) list += ',';
        list += entry;
    }
    list += ']';
    return list;
}

// One stored list as the worker read it: its presets, what of it could not
// be read, and the copy of it made before anything replaces it.
struct StoredList {
    std::optional<develop_stored::Presets> read;
    // The text is no list at all.
    std::optional<QString> failure;
    CopyAside copy;

    Unread unread() const {
        if (failure) return Unread{true, false, {}, *failure};
        return read ? unreadOf(*read) : Unread{};
    }

    // Each read preset's entry as the list is written: 12,000 presets take
    // a quarter of a second to write out, which the first change of the
    // list would otherwise spend on the UI thread.
    DevelopController::StoredEntries entries;
    // The list as it is written back, when it is (it did not read whole, or
    // it moves from an earlier version's store): 13 MB for 12,000 presets.
    QByteArray writtenBack;

    // Runs on the worker: the text's presets with their entries, and a copy
    // of the text when it did not read whole.
    void take(const std::optional<QString>& text, const std::function<QString()>& keep, bool moves) {
        if (!text) return;
        try {
            read = develop_stored::presets(*text);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (read) {
            entries.reserve(qsizetype(read->presets.size()));
            std::vector<QByteArray> texts;
            texts.reserve(read->presets.size());
            for (const DevelopPreset& preset : read->presets) {
                texts.push_back(QByteArray::fromStdString(preset.toJson().dump()));
                entries.insert(preset.lowerName(), DevelopController::StoredEntry{preset, texts.back()});
            }
            if (moves || read->damaged()) writtenBack = storedList(texts);
        }
        if (!unread()) return;
        if (!keep) {
            copy.failure = QStringLiteral("no copy can be made of it");
            return;
        }
        try {
            copy.path = keep();
        } catch (const std::exception& e) {
            copy.failure = QString::fromUtf8(e.what());
        }
    }
};

// The stored presets as a worker read them: the list (or why it could not
// be read at all), and an earlier version's store kept beside it.
struct StoredRead {
    StoredList list;
    QString unreadable;
    std::optional<StoredList> earlier;
};

// The read of the stored presets, a child of the controller while it is
// under way: with thousands of presets it takes about a second, and the
// window does not wait for it. Whatever changes the preset list first takes
// the read in (waiting for its end), so no change is made to, and written
// over, a list that is not all there.
class StoredPresetsRead final : public QFutureWatcher<StoredRead> {
public:
    static constexpr const char* name = "storedPresetsRead";
    // Puts the read presets in place; set by init.
    std::function<void(StoredRead)> takeIn;

    void settle() {
        if (settled_) return;
        settled_ = true;
        waitForFinished();
        takeIn(result());
    }

private:
    bool settled_ = false;
};

void settleStoredPresets(const QObject& controller) {
    if (auto* read = dynamic_cast<StoredPresetsRead*>(
            controller.findChild<QObject*>(QLatin1String(StoredPresetsRead::name), Qt::FindDirectChildrenOnly)))
        read->settle();
}

QString keptText(const QString& path) {
    return currentStrings()
        .pick(QStringLiteral("What was stored is kept in %1."), QStringLiteral("Wat er was opgeslagen, staat in %1."))
        .arg(displayPath(path));
}

QString notCopiedText(const QString& failure) {
    return currentStrings()
        .pick(QStringLiteral("It could not be copied aside (%1), so it is left as it is and changes to it are not saved "
                             "until it can be."),
              QStringLiteral("Het kon niet apart worden bewaard (%1), dus het blijft zoals het is en wijzigingen erin "
                             "worden niet bewaard tot dat lukt."))
        .arg(failure);
}

}  // namespace

DevelopController::DevelopController(PreferenceStore* preferences, QObject* parent)
    : QObject(parent), pending_(preferences) {}

const std::vector<DevelopPreset>& DevelopController::standardPresets() {
    static const std::vector<DevelopPreset> presets = [] {
        std::vector<DevelopPreset> list;
        for (const auto& look : standardLooks()) list.emplace_back(look.name, look.settings, QString(), true);
        return list;
    }();
    return presets;
}

QString DevelopController::storedItemName(const QString& key) {
    const AppLocalizations& s = currentStrings();
    if (key == settingsKey) return s.pick("the develop look", "de ontwikkelinstellingen");
    if (key == presetsKey) return s.pick("your presets", "je voorinstellingen");
    if (key == favoritesKey) return s.pick("your favourite presets", "je favoriete voorinstellingen");
    if (key == recentKey) return s.pick("the recently used presets", "de recent gebruikte voorinstellingen");
    if (key == hideStandardKey)
        return s.pick("the choice to hide the standard presets",
                      "de keuze om de standaardvoorinstellingen te verbergen");
    return {};
}

QCoro::Task<> DevelopController::init() {
    prefs_ = pending_;
    QPointer<StoredPresetsRead> presetsRead;
    if (prefs_) {
        const PreferenceStore& prefs = *prefs_;
        auto item = [this](const QString& key, auto&& read) {
            if (const Unread unread = readItem(read)) setAside(key, unreadText(key, unread), unread.reason);
        };
        item(settingsKey, [&] {
            if (auto text = storedText(prefs, settingsKey)) settings_ = DevelopSettings::fromJson(parsed(*text));
            return Unread{};
        });
        // A library of thousands is megabytes of text: it is read, and
        // copied aside when it does not read whole, on the worker that
        // parses it, not before the first frame.
        presetsRead = new StoredPresetsRead;
        presetsRead->setObjectName(QLatin1String(StoredPresetsRead::name));
        presetsRead->setParent(this);
        presetsRead->takeIn = [this](StoredRead stored) {
            // A list that could not be read at all is left as it is: nothing is
            // written over it in this run. An earlier version's store beside it
            // stays too, and is what the list shows meanwhile.
            const bool unreadable = !stored.unreadable.isEmpty();
            if (unreadable) {
                ignoreUnreadable(stored.unreadable);
                guarded_.insert(presetsKey);
                tell(currentStrings()
                         .pick(QStringLiteral("%1. It is left as it is, and changes to the presets are not saved until it can "
                                              "be read."),
                               QStringLiteral("%1. Het blijft zoals het is, en wijzigingen in de voorinstellingen worden niet "
                                              "bewaard tot het kan worden gelezen."))
                         .arg(stored.unreadable),
                     true);
            }
            const StoredList* own = unreadable || !(stored.list.read || stored.list.failure) ? nullptr : &stored.list;
            const StoredList* earlier = stored.earlier ? &*stored.earlier : nullptr;
            // The list is its own file's, else the earlier store's.
            const StoredList* first = own ? own : earlier;
            if (first && first->read) {
                userPresets_ = first->read->presets;
                storedEntries_ = first->entries;
            }
            reindex();
            bool rewrite = false, added = false;
            for (const StoredList* list : {own, earlier}) {
                if (!list) continue;
                if (const Unread unread = list->unread()) {
                    ignoreUnreadable(unread.reason);
                    if (!list->copy.path.isEmpty()) {
                        tell(unreadText(presetsKey, unread) + QLatin1Char(' ') + keptText(list->copy.path), true);
                        rewrite = true;
                    } else {
                        // Without a copy the stored text is all there is of it.
                        guarded_.insert(presetsKey);
                        tell(unreadText(presetsKey, unread) + QLatin1Char(' ') + notCopiedText(list->copy.failure), true);
                    }
                }
            }
            if (earlier) {
                // An earlier version ran beside this one: what its store holds and
                // the file lacks is added (a preset of the same name and look is
                // there already), and the file written with it takes that store's
                // place.
                if (own && earlier->read) added = !addAll(earlier->read->presets).empty();
                rewrite = true;
            }
            // What was added was written with it; else the list is what was
            // read, and its text was made on the worker when it was due.
            if (rewrite && !added && !guarded_.contains(presetsKey)) {
                if (first && !first->writtenBack.isEmpty()) write(presetsKey, first->writtenBack);
                else savePresets();
            }
        };
        presetsRead->setFuture(QtConcurrent::run([read = prefs.textReader(presetsKey)] {
            StoredRead stored;
            const StoredText text = read();
            stored.unreadable = text.unreadable;
            stored.list.take(text.text, text.keepText, false);
            if (text.earlier) {
                stored.earlier.emplace();
                stored.earlier->take(text.earlier, text.keepEarlier, true);
            }
            return stored;
        }));
        item(favoritesKey, [&] { return readTexts(prefs, favoritesKey, favorites_, true); });
        reindexFavorites();
        item(recentKey, [&] { return readTexts(prefs, recentKey, recent_, false); });
        item(hideStandardKey, [&] {
            hideStandard_ = storedBool(prefs, hideStandardKey).value_or(false);
            return Unread{};
        });
    }
    if (presetsRead) {
        const QPointer<DevelopController> self(this);
        co_await presetsRead->future();
        if (!self) co_return;
        // A change of the list may have taken them in already.
        if (presetsRead) {
            presetsRead->settle();
            delete presetsRead.data();
        }
    }
    notify();
}


void DevelopController::setAside(const QString& key, const QString& unread, const QString& reason) {
    ignoreUnreadable(reason);
    // Nothing replaces the stored value until a copy of it is made; the
    // copy is written off the UI thread.
    guarded_.insert(key);
    copying_.insert(key);
    prefs_->keepCopies({key}, key, this, [this, key, unread](const CopyAside& copy) {
        copying_.remove(key);
        if (!copy.ok()) {
            tell(unread + QLatin1Char(' ') + notCopiedText(copy.failure), true);
            return;
        }
        guarded_.remove(key);
        tell(copy.path.isEmpty() ? unread : unread + QLatin1Char(' ') + keptText(copy.path), true);
        // The copy holds what was stored: what was read replaces it, so the
        // next start reads it without a word.
        rewrite(key);
    });
}

void DevelopController::tell(const QString& message, bool error) {
    // Until the window has taken the start's reports, they wait for it.
    if (!startReportsTaken_) startReports_.append(message);
    emit reported(message, error);
}

QStringList DevelopController::takeStartReports() {
    startReportsTaken_ = true;
    return std::exchange(startReports_, {});
}

void DevelopController::rewrite(const QString& key) {
    if (key == presetsKey) savePresets();
    else if (key == favoritesKey) write(favoritesKey, favorites_);
    else if (key == recentKey) write(recentKey, recent_);
    else if (prefs_) prefs_->remove(key);  // the look and the choice: their start values
}

bool DevelopController::writable(const QString& key) {
    if (!prefs_) return false;
    if (!guarded_.contains(key)) return true;
    // A change of a guarded value tries the copy again, and writes the value
    // as it is then once the copy is made; meanwhile it stays in memory.
    retryCopy(key);
    return false;
}

void DevelopController::retryCopy(const QString& key) {
    // One copy at a time; a change meanwhile asks for one more try.
    if (copying_.contains(key)) {
        copyWanted_.insert(key);
        return;
    }
    copying_.insert(key);
    prefs_->keepCopies({key}, key, this, [this, key](const CopyAside& copy) {
        copying_.remove(key);
        if (!copy.ok()) {
            // Told at start; still nothing is replaced.
            if (copyWanted_.remove(key)) retryCopy(key);
            return;
        }
        copyWanted_.remove(key);
        guarded_.remove(key);
        // Nothing stored any more (removed by hand meanwhile): nothing to tell.
        if (!copy.path.isEmpty())
            emit reported(currentStrings()
                              .pick(QStringLiteral("What was stored and could not be read is now kept in %1; changes "
                                                   "are saved again."),
                                    QStringLiteral("Wat er was opgeslagen en niet kon worden gelezen, staat nu in %1; "
                                                   "wijzigingen worden weer bewaard."))
                              .arg(displayPath(copy.path)),
                          false);
        rewrite(key);
    });
}

void DevelopController::write(const QString& key, const QVariant& value) {
    if (writable(key)) prefs_->setValue(key, value);
}

void DevelopController::savePresets() {
    if (!prefs_) return;
    // The text of the list's JSON array, entry by entry, as the whole
    // array's dump would give it.
    StoredEntries entries;
    entries.reserve(qsizetype(userPresets_.size()));
    std::vector<QByteArray> texts;
    texts.reserve(userPresets_.size());
    for (const DevelopPreset& preset : userPresets_) {
        const auto old = storedEntries_.constFind(preset.lowerName());
        const bool same = old != storedEntries_.constEnd() && &old->preset.settings() == &preset.settings() &&
                          old->preset.name() == preset.name() && old->preset.group() == preset.group();
        texts.push_back(same ? old->text : QByteArray::fromStdString(preset.toJson().dump()));
        entries.insert(preset.lowerName(), StoredEntry{preset, texts.back()});
    }
    storedEntries_ = std::move(entries);
    write(presetsKey, storedList(texts));
}

void DevelopController::saveMarks() {
    write(favoritesKey, favorites_);
    write(recentKey, recent_);
}

void DevelopController::reindex() {
    byName_.clear();
    // Names read back from the store may clash; the first one counts.
    for (qsizetype i = 0; i < qsizetype(userPresets_.size()); ++i) {
        const QString& key = userPresets_[i].lowerName();
        if (!byName_.contains(key)) byName_.insert(key, i);
    }
}

// ---- the look ---------------------------------------------------------------

void DevelopController::update(const DevelopSettings& settings) {
    if (settings == settings_) return;
    if (!settings.isFinite()) {
        qDebug().noquote() << QStringLiteral("Ignoring a develop look with a number that is not finite");
        return;
    }
    settings_ = settings;
    write(settingsKey, QString::fromStdString(settings.toJson().dump()));
    notify();
}

void DevelopController::reset() { update(DevelopSettings::neutral()); }

void DevelopController::apply(const DevelopPreset& preset) {
    QString name = preset.name().toLower();
    recent_.removeOne(name);
    recent_.prepend(name);
    if (recent_.size() > recentLimit) recent_.resize(recentLimit);
    write(recentKey, recent_);
    preview_.reset();
    if (preset.settings() == settings_ || !preset.settings().isFinite())
        notify();
    else
        update(preset.settings());
}

void DevelopController::setPreview(std::optional<DevelopSettings> look) {
    if (look == preview_) return;
    preview_ = std::move(look);
    // The one notification that leaves the revision as it is.
    emit changed();
}

void DevelopController::notify() {
    ++revision_;
    emit changed();
}

// ---- names -----------------------------------------------------------------

bool DevelopController::canUseName(const QString& name) const {
    QString lower = lowered(name);
    if (lower.isEmpty()) return false;
    return std::none_of(standardPresets().begin(), standardPresets().end(),
                        [&](const DevelopPreset& p) { return p.name().toLower() == lower; });
}

std::optional<DevelopPreset> DevelopController::userPreset(const QString& name) const {
    auto it = byName_.constFind(lowered(name));
    if (it == byName_.constEnd()) return std::nullopt;
    return userPresets_[*it];
}

bool DevelopController::canRename(const DevelopPreset& preset, const QString& name) const {
    if (!canUseName(name)) return false;
    auto existing = userPreset(name);
    return !existing || existing->name() == preset.name();
}

bool DevelopController::isFree(const QString& name) const { return canUseName(name) && !userPreset(name); }

QString DevelopController::freeName(const QString& base, QHash<QString, int>* next) const {
    if (isFree(base)) return base;
    const QString key = base.toLower();
    int n = next ? next->value(key, 2) : 2;
    QString candidate;
    do candidate = base + QStringLiteral(" (") + QString::number(n++) + QStringLiteral(")");
    while (!isFree(candidate));
    // Names only get taken during one import, so every number below the one
    // found stays taken.
    if (next) next->insert(key, n);
    return candidate;
}

// ---- presets ---------------------------------------------------------------

void DevelopController::saveAs(const QString& name, const QString& group) {
    settleStoredPresets(*this);
    QString trimmed = name.trimmed();
    if (!canUseName(trimmed)) return;
    DevelopPreset preset(trimmed, settings_, group.trimmed());
    auto it = byName_.constFind(trimmed.toLower());
    if (it != byName_.constEnd()) {
        userPresets_[*it] = preset;
    } else {
        userPresets_.push_back(preset);
        reindex();
    }
    savePresets();
    notify();
}

std::vector<DevelopPreset> DevelopController::addAll(const std::vector<DevelopPreset>& presets) {
    settleStoredPresets(*this);
    std::vector<DevelopPreset> added;
    QHash<QString, int> next;
    for (const auto& preset : presets) {
        if (!preset.settings().isFinite()) continue;
        QString name = oneLine(preset.name());
        if (name.isEmpty()) name = QStringLiteral("Preset");
        if (auto existing = userPreset(name); existing && existing->settings() == preset.settings()) continue;
        DevelopPreset fresh(freeName(name, &next), preset.settings(), oneLine(preset.group()));
        byName_.insert(fresh.lowerName(), qsizetype(userPresets_.size()));
        userPresets_.push_back(fresh);
        added.push_back(std::move(fresh));
    }
    if (!added.empty()) {
        savePresets();
        notify();
    }
    return added;
}

DevelopPreset DevelopController::duplicate(const DevelopPreset& source) {
    settleStoredPresets(*this);
    QString base = source.isStandard() ? source.name() : source.name() + QStringLiteral(" copy");
    DevelopPreset copy(freeName(base), source.settings(), source.isStandard() ? QString() : source.group());
    auto at = std::find_if(userPresets_.begin(), userPresets_.end(),
                           [&](const DevelopPreset& p) { return p.name() == source.name(); });
    userPresets_.insert(at == userPresets_.end() ? at : at + 1, copy);
    reindex();
    savePresets();
    notify();
    return copy;
}

void DevelopController::rename(const DevelopPreset& preset, const QString& name) {
    settleStoredPresets(*this);
    QString trimmed = name.trimmed();
    auto it = std::find_if(userPresets_.begin(), userPresets_.end(),
                           [&](const DevelopPreset& p) { return p.name() == preset.name(); });
    if (preset.isStandard() || it == userPresets_.end() || !canRename(preset, trimmed)) return;
    *it = it->withName(trimmed);
    reindex();
    QString from = preset.name().toLower(), to = trimmed.toLower();
    if (favorites_.removeOne(from) && !favorites_.contains(to)) favorites_.append(to);
    reindexFavorites();
    if (qsizetype i = recent_.indexOf(from); i >= 0) recent_[i] = to;
    saveMarks();
    savePresets();
    notify();
}

void DevelopController::deletePreset(const DevelopPreset& preset) { deleteAll({preset}); }

void DevelopController::deleteAll(const std::vector<DevelopPreset>& presets) {
    settleStoredPresets(*this);
    QStringList names;
    for (const auto& p : presets)
        if (!p.isStandard() && !names.contains(p.name())) names.append(p.name());
    if (names.isEmpty()) return;
    std::erase_if(userPresets_, [&](const DevelopPreset& p) { return names.contains(p.name()); });
    reindex();
    for (const QString& name : names) {
        favorites_.removeOne(name.toLower());
        recent_.removeOne(name.toLower());
    }
    reindexFavorites();
    saveMarks();
    savePresets();
    notify();
}

void DevelopController::moveToGroup(const std::vector<DevelopPreset>& presets, const QString& group) {
    settleStoredPresets(*this);
    QSet<QString> names;
    for (const auto& p : presets) names.insert(p.name());
    QString trimmed = group.trimmed();
    for (auto& p : userPresets_)
        if (names.contains(p.name())) p = p.withGroup(trimmed);
    savePresets();
    notify();
}

void DevelopController::renameGroup(const QString& from, const QString& to) {
    settleStoredPresets(*this);
    QString lower = from.toLower();
    std::vector<DevelopPreset> members;
    std::copy_if(userPresets_.begin(), userPresets_.end(), std::back_inserter(members),
                 [&](const DevelopPreset& p) { return p.group().toLower() == lower; });
    moveToGroup(members, to);
}

// ---- marks -----------------------------------------------------------------

bool DevelopController::isFavorite(const DevelopPreset& preset) const {
    return favoriteSet_.contains(preset.lowerName());
}

void DevelopController::setFavorite(const std::vector<DevelopPreset>& presets, bool value) {
    for (const auto& p : presets) {
        QString name = p.name().toLower();
        if (!value)
            favorites_.removeOne(name);
        else if (!favorites_.contains(name))
            favorites_.append(name);
    }
    reindexFavorites();
    write(favoritesKey, favorites_);
    notify();
}

void DevelopController::toggleFavorite(const DevelopPreset& preset) { setFavorite({preset}, !isFavorite(preset)); }

void DevelopController::setHideStandard(bool hide) {
    hideStandard_ = hide;
    write(hideStandardKey, hide);
    notify();
}

// ---- lists -----------------------------------------------------------------

std::vector<DevelopPreset> DevelopController::presets() const {
    std::vector<DevelopPreset> list;
    if (!hideStandard_) list = standardPresets();
    list.insert(list.end(), userPresets_.begin(), userPresets_.end());
    return list;
}

std::vector<DevelopPreset> DevelopController::favorites() const {
    std::vector<DevelopPreset> list = presets();
    std::erase_if(list, [&](const DevelopPreset& p) { return !isFavorite(p); });
    return list;
}

std::vector<DevelopPreset> DevelopController::recent() const {
    // The first listed preset of each name: a shown standard one, else the
    // user preset the name index holds.
    std::vector<DevelopPreset> list;
    for (const QString& name : recent_) {
        const auto standard = std::find_if(standardPresets().begin(), standardPresets().end(),
                                           [&](const DevelopPreset& p) { return p.lowerName() == name; });
        if (!hideStandard_ && standard != standardPresets().end())
            list.push_back(*standard);
        else if (auto it = byName_.constFind(name); it != byName_.constEnd())
            list.push_back(userPresets_[size_t(*it)]);
    }
    return list;
}

std::optional<DevelopPreset> DevelopController::activePreset() const {
    for (const auto& p : standardPresets())
        if (p.settings() == settings_) return p;
    for (const auto& p : userPresets_)
        if (p.settings() == settings_) return p;
    return std::nullopt;
}

QStringList DevelopController::groups() const {
    QHash<QString, QString> written;
    QStringList lowers;
    for (const auto& p : userPresets_) {
        if (p.group().isEmpty()) continue;
        const QString& lower = p.lowerGroup();
        if (written.contains(lower)) continue;
        written.insert(lower, p.group());
        lowers.append(lower);
    }
    std::sort(lowers.begin(), lowers.end());
    QStringList list;
    for (const QString& lower : lowers) list.append(written.value(lower));
    return list;
}
