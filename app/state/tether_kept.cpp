// Captures the capture folder refused (a full disk, a folder that cannot be
// written), which the camera library keeps in the user's state folder: told
// of as they come, listed with their folder's photos, and moved into that
// folder once a capture saves there, at connect and after the next start's
// first frame, which says where any are still kept. Every move runs off the
// UI thread (CaptureMoves), and goes only where this program saved: a kept
// folder's ".shoot" note is read, never trusted.
#include "state/tether_controller.h"

#include "base/display_path.h"
#include "base/safe_move.h"
#include "base/safe_file.h"
#include "state/tether_prefs.h"
#include "state/tether_text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using tether_text::folderLine;
using tether_text::line;

namespace {

// The file in each shoot's folder of kept captures that names the shoot
// folder (its absolute path), as the camera library writes it.
constexpr const char* _kShootFile = ".shoot";
// A path: never more than a few kilobytes.
constexpr int64_t _kShootFileMax = 64 * 1024;
// How many output folders are remembered as ones this program saved into.
constexpr qsizetype _kOutputsKept = 64;

QString _cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Where kept captures may go: the shoot folders directly inside an output
// folder this program used, and this run's temporary folder (captures held
// with saving off that the state folder's disk refused).
struct _Places {
    QSet<QString> outputs;
    QString tempDir;

    bool recorded(const QString& shoot) const {
        if (shoot.isEmpty()) return false;
        if (!tempDir.isEmpty() && shoot == _cleanAbsolute(tempDir)) return true;
        const QFileInfo info(shoot);
        const QString name = info.fileName();
        return !name.isEmpty() && shootFolderName(name) == name && outputs.contains(info.absolutePath());
    }
};

struct _KeptFolder {
    QString path;
    QString named;         // what its note names, empty when unreadable
    bool trusted = false;  // named is a place of _Places
};

// The kept folders of `base`. Each note is read bounded, without waiting
// and without following a link (a FIFO or a link planted there is simply
// unreadable). Blocking: off the UI thread.
std::vector<_KeptFolder> _keptFolders(const QString& base, const _Places& places) {
    std::vector<_KeptFolder> out;
    if (base.isEmpty()) return out;
    const QDir dir(base);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name)) {
        _KeptFolder folder{info.absoluteFilePath(), {}, false};
        const safe_file::Read note = safe_file::read(QDir(folder.path).filePath(QLatin1String(_kShootFile)),
                                                     _kShootFileMax, safe_file::Links::refuse);
        if (note.ok() && !note.bytes.isEmpty() && !note.bytes.contains('\0'))
            folder.named = _cleanAbsolute(QFile::decodeName(note.bytes));
        folder.trusted = places.recorded(folder.named);
        out.push_back(std::move(folder));
    }
    return out;
}

// A file's modification time in ns, or 0 when it cannot be read.
qint64 _timeOf(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return 0;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

struct _Timed {
    qint64 time;
    QString path;
};

// The photos of one kept folder, oldest first: regular files with a photo
// extension only (hidden ones are the library's own, anything else is none
// of the shoot's), each with its time. One look at each file, however many
// there are.
std::vector<_Timed> _timedCapturesIn(const QString& folder) {
    std::vector<_Timed> out;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(QLatin1Char('.')) || !isPhotoFile(name)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back({qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, folder + QLatin1Char('/') + name});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const _Timed& a, const _Timed& b) { return a.time != b.time ? a.time < b.time : a.path < b.path; });
    return out;
}

QStringList _capturesIn(const QString& folder) {
    QStringList out;
    for (_Timed& capture : _timedCapturesIn(folder)) out.append(std::move(capture.path));
    return out;
}

