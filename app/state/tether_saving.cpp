// The saving rules of TetherController: what stays of each saved capture,
// the temporary folder for captures kept only for their upload, the pruning
// that keeps at most 50 unsaved captures, and the captures whose upload
// never ended, kept when the program quits.
#include "state/tether_controller.h"

#include "base/async.h"
#include "base/display_path.h"
#include "base/safe_move.h"
#include "l10n/app_localizations.h"
#include "state/tether_files.h"
#include "state/tether_prefs.h"
#include "state/tether_text.h"

#include <QDir>
#include <QFileInfo>

#include <QPointer>

#include <algorithm>

using tether_text::folderLine;
using tether_text::line;

QString TetherController::formatSize(qint64 bytes) {
    if (bytes >= 1048576) return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    return QString::number(qRound64(double(bytes) / 1024.0)) + QStringLiteral(" KB");
}

void TetherController::_publish(const QString& path) {
    // Listeners get the path after the current step, never in the middle of it.
    QMetaObject::invokeMethod(this, [this, path] { emit photoSaved(path); }, Qt::QueuedConnection);
}

namespace {

// The shot a saved path belongs to: its folder and name without the
// extension. The camera library names a shot's RAW and JPEG alike.
QString _shotOf(const QString& path) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > path.lastIndexOf(QLatin1Char('/')) ? path.left(dot) : path;
}

// The camera's file name without its extension: a camera names a shot's
// RAW and JPEG alike (IMG_0005.CR3, IMG_0005.JPG).
QString _cameraStem(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

}  // namespace

void TetherController::_logSaved(const QString& path, qint64 size) {
    // Told as kept, with where it is, when it came.
    if (refused_.contains(path)) return;
    _log(line("Saved {file} ({size})", "{file} opgeslagen ({size})",
              {{"file", QFileInfo(path).fileName()}, {"size", formatSize(size)}}));
}

void TetherController::_logHeld(const QString& path, qint64 size, bool forUpload) {
    const QString file = QFileInfo(path).fileName();
    const QString bytes = formatSize(size);
    _log(forUpload ? line("Holding {file} ({size}) for its upload: saving locally is off",
                          "{file} ({size}) bewaard voor de upload: lokaal opslaan staat uit",
                          {{"file", file}, {"size", bytes}})
                   : line("Holding {file} ({size}) for viewing only: saving locally is off",
                          "{file} ({size}) alleen bewaard om te bekijken: lokaal opslaan staat uit",
                          {{"file", file}, {"size", bytes}}));
}

void TetherController::_onSaved(const QString& savedPath, const QString& cameraName, qint64 size) {
    const QString path = savedPath;
    // Written into the temporary folder just before saving was switched on
    // (the camera library had not yet been told): it is saved as the
    // captures held until then were, after them, and followed there.
    if (saveLocally_ && _inTempDir(path))
        async::fireAndForget(_keepUnsaved({path}, false), "keeping a held capture");
    const QString shot = _shotOf(path);
    // A capture of another shot: the one waiting had no file in the format.
    if (standIn_ && standIn_->shot != shot) _settleStandIn(false);
    // One held in memory is offered for upload once it is written out.
    const bool inMemory = heldInMemory_.contains(path);
    const bool keep = uploadHook_ && !inMemory ? uploadHook_(path) : false;
    if (!saveLocally_ || keeps(localFormat_, path)) {
        if (saveLocally_)
            _logSaved(path, size);
        else
            _logHeld(path, size, keep);
        if (standIn_) _settleStandIn(true);
        keptShot_ = shot;
        _addPhoto(path);
        if (!saveLocally_ && keep) _hold(path);
        if (!saveLocally_ && !keep) _markNotHeld(path);
        if (!inMemory) _publish(path);
        if (!saveLocally_) _pruneUnsaved();
    } else if (keptShot_ == shot) {
        // The other file of a RAW + JPEG pair, after the one that is kept.
        _refuse(path, keep);
    } else {
        // Nothing of this shot is kept yet: it stands in for the shot until
        // its file in the format comes, or it is clear none will.
        standIn_ = StandIn{path, shot, keep, size, _cameraStem(cameraName)};
        _addPhoto(path);
        standInTimer_.start();
    }
    _notify();
}

