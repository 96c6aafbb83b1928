#include "state/develop.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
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

// QSettings hands a one-element list back as a plain text.
std::optional<QStringList> storedList(const PreferenceStore& prefs, const QString& key) {
    auto v = stored(prefs, key);
    if (!v) return std::nullopt;
    if (v->typeId() == QMetaType::QString) return QStringList{v->toString()};
    if (v->typeId() == QMetaType::QStringList) return v->toStringList();
    if (v->typeId() == QMetaType::QVariantList) {
        QStringList texts;
        for (const QVariant& item : v->toList()) {
            if (item.typeId() != QMetaType::QString) wrongKind(key, item, "a text");
            texts.append(item.toString());
        }
        return texts;
    }
    wrongKind(key, *v, "a list of texts");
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

// Reads one stored item; a failure is reported and leaves the item as it was.
template <class Read>
void readItem(Read&& read) {
    try {
        read();
    } catch (const std::exception& e) {
        ignoreUnreadable(QString::fromUtf8(e.what()));
    }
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

QCoro::Task<> DevelopController::init() {
    prefs_ = pending_;
    if (prefs_) {
        const PreferenceStore& prefs = *prefs_;
        readItem([&] {
            if (auto text = storedText(prefs, settingsKey)) settings_ = DevelopSettings::fromJson(parsed(*text));
        });
        readItem([&] {
            auto text = storedText(prefs, presetsKey);
            if (!text) return;
            nlohmann::json list = parsed(*text);
            if (!list.is_array())
                throw DevelopTypeError(std::string("the stored presets are a JSON ") + list.type_name() +
                                       ", not an array");
            std::vector<DevelopPreset> presets;
            for (const auto& entry : list) presets.push_back(DevelopPreset::fromJson(entry));
            userPresets_ = std::move(presets);
            reindex();
        });
        readItem([&] {
            if (auto names = storedList(prefs, favoritesKey))
                for (const QString& name : *names)
                    if (!favorites_.contains(name)) favorites_.append(name);
        });
        readItem([&] {
            if (auto names = storedList(prefs, recentKey)) recent_.append(*names);
        });
        readItem([&] { hideStandard_ = storedBool(prefs, hideStandardKey).value_or(false); });
    }
    emit changed();
    co_return;
}

void DevelopController::write(const QString& key, const QVariant& value) {
    if (prefs_) prefs_->setValue(key, value);
}

void DevelopController::savePresets() {
    if (!prefs_) return;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& preset : userPresets_) list.push_back(preset.toJson());
    write(presetsKey, QString::fromStdString(list.dump()));
}

void DevelopController::saveMarks() {
    write(favoritesKey, favorites_);
    write(recentKey, recent_);
}

void DevelopController::reindex() {
    byName_.clear();
    // Names read back from the store may clash; the first one counts.
    for (qsizetype i = 0; i < qsizetype(userPresets_.size()); ++i) {
        QString key = userPresets_[i].name().toLower();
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
    emit changed();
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
        emit changed();
    else
        update(preset.settings());
}

void DevelopController::setPreview(std::optional<DevelopSettings> look) {
    if (look == preview_) return;
    preview_ = std::move(look);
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
    emit changed();
}

std::vector<DevelopPreset> DevelopController::addAll(const std::vector<DevelopPreset>& presets) {
    std::vector<DevelopPreset> added;
    QHash<QString, int> next;
    for (const auto& preset : presets) {
        if (!preset.settings().isFinite()) continue;
        QString name = oneLine(preset.name());
        if (name.isEmpty()) name = QStringLiteral("Preset");
        if (auto existing = userPreset(name); existing && existing->settings() == preset.settings()) continue;
        DevelopPreset fresh(freeName(name, &next), preset.settings(), oneLine(preset.group()));
        byName_.insert(fresh.name().toLower(), qsizetype(userPresets_.size()));
        userPresets_.push_back(fresh);
        added.push_back(std::move(fresh));
    }
    if (!added.empty()) {
        savePresets();
        emit changed();
    }
    return added;
}

DevelopPreset DevelopController::duplicate(const DevelopPreset& source) {
    QString base = source.isStandard() ? source.name() : source.name() + QStringLiteral(" copy");
    DevelopPreset copy(freeName(base), source.settings(), source.isStandard() ? QString() : source.group());
    auto at = std::find_if(userPresets_.begin(), userPresets_.end(),
                           [&](const DevelopPreset& p) { return p.name() == source.name(); });
    userPresets_.insert(at == userPresets_.end() ? at : at + 1, copy);
    reindex();
    savePresets();
    emit changed();
    return copy;
}

void DevelopController::rename(const DevelopPreset& preset, const QString& name) {
    QString trimmed = name.trimmed();
    auto it = std::find_if(userPresets_.begin(), userPresets_.end(),
                           [&](const DevelopPreset& p) { return p.name() == preset.name(); });
    if (preset.isStandard() || it == userPresets_.end() || !canRename(preset, trimmed)) return;
    *it = it->withName(trimmed);
    reindex();
    QString from = preset.name().toLower(), to = trimmed.toLower();
    if (favorites_.removeOne(from) && !favorites_.contains(to)) favorites_.append(to);
    if (qsizetype i = recent_.indexOf(from); i >= 0) recent_[i] = to;
    saveMarks();
    savePresets();
    emit changed();
}

void DevelopController::deletePreset(const DevelopPreset& preset) { deleteAll({preset}); }

void DevelopController::deleteAll(const std::vector<DevelopPreset>& presets) {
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
    saveMarks();
    savePresets();
    emit changed();
}

void DevelopController::moveToGroup(const std::vector<DevelopPreset>& presets, const QString& group) {
    QSet<QString> names;
    for (const auto& p : presets) names.insert(p.name());
    QString trimmed = group.trimmed();
    for (auto& p : userPresets_)
        if (names.contains(p.name())) p = p.withGroup(trimmed);
    savePresets();
    emit changed();
}

void DevelopController::renameGroup(const QString& from, const QString& to) {
    QString lower = from.toLower();
    std::vector<DevelopPreset> members;
    std::copy_if(userPresets_.begin(), userPresets_.end(), std::back_inserter(members),
                 [&](const DevelopPreset& p) { return p.group().toLower() == lower; });
    moveToGroup(members, to);
}

// ---- marks -----------------------------------------------------------------

bool DevelopController::isFavorite(const DevelopPreset& preset) const {
    return favorites_.contains(preset.name().toLower());
}

void DevelopController::setFavorite(const std::vector<DevelopPreset>& presets, bool value) {
    for (const auto& p : presets) {
        QString name = p.name().toLower();
        if (!value)
            favorites_.removeOne(name);
        else if (!favorites_.contains(name))
            favorites_.append(name);
    }
    write(favoritesKey, favorites_);
    emit changed();
}

void DevelopController::toggleFavorite(const DevelopPreset& preset) { setFavorite({preset}, !isFavorite(preset)); }

void DevelopController::setHideStandard(bool hide) {
    hideStandard_ = hide;
    write(hideStandardKey, hide);
    emit changed();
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
    std::vector<DevelopPreset> listed = presets();
    QHash<QString, qsizetype> first;
    for (qsizetype i = qsizetype(listed.size()) - 1; i >= 0; --i) first[listed[i].name().toLower()] = i;
    std::vector<DevelopPreset> list;
    for (const QString& name : recent_)
        if (auto it = first.constFind(name); it != first.constEnd()) list.push_back(listed[*it]);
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
        QString lower = p.group().toLower();
        if (written.contains(lower)) continue;
        written.insert(lower, p.group());
        lowers.append(lower);
    }
    std::sort(lowers.begin(), lowers.end());
    QStringList list;
    for (const QString& lower : lowers) list.append(written.value(lower));
    return list;
}