// `listed` with the kept captures of the shoot folder `shoot` added, all in
// the order they were taken. Blocking: off the UI thread.
QStringList _listedWithKept(QStringList listed, const QString& shoot, const QString& base, const _Places& places) {
    const QString folder = _cleanAbsolute(shoot);
    const QSet<QString> seen(listed.begin(), listed.end());
    std::vector<_Timed> kept;
    for (const _KeptFolder& note : _keptFolders(base, places)) {
        if (!note.trusted || note.named != folder) continue;
        for (_Timed& capture : _timedCapturesIn(note.path))
            if (!seen.contains(capture.path)) kept.push_back(std::move(capture));
    }
    bool inMemory = false;
    for (const QString& path : listed) inMemory |= path.startsWith(QLatin1String("/proc/"));
    if (kept.empty() && !inMemory) return listed;
    std::vector<_Timed> timed;
    timed.reserve(size_t(listed.size()) + kept.size());
    for (const QString& path : listed) timed.push_back({_timeOf(QFile::encodeName(path)), path});
    for (_Timed& capture : kept) timed.push_back(std::move(capture));
    std::stable_sort(timed.begin(), timed.end(), [](const _Timed& a, const _Timed& b) { return a.time < b.time; });
    QStringList out;
    out.reserve(qsizetype(timed.size()));
    for (_Timed& t : timed) out.append(std::move(t.path));
    return out;
}

// Makes the shoot folder again where its parent is still there: one deleted
// by hand is made again, but a drive that is gone is not stood in for.
bool _reachable(const QString& folder) {
    const QFileInfo info(folder);
    if (info.isDir()) return true;
    return QFileInfo(info.absolutePath()).isDir() && QDir().mkdir(folder);
}

// A kept folder whose captures all went: the library makes it again when
// it needs it.
void _removeIfEmpty(const QString& folder) {
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (left != QStringList{QLatin1String(_kShootFile)}) return;
    QFile::remove(QDir(folder).filePath(QLatin1String(_kShootFile)));
    QDir().rmdir(folder);
}

// What one kept folder gave back.
struct _Return {
    QString kept;
    QString shoot;  // where they belong (what the note names)
    bool trusted = false;
    int moved = 0;
    int left = 0;
};

// Moves the kept captures back into their shoot folders, one folder after
// the other, each oldest first, telling each move; a folder that refuses
// one (still no room) keeps the rest for the next chance. `only` limits it
// to one shoot folder; `makeShoot` makes a deleted one again. Runs on the
// moves' thread.
void _returnJob(CaptureMoves::Context& context, const QString& base, const _Places& places,
                const std::optional<QString>& only, bool makeShoot, const std::vector<HeldCopy>& held,
                std::vector<_Return>& out) {
    if (!held.empty() && only) {
        // Those held in memory first: they are lost if the program ends.
        _Return result{{}, *only, true, 0, int(held.size())};
        context.starting(int(held.size()), *only);
        size_t at = 0;
        for (; at < held.size() && !context.stopped; ++at) {
            QString error;
            const auto to = writeHeldCopy(held[at], *only, error);
            context.tell({held[at].path, to, error});
            if (!to) {
                ++at;
                break;
            }
            ++result.moved;
            --result.left;
        }
        for (; at < held.size(); ++at) ::close(held[at].fd);
        out.push_back(std::move(result));
    }
    if (base.isEmpty() || !QFileInfo(base).isDir()) return;
    for (const _KeptFolder& kept : _keptFolders(base, places)) {
        if (only && (!kept.trusted || kept.named != *only)) continue;
        const QStringList captures = _capturesIn(kept.path);
        _Return result{kept.path, kept.named, kept.trusted, 0, int(captures.size())};
        if (!captures.isEmpty() && kept.trusted && (!makeShoot || _reachable(kept.named))) {
            context.starting(int(captures.size()), kept.named);
            const safe_move::Options options{safe_move::photoModeOf(kept.named)};
            for (const QString& path : captures) {
                if (context.stopped) break;
                QString error;
                const auto to = safe_move::moveToFreeName(path, kept.named, error, options);
                context.tell({path, to, error});
                // Still no room: the rest waits for the next chance as well.
                if (!to) break;
                ++result.moved;
                --result.left;
            }
        }
        if (result.left == 0) _removeIfEmpty(kept.path);
        if (!captures.isEmpty()) out.push_back(std::move(result));
    }
}