// A file the camera library begins to download while a capture stands in
// for its shot: one of the same shot (or one the camera gave no name) is
// waited for until it is saved, and decides then; one of another shot means
// this shot brought nothing more, which is told now rather than when the
// wait ends.
void TetherController::_onDownloading(const QString& cameraName) {
    if (!standIn_) return;
    const bool unnamed = cameraName.startsWith(QLatin1String("object "));
    if (unnamed || _cameraStem(cameraName).compare(standIn_->cameraStem, Qt::CaseInsensitive) == 0) {
        standInTimer_.stop();
        return;
    }
    _settleStandIn(false);
}

void TetherController::_refuse(const QString& path, bool keep) {
    const QString ext = QFileInfo(path).suffix().toUpper();
    if (!notSavedExtensions_.contains(ext)) {
        notSavedExtensions_.insert(ext);
        _log(line("Not saving {ext} files locally: saving {label} only",
                  "{ext}-bestanden worden niet lokaal opgeslagen: alleen {label} wordt opgeslagen",
                  {{"ext", ext}, {"label", photoFormatLabel(currentStrings(), localFormat_)}}));
    }
    if (keep) {
        _moveToTemp(path);
    } else {
        tether_files::deleteFile(path);
    }
}

void TetherController::_settleStandIn(bool replaced) {
    if (!standIn_) return;
    const StandIn standIn = *std::exchange(standIn_, std::nullopt);
    standInTimer_.stop();
    if (replaced) {
        // Its shot's file in the format came: it goes as the pair's other file.
        const auto selected = selectedPhoto();
        if (photos_.removeAll(standIn.path) > 0) {
            _mark(Changed::photos);
            const qsizetype index = selected ? photos_.indexOf(*selected) : -1;
            if (photos_.isEmpty())
                selectedIndex_.reset();
            else
                selectedIndex_ = index >= 0 ? index : photos_.size() - 1;
        }
        _refuse(standIn.path, standIn.keep);
        return;
    }
    // The camera sent this shot in the other format only: dropping it would
    // lose the shot, so it is kept, and the photographer is told what to
    // change, once per extension and choice of format.
    _logSaved(standIn.path, standIn.size);
    _publish(standIn.path);
    const QString ext = QFileInfo(standIn.path).suffix().toUpper();
    if (keptExtensions_.contains(ext)) return;
    keptExtensions_.insert(ext);
    const AppLocalizations& strings = currentStrings();
    const QString wanted = photoFormatLabel(strings, localFormat_);
    const QString got = photoFormatLabel(strings, localFormat_ == PhotoFormat::raw ? PhotoFormat::jpeg : PhotoFormat::raw);
    _log(line("No {wanted} file came with {file}; it is kept. Set the camera to {wanted} or RAW + JPEG, or choose "
              "{got} or {both} in Shoot → Save",
              "Er kwam geen {wanted}-bestand bij {file}; het is bewaard. Zet de camera op {wanted} of RAW + JPEG, of "
              "kies {got} of {both} bij Fotograferen → Opslaan",
              {{"wanted", wanted},
               {"got", got},
               {"both", photoFormatLabel(strings, PhotoFormat::both)},
               {"file", QFileInfo(standIn.path).fileName()}}),
         true);
}

void TetherController::settlePendingShot() {
    if (!standIn_) return;
    _settleStandIn(false);
    _notify();
}

void TetherController::_addPhoto(const QString& path) {
    photos_.removeAll(path);
    photos_.append(path);
    _mark(Changed::photos);
    if (autoSelectNewest_ || !selectedIndex_) selectedIndex_ = photos_.size() - 1;
}

