// The folder side of TetherController: output, shoot and capture folders,
// the photo list and its folder watch, selection, rotations, and deleting
// and moving photos.
#include "state/tether_controller.h"

#include "base/async.h"
#include "base/safe_move.h"
#include "state/photo_format.h"
#include "state/tether_files.h"
#include "state/tether_prefs.h"
#include "state/tether_text.h"

#include <QCoroFuture>
#include <QPointer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <utility>

#include <unistd.h>

using tether_text::line;

// Turns a typed shoot name into one folder name, or into an empty string when nothing usable is
// left, which callers read as "no shoot folder". For example "Smith / Jones." becomes "Smith -
// Jones", and "..." becomes empty.
QString shootFolderName(const QString& name) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    static const QRegularExpression reserved(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString s = name;
    // Runs before the character check below, so a tab or newline becomes a space; otherwise it
    // would count as a control character and become a dash.
    s.replace(whitespace, QStringLiteral(" "));
    for (QChar& c : s) {
        if (c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c)) c = QLatin1Char('-');
    }
    // Dots and spaces at the end can alternate, so the loop below takes them off one by one:
    // "Anna. ." ends as "Anna".
    s = s.trimmed();
    while (!s.isEmpty() && (s.back() == QLatin1Char('.') || s.back() == QLatin1Char(' '))) s.chop(1);
    // True for an empty string as well, so a blank name and one made only of replaced characters
    // ("/" has become "-") both give no folder.
    if (std::all_of(s.begin(), s.end(), [](QChar c) { return c == '-' || c == '.' || c == ' '; })) return {};
    // Windows keeps these names for devices, in either case: "con" becomes "con_", while "console"
    // does not match and stays.
    if (reserved.match(s).hasMatch()) s += QLatin1Char('_');
    return s;
}

// Tells how many characters must go from the end of the folder name before it fits; 0 means it
// fits. The size is that of the encoded name: with a limit of 255 and two bytes for each "é", 130
// of them take 260 bytes and give 3, since 127 take 254.
int shootNameExcess(const QString& name, const QString& outputDir) {
    QString folder = shootFolderName(name);
    const int limit = tether_files::nameLimit(outputDir);
    int excess = 0;
    while (QFile::encodeName(folder).size() > limit) {
        // One character at a time, a surrogate pair as one.
        folder.chop(folder.size() > 1 && folder.back().isLowSurrogate() ? 2 : 1);
        ++excess;
    }
    return excess;
}

// Worked out from the name and the output folder on each call, so it follows a change of either at
// once. Without a usable shoot name it is the output folder itself.
QString TetherController::shootDir() const {
    const QString folder = shootFolderName(shootName_);
    return folder.isEmpty() ? outputDir_ : QDir(outputDir_).filePath(folder);
}

QString TetherController::_template() const {
    QString title = shootFolderName(shootName_);
    // Braces are taken out of the title so that a shoot name cannot bring a placeholder of its own
    // into the template: "A{1}" goes in as "A1".
    title.remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    // QString::replace changes the string it is called on, so a copy is filled and nameTemplate_
    // keeps its {title} for the next shoot name.
    QString filled = nameTemplate_;
    return filled.replace(QStringLiteral("{title}"), title);
}

// Checks the index against the list as it is now, so an index left over from a longer list gives
// no photo instead of reading past the end.
std::optional<QString> TetherController::selectedPhoto() const {
    if (selectedIndex_ && *selectedIndex_ >= 0 && *selectedIndex_ < photos_.size()) return photos_[*selectedIndex_];
    return std::nullopt;
}

// ---- folders and names ----

// A shoot folder that cannot be made (a read-only or missing drive) takes no
// photos: the camera library keeps the old folder and says so, and the log
// must not claim the new one.
bool TetherController::_shootDirReachable() const { return !saveLocally_ || QDir().mkpath(shootDir()); }

