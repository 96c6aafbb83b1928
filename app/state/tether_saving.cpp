// The saving rules of TetherController: what stays of each saved capture,
// the temporary folder for captures kept only for their upload, and the
// pruning that keeps at most 50 unsaved captures.
#include "state/tether_controller.h"

#include "l10n/app_localizations.h"
#include "state/tether_files.h"
#include "state/tether_prefs.h"
#include "state/tether_text.h"

#include <QFileInfo>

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

void TetherController::_onSaved(const QString& path) {
    const bool keep = uploadHook_ ? uploadHook_(path) : false;
    if (!saveLocally_ || keeps(localFormat_, path)) {
        _addPhoto(path);
        if (!saveLocally_ && keep) keptForUpload_.insert(path);
        _publish(path);
        if (!saveLocally_) _pruneUnsaved();
    } else {
        const QString ext = QFileInfo(path).suffix().toUpper();
        if (!notSavedExtensions_.contains(ext)) {
            notSavedExtensions_.insert(ext);
            _log(line("Not saving {ext} files locally: saving {label} only",
                      "{ext}-bestanden worden niet lokaal opgeslagen: alleen {label} wordt opgeslagen",
                      {{"ext", ext}, {"label", photoFormatLabel(currentStrings(), localFormat_)}}));
        }
        if (keep) {
            if (auto moved = _moveToTemp(path)) {
                keptForUpload_.insert(*moved);
                _publish(*moved);
            }
        } else {
            tether_files::deleteFile(path);
        }
    }
    notifyListeners();
}

void TetherController::_addPhoto(const QString& path) {
    photos_.removeAll(path);
    photos_.append(path);
    if (autoSelectNewest_ || !selectedIndex_) selectedIndex_ = photos_.size() - 1;
}

void TetherController::_pruneUnsaved() {
    if (photos_.size() <= kUnsavedLimit) return;
    const qsizetype excess = photos_.size() - kUnsavedLimit;
    QStringList victims;
    for (const QString& path : photos_) {
        if (victims.size() == excess) break;
        if (!keptForUpload_.contains(path)) victims.append(path);
    }
    if (victims.isEmpty()) return;
    const auto selected = selectedPhoto();
    for (const QString& victim : victims) photos_.removeAll(victim);
    const qsizetype index = selected ? photos_.indexOf(*selected) : -1;
    if (photos_.isEmpty()) {
        selectedIndex_.reset();
    } else {
        selectedIndex_ = index >= 0 ? index : photos_.size() - 1;
    }
    for (const QString& victim : victims) tether_files::deleteFile(victim);
}

// Never replaces a file already kept there: a second capture of the same
// name gets a numbered name.
std::optional<QString> TetherController::_moveToTemp(const QString& path) {
    QString error;
    auto moved = tether_files::moveToFreeName(path, tempDir_, error);
    if (!moved) {
        _log(line("Cannot keep {file} for upload: {error}", "Kan {file} niet bewaren voor upload: {error}",
                  {{"file", QFileInfo(path).fileName()}, {"error", error}}),
             true);
    }
    return moved;
}

void TetherController::releaseUpload(const QString& path) {
    if (!keptForUpload_.remove(path)) return;
    if (!photos_.contains(path)) {
        tether_files::deleteFile(path);
        return;
    }
    if (!saveLocally_) {
        _pruneUnsaved();
        notifyListeners();
    }
}

QCoro::Task<> TetherController::setSaveLocally(bool on) {
    if (on == saveLocally_) co_return;
    saveLocally_ = on;
    preferences_.setValue(tether_pref::saveLocally, on);
    if (status_ == ConnectionStatus::connected) {
        const QString dir = captureDir();
        const QString nameTemplate = _template();
        co_await bridge_.updateOutput(dir, nameTemplate);
    }
    if (on) {
        _log(line("Saving to {folder}", "Opslaan in {folder}", {{"folder", shootDir()}}));
    } else {
        _log(line("Not saving locally", "Niet lokaal opslaan"));
    }
    co_await reloadPhotos();
}

QCoro::Task<> TetherController::setLocalFormat(PhotoFormat format) {
    localFormat_ = format;
    notSavedExtensions_.clear();
    preferences_.setValue(tether_pref::localFormat, photoFormatName(format));
    notifyListeners();
    co_return;
}

QCoro::Task<> TetherController::setAutoSelectNewest(bool on) {
    autoSelectNewest_ = on;
    preferences_.setValue(tether_pref::autoSelectNewest, on);
    notifyListeners();
    co_return;
}