tether_text::Line _returned(int moved, const QString& folder) {
    return moved == 1 ? folderLine("Moved 1 photo that could not be saved before into {folder}",
                                   "1 foto die eerder niet kon worden opgeslagen, verplaatst naar {folder}", folder)
                      : folderLine("Moved {n} photos that could not be saved before into {folder}",
                                   "{n} foto's die eerder niet konden worden opgeslagen, verplaatst naar {folder}",
                                   folder, {{"n", QString::number(moved)}});
}

tether_text::Line _stillKept(const _Return& r) {
    const std::initializer_list<std::pair<const char*, QString>> values{
        {"n", QString::number(r.left)}, {"shoot", displayPath(r.shoot)}};
    if (!r.trusted) {
        // Its note names no folder this program saved into (or none at all):
        // nothing there is moved by itself.
        return r.left == 1 ? folderLine("1 photo that could not be saved is kept in {folder}. Move it where it belongs.",
                                        "1 foto die niet kon worden opgeslagen, staat in {folder}. Verplaats hem naar "
                                        "waar hij hoort.",
                                        r.kept, values)
                           : folderLine("{n} photos that could not be saved are kept in {folder}. Move them where they "
                                        "belong.",
                                        "{n} foto's die niet konden worden opgeslagen, staan in {folder}. Verplaats "
                                        "ze naar waar ze horen.",
                                        r.kept, values);
    }
    return r.left == 1 ? folderLine("1 photo that could not be saved is still kept in {folder}. It is moved into {shoot} "
                                    "once it can be saved there.",
                                    "1 foto die niet kon worden opgeslagen, staat nog in {folder}. Hij wordt naar "
                                    "{shoot} verplaatst zodra dat kan.",
                                    r.kept, values)
                       : folderLine("{n} photos that could not be saved are still kept in {folder}. They are moved "
                                    "into {shoot} once they can be saved there.",
                                    "{n} foto's die niet konden worden opgeslagen, staan nog in {folder}. Ze worden "
                                    "naar {shoot} verplaatst zodra dat kan.",
                                    r.kept, values);
}

// Lines told together on screen as one.
tether_text::Line _joined(const std::vector<tether_text::Line>& lines) {
    tether_text::Line out;
    for (const tether_text::Line& l : lines) {
        out.en += (out.en.isEmpty() ? QString() : QStringLiteral(" ")) + l.en;
        out.nl += (out.nl.isEmpty() ? QString() : QStringLiteral(" ")) + l.nl;
        if (out.path.isEmpty()) out.path = l.path;
    }
    return out;
}

}  // namespace

QString TetherController::keptCapturesDir() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) return {};
        state = QDir(home).filePath(QStringLiteral(".local/state"));
    }
    return QDir(state).filePath(QStringLiteral("Kiravo/Kept"));
}

bool TetherController::_isKept(const QString& path) const {
    const QString base = keptCapturesDir();
    return !base.isEmpty() && _cleanAbsolute(path).startsWith(_cleanAbsolute(base) + QLatin1Char('/'));
}

void TetherController::_noteOutputUsed(const QString& dir) {
    const QString clean = _cleanAbsolute(dir);
    if (clean.isEmpty() || outputsUsed_.value(0) == clean) return;
    outputsUsed_.removeAll(clean);
    outputsUsed_.prepend(clean);
    while (outputsUsed_.size() > _kOutputsKept) outputsUsed_.removeLast();
    preferences_.setValue(tether_pref::outputDirsUsed, outputsUsed_);
}