QCoro::Task<> TetherController::setOutputDir(QString dir) {
    outputDir_ = dir;
    // Told at once: the list below comes from a worker.
    _notify(Changed::settings);
    preferences_.setValue(tether_pref::outputDir, dir);
    QDir().mkpath(dir);
    _noteOutputUsed(dir);
    // The folder has been asked for on disk before the camera library is pointed at it, and the
    // library is told before the list is read again.
    if (status_ == ConnectionStatus::connected) {
        const QString target = captureDir();
        const QString nameTemplate = _template();
        // The last argument carries the highest shot number known for this shoot, so that
        // numbering goes on after it.
        co_await bridge_.updateOutput(target, nameTemplate, _numberedAfter());
    }
    // The reachability check also creates the shoot folder, so the order matters: without a shoot
    // it is not run.
    if (hasShoot() && _shootDirReachable()) _log(line("Saving to {folder}", "Opslaan in {folder}", {{"folder", shootDir()}}));
    co_await reloadPhotos();
}

QCoro::Task<> TetherController::setShootName(QString name) {
    const QString trimmed = name.trimmed();
    // The same name again ends here: nothing is stored, the library is not told and the list is
    // not read again.
    if (trimmed == shootName_) {
        // Typed and then taken back: the card shows the taken name again.
        if (std::exchange(shootNameDraft_, std::nullopt)) _notify(Changed::settings);
        co_return;
    }
    shootName_ = trimmed;
    shootNameDraft_.reset();
    _notify(Changed::settings);
    preferences_.setValue(tether_pref::shootName, trimmed);
    // saveLocally_ is asked for separately because _shootDirReachable() answers true without
    // looking at the disk when saving is off, and the log would then name a folder that gets no
    // photos.
    if (hasShoot() && saveLocally_ && _shootDirReachable())
        _log(line("Saving to {folder}", "Opslaan in {folder}", {{"folder", shootDir()}}));
    if (status_ == ConnectionStatus::connected && hasShoot()) {
        const QString target = captureDir();
        const QString nameTemplate = _template();
        co_await bridge_.updateOutput(target, nameTemplate, _numberedAfter());
    }
    // A new name means another shoot folder, so the list is read again whether or not a camera is
    // connected.
    co_await reloadPhotos();
}

// Runs as the name is typed and notifies only when the outcome changes: whether the name gives a
// folder, and by how much it is too long. Going from "Ann" to "Anna" normally changes neither;
// clearing the field changes the first.
void TetherController::setShootNameDraft(const QString& text) {
    // What a name gives, as far as the screens tell it.
    auto gives = [this](const QString& name) {
        return std::pair(shootFolderName(name).isEmpty(), shootNameExcess(name, outputDir_));
    };
    const auto before = gives(shootNameAsTyped());
    const QString trimmed = text.trimmed();
    // Text equal to the taken name is no draft, so it is cleared instead of stored.
    if (trimmed == shootName_)
        shootNameDraft_.reset();
    else
        shootNameDraft_ = trimmed;
    if (gives(shootNameAsTyped()) != before) _notify(Changed::settings);
}

QCoro::Task<> TetherController::setNameTemplate(QString nameTemplate) {
    const QString trimmed = nameTemplate.trimmed();
    // A blank template falls back to the default, and the default is then what gets stored too.
    nameTemplate_ = trimmed.isEmpty() ? defaultNameTemplate() : trimmed;
    _mark(Changed::settings);
    preferences_.setValue(tether_pref::nameTemplate, nameTemplate_);
    if (status_ == ConnectionStatus::connected) {
        const QString target = captureDir();
        // The library gets the filled template; the preference above keeps the unfilled one.
        const QString filled = _template();
        co_await bridge_.updateOutput(target, filled, _numberedAfter());
    }
    // Sent after the library has been told. The folder stays the same, so the photo list is not
    // read again.
    _notify();
}

// ---- photo list ----

