// Captures the capture folder refused (a full disk, a folder that cannot be
// written), which the camera library keeps in the user's state folder: told
// of as they come, listed with their folder's photos, and moved into that
// folder once a capture saves there, at connect and at the next start,
// which says where any are still kept.
#include "state/tether_controller.h"

#include "state/tether_files.h"
#include "state/tether_text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

using tether_text::line;

namespace {

// The file in each shoot's folder of kept captures that names the shoot
// folder (its absolute path), as the camera library writes it.
constexpr const char* _kShootFile = ".shoot";

struct _KeptFolder {
    QString path;
    QString shoot;  // empty when the file is missing or unreadable
};

QString _cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

std::vector<_KeptFolder> _keptFolders(const QString& base) {
    std::vector<_KeptFolder> out;
    if (base.isEmpty()) return out;
    const QDir dir(base);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name)) {
        _KeptFolder folder{info.absoluteFilePath(), {}};
        QFile file(QDir(folder.path).filePath(QLatin1String(_kShootFile)));
        // A path, never more than a few kilobytes.
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.read(64 * 1024);
            if (!bytes.isEmpty()) folder.shoot = _cleanAbsolute(QFile::decodeName(bytes));
        }
        out.push_back(std::move(folder));
    }
    return out;
}

// The captures of one kept folder, oldest first (hidden files are the
// library's own).
QStringList _capturesIn(const QString& folder) {
    QStringList out;
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Time | QDir::Reversed);
    for (const QFileInfo& info : files) out.append(info.absoluteFilePath());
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

tether_text::Line _returned(int moved, const QString& folder) {
    return moved == 1 ? line("Moved 1 photo that could not be saved before into {folder}",
                             "1 foto die eerder niet kon worden opgeslagen, verplaatst naar {folder}",
                             {{"folder", folder}})
                      : line("Moved {n} photos that could not be saved before into {folder}",
                             "{n} foto's die eerder niet konden worden opgeslagen, verplaatst naar {folder}",
                             {{"n", QString::number(moved)}, {"folder", folder}});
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

void TetherController::_onKept(const wire::SavedPhotoInfo& photo) {
    refused_.insert(photo.path);
    const QFileInfo kept(photo.path);
    const QString folder = kept.absolutePath();
    const QString target = saveLocally_ ? shootFolderName(shootName_) : QFileInfo(tempDir_).fileName();
    const std::initializer_list<std::pair<const char*, QString>> values{
        {"file", photo.file_name}, {"shoot", target}, {"folder", folder}, {"error", photo.refused.value_or(QString())}};
    // Only from the state folder does it go back by itself.
    if (_isKept(photo.path)) {
        _log(photo.disk_full
                 ? line("The disk is full: {file} could not be saved in {shoot}. It is kept in {folder} and moved there "
                        "when there is room.",
                        "De schijf is vol: {file} kon niet worden opgeslagen in {shoot}. Het wordt bewaard in {folder} "
                        "en daarheen verplaatst zodra er ruimte is.",
                        values)
                 : line("{file} could not be saved in {shoot} ({error}). It is kept in {folder} and moved there once it "
                        "can be saved.",
                        "{file} kon niet worden opgeslagen in {shoot} ({error}). Het wordt bewaard in {folder} en "
                        "daarheen verplaatst zodra dat kan.",
                        values),
             true);
    } else {
        _log(photo.disk_full ? line("The disk is full: {file} could not be saved in {shoot}. It is kept in {folder}.",
                                    "De schijf is vol: {file} kon niet worden opgeslagen in {shoot}. Het wordt "
                                    "bewaard in {folder}.",
                                    values)
                             : line("{file} could not be saved in {shoot} ({error}). It is kept in {folder}.",
                                    "{file} kon niet worden opgeslagen in {shoot} ({error}). Het wordt bewaard in "
                                    "{folder}.",
                                    values),
             true);
    }
}

QStringList TetherController::_withKept(QStringList listed, const QString& folder) const {
    const QString shoot = _cleanAbsolute(folder);
    bool added = false;
    for (const _KeptFolder& kept : _keptFolders(keptCapturesDir())) {
        if (kept.shoot != shoot) continue;
        for (const QString& path : _capturesIn(kept.path)) {
            if (listed.contains(path)) continue;
            listed.append(path);
            added = true;
        }
    }
    if (!added) return listed;
    // In the order they were taken, among the folder's own.
    std::vector<std::pair<qint64, QString>> timed;
    timed.reserve(size_t(listed.size()));
    for (const QString& path : listed)
        timed.emplace_back(QFileInfo(path).lastModified().toMSecsSinceEpoch(), path);
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    out.reserve(listed.size());
    for (auto& [time, path] : timed) out.append(std::move(path));
    return out;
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

void TetherController::_returnKept(const QString& folder) {
    const QString base = keptCapturesDir();
    if (base.isEmpty() || !QFileInfo(base).isDir()) return;
    const QString shoot = _cleanAbsolute(folder);
    int moved = 0;
    for (const _KeptFolder& kept : _keptFolders(base)) {
        if (kept.shoot != shoot) continue;
        for (const QString& path : _capturesIn(kept.path)) {
            QString error;
            const auto to = tether_files::moveToFreeName(path, folder, error);
            // Still no room: the rest waits for the next chance as well.
            if (!to) break;
            _followMove(path, *to);
            ++moved;
        }
    }
    if (moved > 0) _log(_returned(moved, folder));
}

// At start, before any camera library session: every kept capture whose
// shoot folder takes it goes there; the rest are told of, with where they are.
void TetherController::_returnAllKept() {
    const QString base = keptCapturesDir();
    if (base.isEmpty() || !QFileInfo(base).isDir()) return;
    for (const _KeptFolder& kept : _keptFolders(base)) {
        const QStringList captures = _capturesIn(kept.path);
        int moved = 0;
        if (!kept.shoot.isEmpty() && !captures.isEmpty() && _reachable(kept.shoot)) {
            for (const QString& path : captures) {
                QString error;
                if (!tether_files::moveToFreeName(path, kept.shoot, error)) break;
                ++moved;
            }
        }
        if (moved > 0) _log(_returned(moved, kept.shoot));
        const qsizetype left = captures.size() - moved;
        if (left == 0) {
            _removeIfEmpty(kept.path);
            continue;
        }
        const QString shoot = kept.shoot.isEmpty() ? QStringLiteral("?") : kept.shoot;
        const std::initializer_list<std::pair<const char*, QString>> values{
            {"n", QString::number(left)}, {"folder", kept.path}, {"shoot", shoot}};
        const tether_text::Line still =
            left == 1 ? line("1 photo that could not be saved is still kept in {folder}. It is moved into {shoot} "
                             "once it can be saved there.",
                             "1 foto die niet kon worden opgeslagen, staat nog in {folder}. Hij wordt naar {shoot} "
                             "verplaatst zodra dat kan.",
                             values)
                      : line("{n} photos that could not be saved are still kept in {folder}. They are moved into "
                             "{shoot} once they can be saved there.",
                             "{n} foto's die niet konden worden opgeslagen, staan nog in {folder}. Ze worden naar "
                             "{shoot} verplaatst zodra dat kan.",
                             values);
        _log(still, true);
        // Logged before any window exists: the window tells it once it is up.
        startReports_.append(still);
    }
}