void TetherController::_pruneUnsaved() {
    if (photos_.size() <= kUnsavedLimit) return;
    const qsizetype excess = photos_.size() - kUnsavedLimit;
    QStringList victims;
    for (const QString& path : photos_) {
        if (victims.size() == excess) break;
        if (!keptForUpload_.contains(path) && !heldInMemory_.contains(path)) victims.append(path);
    }
    if (victims.isEmpty()) return;
    const auto selected = selectedPhoto();
    for (const QString& victim : victims) photos_.removeAll(victim);
    _mark(Changed::photos);
    const qsizetype index = selected ? photos_.indexOf(*selected) : -1;
    if (photos_.isEmpty()) {
        selectedIndex_.reset();
    } else {
        selectedIndex_ = index >= 0 ? index : photos_.size() - 1;
    }
    for (const QString& victim : victims) {
        _unmarkNotHeld(victim);
        if (const auto error = tether_files::deleteFile(victim)) {
            _log(line("Couldn't delete {file}: {error}", "Kan {file} niet verwijderen: {error}",
                      {{"file", QFileInfo(victim).fileName()}, {"error", *error}}),
                 true);
            continue;
        }
        _log(line("Deleted {file}: with saving locally off only the newest {n} captures are kept",
                  "{file} verwijderd: met lokaal opslaan uit blijven alleen de nieuwste {n} opnames bewaard",
                  {{"file", QFileInfo(victim).fileName()}, {"n", QString::number(kUnsavedLimit)}}));
    }
}

// A held capture in the temporary folder carries no mark, so that a later
// start keeps it if this run ends before its upload; a mark left by an
// earlier file of the same name must not let it go.
void TetherController::_hold(const QString& path) {
    keptForUpload_.insert(path);
    _unmarkNotHeld(path);
}

void TetherController::_markNotHeld(const QString& path) const {
    if (_inTempDir(path)) tether_files::markNotHeld(path);
}

void TetherController::_unmarkNotHeld(const QString& path) const {
    if (_inTempDir(path)) tether_files::unmarkNotHeld(path);
}

bool TetherController::_inTempDir(const QString& path) const {
    return !tempDir_.isEmpty() && QDir::cleanPath(QFileInfo(path).absolutePath()) == QDir::cleanPath(tempDir_);
}

// Never replaces a file already kept there: a second capture of the same
// name gets a numbered name. Once it is there it is held for its upload and
// published; until then nothing lists it.
void TetherController::_moveToTemp(const QString& path) {
    const QString folder = tempDir_;
    moves_.run(
        [path, folder](CaptureMoves::Context& context) {
            QString error;
            const auto to = safe_move::moveToFreeName(path, folder, error);
            context.tell({path, to, error});
        },
        {[this](const CaptureMoves::Outcome& outcome) {
             if (!outcome.to) {
                 _log(line("Cannot keep {file} for upload: {error}", "Kan {file} niet bewaren voor upload: {error}",
                           {{"file", QFileInfo(outcome.from).fileName()}, {"error", outcome.error}}),
                      true);
                 _notify();
                 return;
             }
             _hold(*outcome.to);
             _publish(*outcome.to);
         },
         {},
         {}});
}

void TetherController::releaseUpload(const QString& path) {
    if (!keptForUpload_.remove(path)) return;
    if (!photos_.contains(path)) {
        tether_files::deleteFile(path);
        return;
    }
    // Uploaded: it stays listed as any unsaved capture, and may go.
    _markNotHeld(path);
    if (!saveLocally_) {
        _pruneUnsaved();
        _notify();
    }
}