QCoro::Task<> TetherController::reloadPhotos() {
    // The watch is set before the listing, so a file that lands while the list is being read still
    // starts the folder timer.
    _watchFolder();
    QStringList photos;
    // With saving on but no shoot there is no folder to show, and the list becomes empty.
    if (!saveLocally_ || hasShoot()) {
        const QString dir = saveLocally_ ? shootDir() : tempDir_;
        try {
            const auto listed = co_await bridge_.listPhotos(dir);
            photos = QStringList(listed.begin(), listed.end());
        } catch (const std::exception& e) {
            // The failure is logged and the method goes on with an empty listing, to which the
            // kept photos are still added.
            _log(line("Cannot read {folder}: {error}", "Kan {folder} niet lezen: {error}",
                      {{"folder", captureDir()}, {"error", bridgeErrorText(e)}}),
                 true);
        }
        auto withKept = _withKept(std::move(photos), dir);
        // Listed on a worker: the controller may go meanwhile.
        const QPointer<TetherController> alive(this);
        photos = co_await std::move(withKept);
        // Once the controller is gone no member may be touched, so this check comes straight after
        // the wait.
        if (!alive) co_return;
    }
    _setPhotos(std::move(photos));
    if (photos_.isEmpty()) {
        selectedIndex_.reset();
    } else {
        // A reload selects the last photo whatever was selected before; _onFolderChanged is the
        // one that tries to keep the selection.
        selectedIndex_ = photos_.size() - 1;
    }
    _notify();
}

// Stops the timer too, so a listing still due for the old folder is dropped. With watchedDir_
// cleared, the next _watchFolder() call that has a folder sets up a watch again.
void TetherController::_stopWatch() {
    folderTimer_.stop();
    watchSubscription_.reset();
    watchedDir_.reset();
}

void TetherController::_watchFolder() {
    std::optional<QString> folder;
    if (!saveLocally_ || hasShoot()) folder = captureDir();
    // Called on every reload; for an unchanged folder the running watch and a pending timer are
    // left alone.
    if (folder == watchedDir_) return;
    _stopWatch();
    watchedDir_ = folder;
    if (!folder || !folders_ || !folders_->available()) return;
    try {
        // Thrown only to reach the catch below: a folder that cannot be made ends like a watch
        // that cannot start, with a debug line and no error for the caller.
        if (!QDir().mkpath(*folder)) throw std::runtime_error("the folder cannot be created");
        watchSubscription_ = folders_->watch(*folder);
        QObject::connect(watchSubscription_.get(), &FolderWatch::folderChanged, this,
                         &TetherController::_onFolderEvent);
        QObject::connect(watchSubscription_.get(), &FolderWatch::failed, this, [folder](const QString& error) {
            qDebug().noquote() << QStringLiteral("Not watching %1: %2").arg(*folder, error);
        });
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Not watching %1: %2").arg(*folder, QString::fromUtf8(e.what()));
    }
}

// Bursts (a hidden part file written, synced and renamed) end in one listing.
void TetherController::_onFolderEvent() { folderTimer_.start(); }

// Does a pending listing now instead of when the timer runs out, and nothing when none is pending.
// The timer is stopped first so the same burst is not listed twice.
QCoro::Task<> TetherController::fireFolderTimer() {
    if (!folderTimer_.isActive()) co_return;
    folderTimer_.stop();
    co_await _onFolderChanged();
}

QCoro::Task<> TetherController::_onFolderChanged() {
    if (!watchedDir_) co_return;
    // A copy, because watchedDir_ may change during the waits below; it is compared again before
    // the result is used.
    const QString dir = *watchedDir_;
    QStringList listed;
    try {
        const auto list = co_await bridge_.listPhotos(dir);
        listed = QStringList(list.begin(), list.end());
    } catch (const std::exception&) {
        // An unreadable folder counts as empty here and is not logged, unlike in reloadPhotos.
        listed.clear();
    }
    auto withKept = _withKept(std::move(listed), dir);
    const QPointer<TetherController> alive(this);
    listed = co_await std::move(withKept);
    // The listing is dropped when the controller is gone or now watches another folder, or none.
    if (!alive || watchedDir_ != dir) co_return;
    if (listed == photos_) co_return;

    // The selection is remembered by path, and its place noted, before the list is replaced, since
    // a new file can shift every index.
    const auto selected = selectedPhoto();
    const bool wasLast = selected && !photos_.isEmpty() && *selected == photos_.back();
    const qsizetype oldIndex = selectedIndex_.value_or(0);
    _setPhotos(std::move(listed));
    const qsizetype newIndex = selected ? photos_.indexOf(*selected) : -1;
    if (photos_.isEmpty()) {
        selectedIndex_.reset();
    } else if (newIndex < 0) {
        // The selected photo is gone, so the one now in its place is taken: index 2 of three
        // photos becomes 1 when two are left. With nothing selected before, this gives index 0.
        selectedIndex_ = std::clamp<qsizetype>(oldIndex, 0, photos_.size() - 1);
    } else if (wasLast && autoSelectNewest_) {
        // Moves on to the newest only for someone who was already at the end; whoever looks at an
        // earlier photo stays on it.
        selectedIndex_ = photos_.size() - 1;
    } else {
        selectedIndex_ = newIndex;
    }
    _notify();
}

