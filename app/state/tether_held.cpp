// Captures no folder took (the shoot folder and the state folder both
// refused them), which the camera library holds in this process's memory:
// shown as any capture under the name they would have had, told as held in
// memory only, and written into their shoot folder once a capture saves
// there again, or as the program quits. The library hands each one over as
// the path /proc/<pid>/fd/<n> of a memory file; from then on the controller
// owns the descriptor n and closes it once the photo is written out or let go.
#include "state/tether_controller.h"

#include "base/safe_move.h"
#include "state/photo_format.h"
#include "state/tether_text.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

using tether_text::folderLine;

namespace {

// The descriptor a held capture's path names, when it is a memory file of
// this process: /proc/<our pid>/fd/<n> whose target is "/memfd:...".
std::optional<int> _heldDescriptor(const QString& path) {
    const QString prefix = QStringLiteral("/proc/%1/fd/").arg(QCoreApplication::applicationPid());
    if (!path.startsWith(prefix)) return std::nullopt;
    bool number = false;
    const int fd = path.mid(prefix.size()).toInt(&number);
    if (!number || fd < 0) return std::nullopt;
    char target[512] = {};
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
    if (n <= 0 || QByteArray(target, int(n)).indexOf("/memfd:") != 0) return std::nullopt;
    return fd;
}

}  // namespace

bool TetherController::_takeHeld(const wire::SavedPhotoInfo& photo) {
    const auto fd = _heldDescriptor(photo.path);
    if (!fd) return false;
    // The library named the memory file after the photo ("/memfd:NAME").
    char target[512] = {};
    const ssize_t n = ::readlink(QFile::encodeName(photo.path).constData(), target, sizeof target - 1);
    QString name = QFile::decodeName(QByteArray(target, int(std::max<ssize_t>(n, 0))).mid(7));
    if (name.endsWith(QLatin1String(" (deleted)"))) name.chop(10);
    if (name.isEmpty()) name = photo.file_name;
    heldInMemory_.insert(photo.path, {name, captureDir(), *fd});
    setHeldPhotoName(photo.path, name);
    refused_.insert(photo.path);

    const QString shoot = saveLocally_ ? shootFolderName(shootName_) : QFileInfo(tempDir_).fileName();
    const std::initializer_list<std::pair<const char*, QString>> values{
        {"file", name}, {"shoot", shoot}, {"error", photo.refused.value_or(QString())}};
    const QString state = keptCapturesDir();
    const tether_text::Line told =
        photo.disk_full
            ? folderLine("The disk is full: {file} could not be saved in {shoot}, nor kept in {folder}. Kiravo holds "
                         "it in memory and saves it into {shoot} once there is room; quitting Kiravo before loses it.",
                         "De schijf is vol: {file} kon niet worden opgeslagen in {shoot} en ook niet bewaard in "
                         "{folder}. Kiravo houdt het in het geheugen en slaat het op in {shoot} zodra er ruimte is; "
                         "als je Kiravo eerder afsluit, gaat het verloren.",
                         state, values)
            : folderLine("{file} could not be saved in {shoot} ({error}), nor kept in {folder}. Kiravo holds it in "
                         "memory and saves it into {shoot} once it can; quitting Kiravo before loses it.",
                         "{file} kon niet worden opgeslagen in {shoot} ({error}) en ook niet bewaard in {folder}. "
                         "Kiravo houdt het in het geheugen en slaat het op in {shoot} zodra dat kan; als je Kiravo "
                         "eerder afsluit, gaat het verloren.",
                         state, values);
    _log(told, true);
    _setNotice(CaptureNotice::Kind::error, told);
    return true;
}

std::vector<HeldCopy> TetherController::_heldCopiesFor(const std::optional<QString>& folder) const {
    std::vector<HeldCopy> out;
    for (auto it = heldInMemory_.begin(); it != heldInMemory_.end(); ++it) {
        if (folder && QDir::cleanPath(it->shoot) != QDir::cleanPath(*folder)) continue;
        // The job reads its own descriptor: the controller may let the
        // capture go meanwhile.
        const int fd = ::fcntl(it->fd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) out.push_back({it.key(), it->name, fd});
    }
    return out;
}

void TetherController::_releaseHeld(const QString& path) {
    const auto it = heldInMemory_.find(path);
    if (it == heldInMemory_.end()) return;
    ::close(it->fd);
    heldInMemory_.erase(it);
    forgetHeldPhotoName(path);
    refused_.remove(path);
}

void TetherController::_followHeld(const QString& from, const QString& to) {
    _releaseHeld(from);
    _followMove(from, to);
    // Never offered for upload while it was only in memory.
    _publish(to);
}

std::optional<QString> writeHeldCopy(const HeldCopy& held, const QString& folder, QString& error) {
    const auto to = safe_move::copyToFreeName(held.fd, held.name, folder, error,
                                              safe_move::Options{safe_move::photoModeOf(folder)});
    ::close(held.fd);
    return to;
}

// The program ends: what memory holds is written out now or lost, into
// its shoot folder, else the output folder.
void TetherController::_writeHeldAtQuit() {
    for (const HeldCopy& held : _heldCopiesFor(std::nullopt)) {
        const QString shoot = heldInMemory_.value(held.path).shoot;
        QString error;
        int again = ::fcntl(held.fd, F_DUPFD_CLOEXEC, 0);
        auto to = writeHeldCopy(held, shoot, error);
        if (!to && again >= 0) to = writeHeldCopy({held.path, held.name, std::exchange(again, -1)}, outputDir_, error);
        if (again >= 0) ::close(again);
        if (to)
            _releaseHeld(held.path);
        else
            qWarning().noquote() << QStringLiteral("%1, held in memory, could not be saved and is lost: %2")
                                        .arg(held.name, error);
    }
}
