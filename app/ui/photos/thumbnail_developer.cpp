#include "ui/photos/thumbnail_developer.h"

#include "base/heap_bytes.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"
#include "ui/photos/photo_image.h"

#include "base/async.h"

#include <QFutureWatcher>
#include <QPointer>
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
    // The fallback's copies stay in sight until the program's come: the
    // plain thumbnails, without the look, would flash up in between.
    QHash<QString, QImage> fallback = std::move(developed_);
    nextGeneration();
    interim_ = std::move(fallback);
    lookupReady_ = lutReady_ = true;
    if (DevelopShader::isAvailable()) fetchImages(*look_, generation_);
    emit moreReady();
}

void ThumbnailDeveloper::lutAdded(const QString& id) {
    if (!look_ || look_->lut() != id || !lutReady_ || lut_ || !DevelopShader::isAvailable()) return;
    nextGeneration();
    lookupReady_ = lutReady_ = true;
    fetchImages(*look_, generation_);
}

qint64 ThumbnailDeveloper::cost(const QString& key, const QImage& image) {
    return heap::bytesOf(image) + heap::bytesOf(key) + heap::kEntryOverhead;
}

void ThumbnailDeveloper::nextGeneration() {
    *latest_ = ++generation_;
    making_.clear();
    clear();
}

void ThumbnailDeveloper::clear() {
    developed_.clear();
    interim_.clear();
    bytes_ = 0;
}

void ThumbnailDeveloper::forget(const QString& key) {
    making_.remove(key);
    interim_.remove(key);
    auto it = developed_.find(key);
    if (it == developed_.end()) return;
    bytes_ -= cost(key, *it);
    developed_.erase(it);
}

void ThumbnailDeveloper::setLook(const DevelopSettings& look) {
    if (look_ && *look_ == look) return;
    // Thumbnails of another look are of no use any more.
    look_ = look;
    nextGeneration();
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
    // Until its copy is there: the fallback's, or the plain thumbnail.
    const QImage meanwhile = interim_.value(key, plain);
    if (!lookupReady_ || !lutReady_ || making_.contains(key)) return meanwhile;
    if (!turn_.isValid()) turn_.start();
    if (turn_.elapsed() >= kTurnBudgetMs) {
        askAgainNextTurn();
        return meanwhile;
    }
    making_.insert(key, ++serial_);
    async::fireAndForget(develop(key, plain, look, serial_), "Thumbnail developing");
    askAgainNextTurn();
    // Done already where this thread draws.
    it = developed_.constFind(key);
    return it != developed_.cend() ? *it : meanwhile;
}

QCoro::Task<> ThumbnailDeveloper::develop(QString key, QImage plain, DevelopSettings look, quint64 serial) {
    QPointer<ThumbnailDeveloper> self(this);
    const quint64 generation = generation_;
    auto wanted = [latest = latest_, generation] { return *latest == generation; };
    // The photo view's own frame step, over the whole thumbnail.
    auto making = developPhotoFrameLater(plain, QSizeF(plain.size()), PhotoFit::contain, 1.0, look, lookup_, lut_,
                                         wanted);
    const QImage out = (co_await std::move(making)).image;
    if (!self || generation != generation_ || making_.value(key) != serial) co_return;
    making_.remove(key);
    if (out.isNull()) co_return;
    if (bytes_ + cost(key, out) > kBudgetBytes) clear();
    bytes_ += cost(key, out);
    developed_.insert(key, out);
    interim_.remove(key);
    ++developedCount_;
    announce();
}

void ThumbnailDeveloper::announce() {
    if (announcePending_) return;
    announcePending_ = true;
    QTimer::singleShot(0, this, [this] {
        announcePending_ = false;
        emit moreReady();
    });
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