// Only marks the change, and only if there is one; the caller sets the selection to match and then
// notifies.
void TetherController::_setPhotos(QStringList photos) {
    if (photos == photos_) return;
    photos_ = std::move(photos);
    _mark(Changed::photos);
}

// ---- selection and rotation ----

void TetherController::selectPhoto(qsizetype index) {
    // An index outside the list is ignored and the selection stays as it was.
    if (index < 0 || index >= photos_.size()) return;
    selectedIndex_ = index;
    _notify();
}

void TetherController::step(qsizetype delta) {
    if (photos_.isEmpty()) return;
    // With nothing selected, stepping starts from the last photo. The clamp below stops at both
    // ends instead of wrapping round.
    const qsizetype current = selectedIndex_.value_or(photos_.size() - 1);
    selectPhoto(std::clamp<qsizetype>(current + delta, 0, photos_.size() - 1));
}

int TetherController::rotationOf(const QString& path) const { return rotations_.value(path, 0); }

void TetherController::rotate(int delta) {
    if (liveView_) {
        // Keeps the turn within 0 to 3. In C++ the remainder takes the sign of the left side,
        // hence the added 4: from 0, a delta of -1 gives -1, then 3.
        liveViewRotation_ = ((liveViewRotation_ + delta) % 4 + 4) % 4;
        preferences_.setValue(tether_pref::liveViewRotation, liveViewRotation_);
        _notify(Changed::liveView);
        return;
    }
    const auto selected = selectedPhoto();
    if (!selected) return;
    const int turns = ((rotationOf(*selected) + delta) % 4 + 4) % 4;
    // No turn is stored as no entry, which rotationOf reads as 0.
    if (turns == 0) {
        rotations_.remove(*selected);
    } else {
        rotations_.insert(*selected, turns);
    }
    // Each turn also clears out entries of photos no longer in the list, so the stored map does
    // not keep growing. erase() gives the next iterator, so the loop does not advance by itself
    // there.
    for (auto it = rotations_.begin(); it != rotations_.end();) {
        it = photos_.contains(it.key()) ? std::next(it) : rotations_.erase(it);
    }
    _storeRotations();
    _notify(Changed::rotations);
}

QCoro::Task<> TetherController::setAutoRotateLiveView(bool on) {
    autoRotateLiveView_ = on;
    preferences_.setValue(tether_pref::autoRotateLiveView, on);
    _notify(Changed::settings | Changed::liveView);
    // Nothing is awaited here; this statement is what makes the function a coroutine, as its
    // return type needs.
    co_return;
}

namespace {

// The entries of a stored JSON object whose values are whole numbers. Entry
// by entry: one that is not a whole number (a hand edit, a text) is left
// out, and the others are kept. Within ±2^53 a double holds every whole
// number exactly, and the cast stays defined.
QMap<QString, qint64> _wholeNumbers(const std::optional<QString>& json) {
    QMap<QString, qint64> out;
    // No stored value, text that is not JSON and JSON that is not an object all give an empty map,
    // so callers need no error path.
    if (!json) return out;
    const QJsonDocument doc = QJsonDocument::fromJson(json->toUtf8());
    if (!doc.isObject()) return out;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const double v = it.value().toDouble(0.5);
        // The range is checked before the cast further down. From {"a": 2, "b": 1.5, "c": "3"}
        // only "a" is kept.
        if (!it.value().isDouble() || std::abs(v) > 9007199254740992.0 || v != std::trunc(v)) continue;
        out.insert(it.key(), qint64(v));
    }
    return out;
}

// The way back from _wholeNumbers, for both the rotations and the shot numbers; values are written
// as signed 64-bit whole numbers.
template <class Map>
QString _jsonObject(const Map& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), qint64(it.value()));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