QCoro::Task<> TetherController::setSaveLocally(bool on) {
    if (on == saveLocally_) co_return;
    _settleStandIn(false);
    saveLocally_ = on;
    // Told at once: the list below comes from a worker.
    _notify(Changed::settings);
    preferences_.setValue(tether_pref::saveLocally, on);
    // What this run held with saving off is saved now, before anything is
    // awaited: a capture that comes meanwhile finds it done.
    std::optional<QString> selected;
    if (on) {
        QStringList held;
        for (const QString& path : photos_)
            if (_inTempDir(path)) held.append(path);
        if (!held.isEmpty()) {
            // Off the UI thread, and awaited: the list below is made once
            // they are in the shoot folder.
            auto keeping = _keepUnsaved(held);
            const QPointer<TetherController> alive(this);
            co_await std::move(keeping);
            // The moves end early when the controller goes.
            if (!alive) co_return;
            selected = selectedPhoto();
        }
    }
    if (status_ == ConnectionStatus::connected) {
        const QString dir = captureDir();
        const QString nameTemplate = _template();
        co_await bridge_.updateOutput(dir, nameTemplate, _numberedAfter());
    }
    if (on) {
        _log(line("Saving to {folder}", "Opslaan in {folder}", {{"folder", shootDir()}}));
    } else {
        _log(line("Not saving locally", "Niet lokaal opslaan"));
    }
    co_await reloadPhotos();
    // The photo shown stays shown, at its new place.
    if (selected) {
        const qsizetype index = photos_.indexOf(*selected);
        if (index >= 0) selectPhoto(index);
    }
}

// ---- captures held with saving off ----

QStringList TetherController::unsavedCaptures() const {
    QStringList unsaved;
    for (const QString& path : photos_)
        if (_inTempDir(path) && !keptForUpload_.contains(path)) unsaved.append(path);
    return unsaved;
}

// Moves captures of the temporary folder into keepFolder() under their own
// names (the camera library numbered them in the shoot's sequence), or the
// first free numbered name: nothing there is replaced. They are saved
// captures from then on, whether or not an upload still wants them, with
// the shoot folder's mode. The photo list, the turns and the upload queue
// (photoMoved) follow each file as it moves; each failure is logged and
// leaves the file where it was; `told` says whether the move is told once
// done (a single capture that came late is told as saved). Off the UI
// thread (CaptureMoves).
QCoro::Task<> TetherController::_keepUnsaved(const QStringList& paths, bool told) {
    const QString folder = keepFolder();
    auto moved = std::make_shared<int>(0);
    return moves_.runAndWait(
        [paths, folder](CaptureMoves::Context& context) {
            QDir().mkpath(folder);
            const safe_move::Options options{safe_move::photoModeOf(folder)};
            context.starting(int(paths.size()), folder);
            for (const QString& path : paths) {
                if (context.stopped) break;
                QString error;
                const auto to = safe_move::moveToFreeName(path, folder, error, options);
                context.tell({path, to, error});
            }
        },
        {[this, folder, moved](const CaptureMoves::Outcome& outcome) {
             if (!outcome.to) {
                 _log(folderLine("Could not move {file} into {folder}: {error}",
                                 "Kan {file} niet verplaatsen naar {folder}: {error}", folder,
                                 {{"file", QFileInfo(outcome.from).fileName()}, {"error", outcome.error}}),
                      true);
                 return;
             }
             ++*moved;
             _unmarkNotHeld(outcome.from);
             _followMove(outcome.from, *outcome.to);
             keptForUpload_.remove(*outcome.to);
             _notifyLater();
         },
         [this](int count, const QString& into) { _movesStarting(count, into); },
         [this, folder, moved, told] {
             const bool shown = _movesEnded();
             const int n = *moved;
             if (n > 0 && told) {
                 const tether_text::Line said =
                     n == 1 ? folderLine("Moved 1 capture into {folder}", "1 opname verplaatst naar {folder}", folder)
                            : folderLine("Moved {n} captures into {folder}", "{n} opnames verplaatst naar {folder}",
                                         folder, {{"n", QString::number(n)}});
                 _log(said);
                 if (shown) _setNotice(CaptureNotice::Kind::done, said);
             }
             _notify();
         }});
}