void TetherController::_onKept(const wire::SavedPhotoInfo& photo) {
    refused_.insert(photo.path);
    const QFileInfo kept(photo.path);
    const QString target = saveLocally_ ? shootFolderName(shootName_) : QFileInfo(tempDir_).fileName();
    // The photo as it is kept: the name it would have had, not the camera's.
    const std::initializer_list<std::pair<const char*, QString>> values{
        {"file", kept.fileName()}, {"shoot", target}, {"error", photo.refused.value_or(QString())}};
    const QString folder = kept.absolutePath();
    tether_text::Line told;
    // Only from the state folder does it go back by itself.
    if (_isKept(photo.path)) {
        told = photo.disk_full
                   ? folderLine("The disk is full: {file} could not be saved in {shoot}. It is kept in {folder} and "
                                "moved there when there is room.",
                                "De schijf is vol: {file} kon niet worden opgeslagen in {shoot}. Het wordt bewaard in "
                                "{folder} en daarheen verplaatst zodra er ruimte is.",
                                folder, values)
                   : folderLine("{file} could not be saved in {shoot} ({error}). It is kept in {folder} and moved there "
                                "once it can be saved.",
                                "{file} kon niet worden opgeslagen in {shoot} ({error}). Het wordt bewaard in {folder} "
                                "en daarheen verplaatst zodra dat kan.",
                                folder, values);
    } else {
        told = photo.disk_full ? folderLine("The disk is full: {file} could not be saved in {shoot}. It is kept in "
                                            "{folder}.",
                                            "De schijf is vol: {file} kon niet worden opgeslagen in {shoot}. Het wordt "
                                            "bewaard in {folder}.",
                                            folder, values)
                               : folderLine("{file} could not be saved in {shoot} ({error}). It is kept in {folder}.",
                                            "{file} kon niet worden opgeslagen in {shoot} ({error}). Het wordt bewaard "
                                            "in {folder}.",
                                            folder, values);
    }
    _log(told, true);
    _setNotice(CaptureNotice::Kind::error, told);
}

namespace {

// Made outside a coroutine: GCC 12 destroys what a lambda made inside one
// captures twice.
QFuture<QStringList> _listedWithKeptLater(QStringList listed, QString folder, QString base, _Places places) {
    return QtConcurrent::run([listed = std::move(listed), folder = std::move(folder), base = std::move(base),
                              places = std::move(places)]() mutable {
        return _listedWithKept(std::move(listed), folder, base, places);
    });
}

}  // namespace

QFuture<QStringList> TetherController::_withKept(QStringList listed, const QString& folder) const {
    // Those held in memory are listed with their folder's photos too.
    for (auto it = heldInMemory_.begin(); it != heldInMemory_.end(); ++it)
        if (QDir::cleanPath(it->shoot) == QDir::cleanPath(folder) && !listed.contains(it.key())) listed.append(it.key());
    const _Places places{QSet<QString>(outputsUsed_.begin(), outputsUsed_.end()), tempDir_};
    return _listedWithKeptLater(std::move(listed), folder, keptCapturesDir(), places);
}

void TetherController::_followMove(const QString& from, const QString& to) {
    const qsizetype index = photos_.indexOf(from);
    if (index >= 0) {
        photos_[index] = to;
        _mark(Changed::photos);
    }
    if (rotations_.contains(from)) {
        rotations_.insert(to, rotations_.take(from));
        _storeRotations();
        _mark(Changed::rotations);
    }
    if (keptForUpload_.remove(from)) keptForUpload_.insert(to);
    refused_.remove(from);
    if (standIn_ && standIn_->path == from) standIn_->path = to;
    // An upload queued under the kept path goes from the shoot folder.
    QMetaObject::invokeMethod(this, [this, from, to] { emit photoMoved(from, to); }, Qt::QueuedConnection);
}