void TetherController::_loadRotations(const std::optional<QString>& json) {
    rotations_.clear();
    const QMap<QString, qint64> stored = _wholeNumbers(json);
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // Brings a stored value into the range rotate() keeps: 5 becomes 1, -1 becomes 3, and 4
        // becomes 0 and is left out. The remainder is taken in 64 bits, before the cast to int.
        const int turns = int(((it.value() % 4) + 4) % 4);
        if (turns != 0) rotations_.insert(it.key(), turns);
    }
}

void TetherController::_storeRotations() {
    preferences_.setValue(tether_pref::previewRotations, _jsonObject(rotations_));
}

// ---- shot numbers ----

// Shot numbers come from the camera library's numbering; they grow within
// one folder and template, and the library numbers after the highest one
// told here, so no two captures of a shoot share a number even where the
// earlier ones are gone (uploaded and dropped) or elsewhere (held, kept).
void TetherController::_loadShotNumbers(const std::optional<QString>& json) {
    shotNumbers_.clear();
    const QMap<QString, qint64> stored = _wholeNumbers(json);
    // Zero and negative values are left out; cast to unsigned, -1 would become a huge number and
    // numbering would go on from there.
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (it.value() > 0) shotNumbers_.insert(it.key(), quint64(it.value()));
}

// Looked up by folder name, not by the typed name: "A/B" and "A:B" both save into "A-B" and so
// share one count. A shoot not seen before gives 0.
quint64 TetherController::_numberedAfter() const { return shotNumbers_.value(shootFolderName(shootName_), 0); }

void TetherController::_noteShotNumber(quint64 seq) {
    // A capture belongs to the shoot it was taken in, the current one.
    const QString shoot = shootFolderName(shootName_);
    // The stored number only grows: with 12 stored, a late 9 changes nothing. Without a shoot
    // folder there is no key to store it under.
    if (seq == 0 || shoot.isEmpty() || seq <= shotNumbers_.value(shoot, 0)) return;
    shotNumbers_.insert(shoot, seq);
    preferences_.setValue(tether_pref::shotNumbers, _jsonObject(shotNumbers_));
}

// ---- deleting and moving ----

QCoro::Task<int> TetherController::deletePhotos(QStringList paths) {
    QSet<QString> deleted;
    for (const QString& path : paths) {
        // A photo held in memory is released instead of deleted as a file.
        if (heldInMemory_.contains(path)) {
            _releaseHeld(path);
            deleted.insert(path);
        } else if (const auto error = tether_files::deleteFile(path)) {
            _log(line("Couldn't delete {file}: {error}", "Kan {file} niet verwijderen: {error}",
                      {{"file", QFileInfo(path).fileName()}, {"error", *error}}),
                 true);
        } else {
            deleted.insert(path);
        }
    }
    // Counts only what is gone; a photo that could not be deleted has been logged and stays in the
    // list.
    const int n = int(deleted.size());
    if (n > 0) {
        const QString count = QString::number(n);
        _log(n == 1 ? line("Deleted 1 photo", "1 foto verwijderd")
                    : line("Deleted {n} photos", "{n} foto's verwijderd", {{"n", count}}));
    }
    // Called even when nothing was deleted, because it also sends the notification.
    _dropPhotos(deleted);
    co_return n;
}

// Off the UI thread: across file systems each move is a copy.
QCoro::Task<> TetherController::_galleryMoves(const QStringList& moving, std::vector<HeldCopy> held,
                                              const QString& folder, QSet<QString>& moved) {
    // The job works on its own copies of the lists, while `moved` belongs to the caller and is
    // filled by the outcome handler on the controller's side. The caller must keep that set alive
    // until the returned task ends.
    return moves_.runAndWait(
        [moving, held, folder](CaptureMoves::Context& context) {
            // Announced once with the total for both kinds, and not at all when there is nothing
            // to move.
            if (!moving.isEmpty() || !held.empty()) context.starting(int(moving.size() + held.size()), folder);
            // Held copies go first and without looking at `stopped`, so each one is tried even
            // while the owner is going; only the file moves below are cut short.
            for (const HeldCopy& copy : held) {
                QString error;
                const auto to = writeHeldCopy(copy, folder, error);
                context.tell({copy.path, to, error});
            }
            for (const QString& path : moving) {
                if (context.stopped) break;
                QString error;
                const auto to = safe_move::moveToFreeName(path, folder, error);
                context.tell({path, to, error});
            }
        },
        {[this, moved = &moved](const CaptureMoves::Outcome& outcome) {
             // Only a photo with a new place counts as moved. A failed one is logged and stays in
             // the list, as it is missing from `moved`.
             if (outcome.to) {
                 moved->insert(outcome.from);
                 _releaseHeld(outcome.from);
                 return;
             }
             _log(line("Couldn't move {file}: {error}", "Kan {file} niet verplaatsen: {error}",
                       {{"file", photoFileName(outcome.from)}, {"error", outcome.error}}),
                  true);
         },
         [this](int count, const QString& into) { _movesStarting(count, into); },
         [this] { _movesEnded(); }});
}

