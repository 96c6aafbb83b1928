#include "state/gallery.h"

#include <algorithm>

GalleryController::GalleryController(PreferenceStore* preferences, QObject* parent)
    : QObject(parent), preferences_(preferences) {}

QCoro::Task<> GalleryController::init() {
    if (preferences_) {
        if (auto size = preferences_->integer(QStringLiteral("gallery.tileSize")))
            tileSize_ = int(std::clamp<qint64>(*size, kMinTile, kMaxTile));
        if (auto name = preferences_->string(QStringLiteral("gallery.format")))
            format_ = photoFormatByName(*name).value_or(PhotoFormat::both);
        newestFirst_ = preferences_->boolean(QStringLiteral("gallery.newestFirst")).value_or(true);
    }
    if (!disposed_) emit changed();
    co_return;
}

void GalleryController::dispose() {
    disposed_ = true;
    disconnect(this, nullptr, nullptr, nullptr);
}

void GalleryController::notify() {
    if (!disposed_) emit changed();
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

void GalleryController::clearSelection() {
    anchor_.reset();
    if (selection_.isEmpty()) return;
    selection_.clear();
    notify();
}

void GalleryController::toggleSelected(const QString& path) {
    if (!selection_.remove(path)) selection_.insert(path);
    anchor_ = path;
    notify();
}

void GalleryController::keepOnly(const QStringList& listed) {
    QSet<QString> still(listed.begin(), listed.end());
    QSet<QString> kept = selection_ & still;
    if (kept.size() == selection_.size()) return;
    selection_ = kept;
    if (anchor_ && !still.contains(*anchor_)) anchor_.reset();
    notify();
}