// The run ends with captures held with saving off: kept in the shoot
// folder unless the window's question let them go, which deletes them. One
// that cannot move loses its mark, so that the next start keeps it as a
// held one, with the captures whose upload never ended. The program is
// ending: this runs here, with no window left to hold up.
void TetherController::_keepUnsavedAtQuit() {
    QStringList unsaved;
    for (const QString& path : unsavedCaptures())
        if (QFileInfo::exists(path)) unsaved.append(path);
    if (unsaved.isEmpty()) return;
    if (unsavedAtQuit_ == UnsavedAtQuit::drop) {
        for (const QString& path : unsaved) {
            _unmarkNotHeld(path);
            tether_files::deleteFile(path);
        }
        return;
    }
    const QString folder = keepFolder();
    QDir().mkpath(folder);
    const safe_move::Options options{safe_move::photoModeOf(folder)};
    qint64 kept = 0;
    bool turned = false;
    for (const QString& path : unsaved) {
        QString error;
        const auto to = safe_move::moveToFreeName(path, folder, error, options);
        _unmarkNotHeld(path);
        if (!to) continue;
        ++kept;
        // Its turn goes with it, for the next start.
        if (const int turns = rotations_.take(path)) {
            rotations_.insert(*to, turns);
            turned = true;
        }
    }
    if (turned) _storeRotations();
    if (kept == 0) return;
    _addUnsavedKept(folder, kept);
}

// For the next start's activity log; a notice that no start has shown yet
// adds up when it names the same folder.
void TetherController::_addUnsavedKept(const QString& folder, qint64 kept) {
    const bool same = preferences_.string(tether_pref::unsavedKeptIn) == folder;
    const qint64 before = same ? preferences_.integer(tether_pref::unsavedKept).value_or(0) : 0;
    preferences_.setValue(tether_pref::unsavedKeptIn, folder);
    preferences_.setValue(tether_pref::unsavedKept, before + kept);
}

namespace {

tether_text::Line _unsavedKeptLine(qint64 kept, const QString& folder) {
    return kept == 1 ? folderLine("Kept 1 capture taken with saving locally off in {folder}",
                                  "1 opname die niet lokaal was opgeslagen, bewaard in {folder}", folder)
                     : folderLine("Kept {n} captures taken with saving locally off in {folder}",
                                  "{n} opnames die niet lokaal waren opgeslagen, bewaard in {folder}", folder,
                                  {{"n", QString::number(kept)}});
}

}  // namespace

void TetherController::_logUnsavedKeptAtQuit() {
    const QString folder = preferences_.string(tether_pref::unsavedKeptIn).value_or(QString());
    const qint64 kept = preferences_.integer(tether_pref::unsavedKept).value_or(0);
    preferences_.remove(tether_pref::unsavedKeptIn);
    preferences_.remove(tether_pref::unsavedKept);
    if (kept <= 0 || folder.isEmpty()) return;
    _log(_unsavedKeptLine(kept, folder));
}

QCoro::Task<> TetherController::setLocalFormat(PhotoFormat format) {
    // Judged by the format it arrived under.
    _settleStandIn(false);
    localFormat_ = format;
    notSavedExtensions_.clear();
    keptExtensions_.clear();
    preferences_.setValue(tether_pref::localFormat, photoFormatName(format));
    _notify(Changed::settings);
    co_return;
}

QCoro::Task<> TetherController::setAutoSelectNewest(bool on) {
    autoSelectNewest_ = on;
    preferences_.setValue(tether_pref::autoSelectNewest, on);
    _notify(Changed::settings);
    co_return;
}

// ---- captures whose upload never ended ----

QString TetherController::notUploadedDir() const {
    // The folder is named in the language of the run that made it; later
    // runs keep using it in any language, so kept photos stay together.
    const QDir output(outputDir_);
    const QString named = output.filePath(line("Not uploaded", "Niet geüpload"));
    if (QFileInfo(named).isDir()) return named;
    for (const char* name : {"Not uploaded", "Niet geüpload"}) {
        const QString other = output.filePath(QString::fromUtf8(name));
        if (QFileInfo(other).isDir()) return other;
    }
    return named;
}