void TetherController::_runReturns(std::optional<QString> only, bool atStart) {
    const QString base = keptCapturesDir();
    if (only) *only = _cleanAbsolute(*only);
    std::vector<HeldCopy> held = _heldCopiesFor(only);
    if (base.isEmpty() && held.empty()) return;
    // A return of this folder that has not begun yet does for every capture
    // that asks meanwhile (one held in memory since is not in it).
    auto begun = std::make_shared<std::atomic_bool>(false);
    if (only && held.empty()) {
        if (const auto queued = returnsQueued_.value(*only); queued && !*queued) return;
        returnsQueued_.insert(*only, begun);
    }
    const _Places places{QSet<QString>(outputsUsed_.begin(), outputsUsed_.end()), tempDir_};
    auto results = std::make_shared<std::vector<_Return>>();
    moves_.run(
        [base, places, only, atStart, held, results, begun](CaptureMoves::Context& context) {
            *begun = true;
            _returnJob(context, base, places, only, atStart, held, *results);
        },
        {[this](const CaptureMoves::Outcome& outcome) {
             if (outcome.to && heldInMemory_.contains(outcome.from))
                 _followHeld(outcome.from, *outcome.to);
             else if (outcome.to)
                 _followMove(outcome.from, *outcome.to);
             _notifyLater();
         },
         [this](int count, const QString& folder) { _movesStarting(count, folder); },
         [this, only, atStart, results, begun] {
             if (only && returnsQueued_.value(*only) == begun) returnsQueued_.remove(*only);
             const bool shown = _movesEnded();
             std::vector<tether_text::Line> moved;
             std::vector<tether_text::Line> still;
             int left = 0;
             for (const _Return& r : *results) {
                 if (r.moved > 0) {
                     moved.push_back(_returned(r.moved, r.shoot));
                     _log(moved.back());
                 }
                 left += r.left;
                 // Outside the start, what stays is told by its refusal.
                 if (atStart && r.left > 0) {
                     still.push_back(_stillKept(r));
                     _log(still.back(), true);
                 }
             }
             // The refusal's message is withdrawn once nothing waits any
             // more, and the move is told in its place.
             if (!still.empty())
                 _setNotice(CaptureNotice::Kind::error, _joined(still));
             else if (!moved.empty() && (left == 0 || shown))
                 _setNotice(CaptureNotice::Kind::done, _joined(moved));
             _notify();
         }});
}

void TetherController::_returnKept(const QString& folder) { _runReturns(folder, false); }

void TetherController::returnKeptCaptures() {
    if (startReturnsDone_) return;
    startReturnsDone_ = true;
    _finishEndedRuns();
    _runReturns(std::nullopt, true);
}

// Many moves told at once (a burst of outcomes handed over together) are
// shown in one step, not one step for each file.
void TetherController::_notifyLater() {
    if (notifyQueued_) return;
    notifyQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        notifyQueued_ = false;
        _notify();
    });
}

// ---- on-screen notice of captures that move or wait ----

void TetherController::_setNotice(CaptureNotice::Kind kind, const tether_text::Line& text) {
    notice_ = CaptureNotice{kind, text};
    _mark(Changed::notice);
}

void TetherController::_clearNotice() {
    notice_.reset();
    _mark(Changed::notice);
}

void TetherController::_movesStarting(int count, const QString& folder) {
    const QString name = QFileInfo(folder).fileName();
    movingLine_ = count == 1 ? line("Moving 1 photo into {folder}…", "1 foto verplaatsen naar {folder}…",
                                    {{"folder", name}})
                             : line("Moving {n} photos into {folder}…", "{n} foto's verplaatsen naar {folder}…",
                                    {{"n", QString::number(count)}, {"folder", name}});
    movingShown_ = false;
    movingTimer_.start();
}

void TetherController::_onMovingTimer() {
    if (moves_.pending() == 0) return;
    movingShown_ = true;
    _setNotice(CaptureNotice::Kind::underWay, movingLine_);
    _notify();
}

bool TetherController::_movesEnded() {
    movingTimer_.stop();
    const bool shown = std::exchange(movingShown_, false);
    if (shown && notice_ && notice_->kind == CaptureNotice::Kind::underWay) _clearNotice();
    return shown;
}

QCoro::Task<> TetherController::settleMoves() {
    auto settled = moves_.whenSettled();
    co_await std::move(settled);
}
