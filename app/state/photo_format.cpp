/*
 * Sorts captures into JPEG and RAW by extension alone, and finds the name each is shown by. The
 * extension tests go through _extension, which asks photoFileName first, so a capture held in
 * memory is judged by the name registered for its path. That name must be set before the path is
 * tested, or the bare descriptor number is taken for the name. The table of names is shared
 * between threads under one mutex.
 */
#include "state/photo_format.h"

#include "l10n/app_localizations.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

namespace {

const QSet<QString>& _rawExtensions() {
    static const QSet<QString> set{"cr2", "cr3", "crw", "nef", "nrw", "arw", "sr2", "srf", "dng",
                                   "orf", "rw2", "raf", "pef", "ptx", "3fr", "mrw", "iiq"};
    return set;
}

// The extension of the last path component from its last dot, lower case,
// without the dot; a name that only begins with a dot has none.
QString _extension(const QString& path) {
    QString name = photoFileName(path);
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "IMG_1.CR2" gives "cr2"; ".cr2" has its only dot at 0 and gives nothing.
    if (dot <= 0) return {};
    return name.mid(dot + 1).toLower();
}

}  // namespace

QString photoFormatName(PhotoFormat format) {
    switch (format) {
    case PhotoFormat::jpeg: return QStringLiteral("jpeg");
    case PhotoFormat::raw: return QStringLiteral("raw");
    case PhotoFormat::both: return QStringLiteral("both");
    }
    return {};
}

QString photoFormatText(PhotoFormat format) { return QStringLiteral("PhotoFormat.") + photoFormatName(format); }

std::optional<PhotoFormat> photoFormatByName(const QString& name) {
    // A new format must join this list too, or its stored name reads back as none.
    for (PhotoFormat f : {PhotoFormat::jpeg, PhotoFormat::raw, PhotoFormat::both})
        if (photoFormatName(f) == name) return f;
    return std::nullopt;
}

bool keeps(PhotoFormat format, const QString& path) {
    switch (format) {
    case PhotoFormat::both: return true;
    case PhotoFormat::raw: return isRawFile(path);
    // Wider than isJpegFile: a PNG or a name without an extension passes too.
    case PhotoFormat::jpeg: return !isRawFile(path);
    }
    return true;
}

bool isRawFile(const QString& path) { return _rawExtensions().contains(_extension(path)); }

bool isPhotoFile(const QString& path) {
    // Not a superset of the RAW set: ptx, 3fr, mrw and iiq are RAW there but absent here.
    static const QSet<QString> set{"jpg", "jpeg", "png", "tif", "tiff", "heic", "heif", "hif", "dng", "cr2", "cr3",
                                   "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf", "rw2", "pef"};
    return set.contains(_extension(path));
}

bool isJpegFile(const QString& path) {
    QString ext = _extension(path);
    return ext == QLatin1String("jpg") || ext == QLatin1String("jpeg");
}

namespace {

QMutex _heldMutex;
QHash<QString, QString>& _heldNames() {
    static QHash<QString, QString> names;
    return names;
}

}  // namespace

QString photoFileName(const QString& path) {
    if (path.startsWith(QLatin1String("/proc/"))) {
        const QMutexLocker lock(&_heldMutex);
        // The name is copied into the result before the lock is released, so another thread may
        // remove the entry straight after.
        if (const auto it = _heldNames().constFind(path); it != _heldNames().constEnd()) return *it;
    }
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void setHeldPhotoName(const QString& path, const QString& name) {
    const QMutexLocker lock(&_heldMutex);
    // Replaces an earlier name for the same path, which matters because descriptor numbers are
    // reused.
    _heldNames().insert(path, name);
}

void forgetHeldPhotoName(const QString& path) {
    const QMutexLocker lock(&_heldMutex);
    _heldNames().remove(path);
}

QString photoFormatLabel(const AppLocalizations& strings, PhotoFormat format) {
    switch (format) {
    case PhotoFormat::jpeg: return QStringLiteral("JPEG");
    case PhotoFormat::raw: return QStringLiteral("RAW");
    case PhotoFormat::both: return strings.pick("Both", "Beide");
    }
    return {};
}