void TetherController::keepNotUploaded() {
    // A move under way ends first, and what it did is followed: what is
    // kept below is where the files are now.
    moves_.finish();
    _writeHeldAtQuit();
    _keepUnsavedAtQuit();
    QStringList held;
    for (const QString& path : keptForUpload_) {
        // One deleted from outside meanwhile is nowhere to be kept.
        if (_inTempDir(path) && QFileInfo::exists(path)) held.append(path);
    }
    if (!held.isEmpty()) _keepHeldAtQuit(held);
    // Nothing held is left: the folder goes with the run. While a camera is
    // connected its session may still be writing there, so the folder is
    // left for the next start, which sweeps a folder whose run has ended.
    if (status_ == ConnectionStatus::disconnected) tether_files::removeRunTempDirIfEmpty(tempDir_);
}

void TetherController::_keepHeldAtQuit(QStringList held) {
    std::sort(held.begin(), held.end());
    const QString folder = notUploadedDir();
    QDir().mkpath(folder);
    int kept = 0;
    tether_files::KeptCaptures::Left left{tempDir_, 0, {}};
    const safe_move::Options options{safe_move::photoModeOf(folder)};
    for (const QString& path : held) {
        QString error;
        if (safe_move::moveToFreeName(path, folder, error, options)) {
            ++kept;
            keptForUpload_.remove(path);
        } else if (left.count++ == 0) {
            left.error = error;
        }
    }
    // For the next start's activity log; a notice that no start has shown
    // yet (another run quit first) adds up when it names the same folder.
    const bool same = preferences_.string(tether_pref::notUploadedKeptIn) == folder;
    const qint64 before = same ? preferences_.integer(tether_pref::notUploadedKept).value_or(0) : 0;
    preferences_.setValue(tether_pref::notUploadedKeptIn, folder);
    preferences_.setValue(tether_pref::notUploadedKept, before + kept);
    if (left.count > 0) {
        preferences_.setValue(tether_pref::notUploadedLeftIn, left.folder);
        preferences_.setValue(tether_pref::notUploadedLeft, left.count);
        preferences_.setValue(tether_pref::notUploadedError, left.error);
    }
}

tether_files::KeptCaptures TetherController::_takeKeptAtQuit() {
    tether_files::KeptCaptures kept;
    kept.folder = preferences_.string(tether_pref::notUploadedKeptIn).value_or(QString());
    kept.kept = int(preferences_.integer(tether_pref::notUploadedKept).value_or(0));
    const int left = int(preferences_.integer(tether_pref::notUploadedLeft).value_or(0));
    if (left > 0) {
        kept.left.push_back({preferences_.string(tether_pref::notUploadedLeftIn).value_or(QString()), left,
                             preferences_.string(tether_pref::notUploadedError).value_or(QString())});
    }
    for (const char* key : {tether_pref::notUploadedKeptIn, tether_pref::notUploadedKept, tether_pref::notUploadedLeftIn,
                            tether_pref::notUploadedLeft, tether_pref::notUploadedError})
        preferences_.remove(key);
    return kept;
}