QCoro::Task<int> TetherController::movePhotos(QStringList paths, QString folder) {
    // Made absolute and cleaned so that two spellings of one folder compare equal:
    // "/shoots/a/../b/" becomes "/shoots/b".
    const QString target = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList moving;
    std::vector<HeldCopy> held;
    for (const QString& path : paths) {
        // The copies come with open file descriptors. The one for this path goes into the job with
        // its descriptor; the others are closed here, or they would stay open.
        if (heldInMemory_.contains(path)) {
            // Written out there, which is where it is then.
            for (HeldCopy& copy : _heldCopiesFor(std::nullopt))
                if (copy.path == path) held.push_back(std::exchange(copy, {}));
                else if (copy.fd >= 0) ::close(copy.fd);
        } else if (QDir::cleanPath(QFileInfo(path).absolutePath()) != target) {
            // Photos already in the target folder are passed over and are not counted as moved.
            moving.append(path);
        }
    }
    // Lives in this coroutine's frame, which lasts across the wait below, so the handlers can
    // write into it.
    QSet<QString> moved;
    // This call already starts the job; the co_await below only waits for its end.
    auto moves = _galleryMoves(moving, std::move(held), folder, moved);
    // The moves end early when the controller goes; nothing is left to tell.
    const QPointer<TetherController> alive(this);
    co_await std::move(moves);
    if (!alive) co_return 0;
    const int n = int(moved.size());
    if (n > 0) {
        const QString count = QString::number(n);
        _log(n == 1 ? line("Moved 1 photo to {folder}", "1 foto verplaatst naar {folder}", {{"folder", folder}})
                    : line("Moved {n} photos to {folder}", "{n} foto's verplaatst naar {folder}",
                           {{"n", count}, {"folder", folder}}));
    }
    _dropPhotos(moved);
    co_return n;
}

void TetherController::_dropPhotos(const QSet<QString>& paths) {
    if (!paths.isEmpty()) {
        // Taken before the list shrinks, as the index means something else afterwards.
        const auto selected = selectedPhoto();
        const qsizetype oldIndex = selectedIndex_.value_or(0);
        const auto dropped =
            std::remove_if(photos_.begin(), photos_.end(), [&](const QString& p) { return paths.contains(p); });
        // Must come before the erase, which invalidates `dropped`.
        if (dropped != photos_.end()) _mark(Changed::photos);
        photos_.erase(dropped, photos_.end());
        for (const QString& path : paths) {
            keptForUpload_.remove(path);
            _unmarkNotHeld(path);
        }
        // A later capture may take a dropped photo's name (numbering starts
        // again after the highest file left): it must not inherit its turn.
        bool turnsDropped = false;
        // The |= runs the removal for every path; a short-circuiting || would stop at the first
        // turn found.
        for (const QString& path : paths) turnsDropped |= rotations_.remove(path) > 0;
        if (turnsDropped) {
            _storeRotations();
            _mark(Changed::rotations);
        }
        const qsizetype index = selected ? photos_.indexOf(*selected) : -1;
        if (photos_.isEmpty()) {
            selectedIndex_.reset();
        } else {
            // With A, B, C, D and C selected, dropping A keeps C, now at index 1; dropping C keeps
            // index 2, which is then D.
            selectedIndex_ = index >= 0 ? index : std::clamp<qsizetype>(oldIndex, 0, photos_.size() - 1);
        }
    }
    // Also sent for an empty set, so log lines about failed deletes or moves still reach the
    // screens.
    _notify();
}
