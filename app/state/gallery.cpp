/*
 * Holds the gallery grid's view state and derives the visible photo list from it on request.
 * Stored values are read once by the start-up coroutine; from then on the setters for tile size,
 * format and order write back to the store. Changes reach listeners through one argument-free
 * signal, so a listener reads the state again through the accessors. Photo lists are passed in by
 * the caller for each call, and the selection holds paths, not positions.
 */
#include "state/gallery.h"

#include "state/photo_format.h"

#include <algorithm>
#include <cmath>

namespace {

// The controller's preference keys.
const QString tileSizeKey = QStringLiteral("gallery.tileSize");
const QString formatKey = QStringLiteral("gallery.format");
const QString newestFirstKey = QStringLiteral("gallery.newestFirst");

// For example, 40 becomes 96 and 500 becomes 360.
double clampedTile(double size) { return std::clamp(size, GalleryController::kMinTile, GalleryController::kMaxTile); }


}  // namespace

GalleryController::GalleryController(PreferenceStore* preferences, QObject* parent)
    : QObject(parent), pending_(preferences) {}

QCoro::Task<> GalleryController::init() {
    // Until this line `save` has no store and drops its writes. With a null store the defaults
    // stay, and listeners are still notified.
    prefs_ = pending_;
    if (prefs_) {
        // A number that is not finite would pass the clamp unchanged.
        if (auto size = prefs_->real(tileSizeKey); size && std::isfinite(*size)) tileSize_ = *size;
        tileSize_ = clampedTile(tileSize_);
        format_ = PhotoFormat::both;
        format_ = prefs_->choice(formatKey, photoFormatByName).value_or(PhotoFormat::both);
        newestFirst_ = prefs_->boolean(newestFirstKey).value_or(true);
    }
    notify();
    co_return;
}

void GalleryController::dispose() { disposed_ = true; }

void GalleryController::notify() {
    if (!disposed_) emit changed();
}

void GalleryController::save(const QString& key, const QVariant& value) {
    if (prefs_) prefs_->setValue(key, value);
}

void GalleryController::setTileSize(double size) {
    // A size that is not finite keeps the previous one, which is then saved and announced again.
    if (std::isfinite(size)) tileSize_ = clampedTile(size);
    save(tileSizeKey, tileSize_);
    notify();
}

void GalleryController::setFormat(PhotoFormat format) {
    format_ = format;
    save(formatKey, photoFormatName(format));
    notify();
}

void GalleryController::setQuery(const QString& query) {
    query_ = query;
    notify();
}

void GalleryController::setNewestFirst(bool newestFirst) {
    newestFirst_ = newestFirst;
    save(newestFirstKey, newestFirst);
    notify();
}

QStringList GalleryController::visible(const QStringList& photos) const {
    // A search of only spaces trims to empty and so filters nothing.
    const QString q = query_.trimmed().toLower();
    QStringList shown;
    auto take = [&](const QString& path) {
        if (!keeps(format_, path)) return;
        if (!q.isEmpty() && !photoFileName(path).toLower().contains(q)) return;
        shown.append(path);
    };
    // Reversing gives newest first only if the caller passes `photos` oldest first.
    if (newestFirst_)
        std::for_each(photos.rbegin(), photos.rend(), take);
    else
        std::for_each(photos.begin(), photos.end(), take);
    return shown;
}

void GalleryController::toggle(const QString& path) {
    // `remove` returns false when the path was not selected, which is the case to insert it.
    if (!selection_.remove(path)) selection_.insert(path);
    anchor_ = path;
    notify();
}

void GalleryController::selectRange(const QStringList& list, const QString& path) {
    const qsizetype a = anchor_ ? list.indexOf(*anchor_) : -1;
    const qsizetype b = list.indexOf(path);
    if (a < 0 || b < 0) {
        toggle(path);
        return;
    }
    // With the anchor at 5 and the path at 2, entries 2 to 5 are added.
    for (qsizetype i = std::min(a, b); i <= std::max(a, b); ++i) selection_.insert(list[i]);
    notify();
}

void GalleryController::selectAll(const QStringList& paths) {
    for (const QString& p : paths) selection_.insert(p);
    notify();
}

void GalleryController::clearSelection() {
    if (selection_.isEmpty()) return;
    selection_.clear();
    anchor_.reset();
    notify();
}

void GalleryController::keepOnly(const QStringList& photos) {
    // Called on every notification of the tether controller, live-view
    // frames included: nothing to do while nothing is selected.
    if (selection_.isEmpty()) return;
    const QSet<QString> listed(photos.begin(), photos.end());
    // Intersecting can only remove paths, so an equal size means an unchanged selection.
    const qsizetype before = selection_.size();
    selection_.intersect(listed);
    if (selection_.size() != before) notify();
}

void GalleryController::toggleOpen() {
    open_ = !open_;
    notify();
}

void GalleryController::close() {
    if (!open_) return;
    open_ = false;
    notify();
}