// The folders of runs that ended without their quit are finished as the
// quit would have: what they held for viewing goes into the shoot folder,
// what they held for an upload into "Not uploaded". Off the UI thread,
// after the first frame; told on screen once done.
void TetherController::_finishEndedRuns() {
    if (endedRuns_.isEmpty()) return;
    const QStringList runs = std::exchange(endedRuns_, {});
    const QString view = keepFolder();
    const QString notUploaded = notUploadedDir();
    auto result = std::make_shared<tether_files::EndedRuns>();
    moves_.run([runs, view, notUploaded, result](
                   CaptureMoves::Context&) { tether_files::finishEndedRuns(runs, view, notUploaded, *result); },
               {{}, {}, [this, result] {
                    // A turn given while it was held goes with it.
                    bool turned = false;
                    for (const auto& [from, to] : result->moved) {
                        if (const int turns = rotations_.take(from)) {
                            rotations_.insert(to, turns);
                            turned = true;
                        }
                    }
                    if (turned) {
                        _storeRotations();
                        _mark(Changed::rotations);
                    }
                    std::vector<tether_text::Line> told;
                    if (result->viewed.kept > 0) {
                        told.push_back(_unsavedKeptLine(result->viewed.kept, result->viewed.folder));
                        _log(told.back());
                    }
                    for (const tether_text::Line& l : _logKept(_withKeptAtQuit(result->notUploaded)))
                        told.push_back(l);
                    if (!told.empty()) {
                        tether_text::Line joined = told.front();
                        for (size_t i = 1; i < told.size(); ++i) {
                            joined.en += QStringLiteral(". ") + told[i].en;
                            joined.nl += QStringLiteral(". ") + told[i].nl;
                        }
                        _setNotice(result->notUploaded.left.empty() ? CaptureNotice::Kind::done
                                                                      : CaptureNotice::Kind::error,
                                   joined);
                    }
                    if (!result->notUploaded.paths.isEmpty()) emit notUploadedKeptAtStart(result->notUploaded.paths);
                    _notify();
                }});
}

// What this start kept of ended runs with what the last quit kept: one
// count when both went to the same folder, and a folder this start tried
// again is told of once, as it is now.
tether_files::KeptCaptures TetherController::_withKeptAtQuit(tether_files::KeptCaptures rescued) {
    if (!keptAtQuit_) return rescued;
    tether_files::KeptCaptures atQuit = std::move(*keptAtQuit_);
    keptAtQuit_.reset();
    if (atQuit.folder != rescued.folder) {
        _logKept(atQuit);
        return rescued;
    }
    rescued.kept += atQuit.kept;
    rescued.paths = atQuit.paths + rescued.paths;
    for (const auto& left : atQuit.left) {
        const bool retried = std::any_of(rescued.left.begin(), rescued.left.end(),
                                         [&](const auto& now) { return now.folder == left.folder; });
        if (!retried) rescued.left.insert(rescued.left.begin(), left);
    }
    return rescued;
}

std::vector<tether_text::Line> TetherController::_logKept(const tether_files::KeptCaptures& kept) {
    std::vector<tether_text::Line> told;
    if (kept.kept > 0) {
        const QString folder = kept.folder;
        told.push_back(kept.kept == 1 ? folderLine("Kept 1 photo that was not uploaded in {folder}",
                                                   "1 foto die niet is geüpload, bewaard in {folder}", folder)
                                      : folderLine("Kept {n} photos that were not uploaded in {folder}",
                                                   "{n} foto's die niet zijn geüpload, bewaard in {folder}", folder,
                                                   {{"n", QString::number(kept.kept)}}));
        _log(told.back());
    }
    for (const auto& left : kept.left) {
        const std::initializer_list<std::pair<const char*, QString>> values{
            {"n", QString::number(left.count)}, {"kept", displayPath(kept.folder)}, {"error", left.error}};
        told.push_back(left.count == 1
                           ? folderLine("Could not keep 1 photo that was not uploaded in {kept}: {error}. It is still "
                                        "in {folder}",
                                        "Kan 1 foto die niet is geüpload, niet bewaren in {kept}: {error}. Hij staat "
                                        "nog in {folder}",
                                        left.folder, values)
                           : folderLine("Could not keep {n} photos that were not uploaded in {kept}: {error}. They are "
                                        "still in {folder}",
                                        "Kan {n} foto's die niet zijn geüpload, niet bewaren in {kept}: {error}. Ze "
                                        "staan nog in {folder}",
                                        left.folder, values));
        _log(told.back(), true);
    }
    return told;
}
