#include "ui/photos/thumbnail_developer.h"

#include "base/heap_bytes.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"
#include "ui/photos/photo_image.h"

#include <QFutureWatcher>
#include <QTimer>

ThumbnailDeveloper::ThumbnailDeveloper(QObject* parent) : QObject(parent) {
    // The look's LUT imported after it was found missing: develop again with
    // it, as the photo view does (queued, so the program's cache has
    // forgotten the missing one first).
    connect(&LutStore::events(), &LutStoreEvents::added, this, &ThumbnailDeveloper::lutAdded, Qt::QueuedConnection);
    // Thumbnails developed by the colour matrix while the program was being
    // made are developed again through it.
    connect(&DevelopShader::events(), &DevelopShaderEvents::loadEnded, this, &ThumbnailDeveloper::programLoaded);
}

void ThumbnailDeveloper::programLoaded() {
    if (!look_) return;
    ++generation_;
    clear();
    lookupReady_ = lutReady_ = true;
    if (DevelopShader::isAvailable()) fetchImages(*look_, generation_);
    emit moreReady();
}

void ThumbnailDeveloper::lutAdded(const QString& id) {
    if (!look_ || look_->lut() != id || !lutReady_ || lut_ || !DevelopShader::isAvailable()) return;
    ++generation_;
    clear();
    lookupReady_ = lutReady_ = true;
    fetchImages(*look_, generation_);
}

qint64 ThumbnailDeveloper::cost(const QString& key, const QImage& image) {
    return heap::bytesOf(image) + heap::bytesOf(key) + heap::kEntryOverhead;
}

void ThumbnailDeveloper::clear() {
    developed_.clear();
    bytes_ = 0;
}

void ThumbnailDeveloper::forget(const QString& key) {
    auto it = developed_.find(key);
    if (it == developed_.end()) return;
    bytes_ -= cost(key, *it);
    developed_.erase(it);
}

void ThumbnailDeveloper::setLook(const DevelopSettings& look) {
    if (look_ && *look_ == look) return;
    // Thumbnails of another look are of no use any more.
    look_ = look;
    ++generation_;
    clear();
    lookupReady_ = lutReady_ = true;
    if (DevelopShader::isAvailable()) fetchImages(look, generation_);
}

void ThumbnailDeveloper::fetchImages(const DevelopSettings& look, quint64 generation) {
    if (DevelopShader::needsLookup(look)) {
        lookupReady_ = false;
        auto* watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
            watcher->deleteLater();
            if (generation != generation_) return;
            lookup_ = watcher->result();
            lookupReady_ = true;
            emit moreReady();
        });
        watcher->setFuture(DevelopShader::lookupImage(look));
    } else {
        lookup_ = DevelopShader::neutralLookup();
    }
    lut_.reset();
    if (!look.lut().isEmpty()) {
        lutReady_ = false;
        auto* watcher = new QFutureWatcher<std::optional<QImage>>(this);
        connect(watcher, &QFutureWatcher<std::optional<QImage>>::finished, this, [this, watcher, generation] {
            watcher->deleteLater();
            if (generation != generation_) return;
            // A LUT that cannot be loaded: the look without it.
            lut_ = watcher->result();
            lutReady_ = true;
            emit moreReady();
        });
        watcher->setFuture(DevelopShader::lutImage(look.lut()));
    }
}

QImage ThumbnailDeveloper::developed(const QString& key, const QImage& plain, const DevelopSettings& look) {
    if (plain.isNull() || look.isNeutral()) return plain;
    setLook(look);
    auto it = developed_.constFind(key);
    if (it != developed_.cend()) return *it;
    if (!lookupReady_ || !lutReady_) return plain;
    if (!turn_.isValid()) turn_.start();
    if (turn_.elapsed() >= kTurnBudgetMs) {
        askAgainNextTurn();
        return plain;
    }
    // The photo view's own frame step, over the whole thumbnail.
    QImage out = developPhotoFrame(plain, QSizeF(plain.size()), PhotoFit::contain, 1.0, look, lookup_, lut_).image;
    if (out.isNull()) return plain;
    if (bytes_ + cost(key, out) > kBudgetBytes) clear();
    bytes_ += cost(key, out);
    developed_.insert(key, out);
    ++developedCount_;
    askAgainNextTurn();
    return out;
}

void ThumbnailDeveloper::askAgainNextTurn() {
    if (askPending_) return;
    askPending_ = true;
    // The turn's time starts anew once the event loop has moved on.
    QTimer::singleShot(0, this, [this] {
        askPending_ = false;
        const bool spent = turn_.isValid() && turn_.elapsed() >= kTurnBudgetMs;
        turn_.invalidate();
        if (spent) emit moreReady();
    });
}
