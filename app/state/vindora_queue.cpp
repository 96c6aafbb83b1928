// VindoraController's upload queue: what the photo-saved stream queues, the
// one runner that sends the queue in order, and retry.
#include "state/vindora.h"

#include "base/async.h"
#include "l10n/app_localizations.h"
#include "state/tether_text.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

using tether_text::line;

qsizetype VindoraController::pending() const {
    return std::count_if(queue_.begin(), queue_.end(), [](const UploadItem& i) {
        return i.state == UploadState::queued || i.state == UploadState::uploading;
    });
}

qsizetype VindoraController::failed() const {
    return std::count_if(queue_.begin(), queue_.end(), [](const UploadItem& i) { return i.state == UploadState::failed; });
}

qsizetype VindoraController::done() const {
    return std::count_if(queue_.begin(), queue_.end(), [](const UploadItem& i) { return i.state == UploadState::done; });
}

const UploadItem* VindoraController::current() const {
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [](const UploadItem& i) { return i.state == UploadState::uploading; });
    return it == queue_.end() ? nullptr : &*it;
}

UploadItem* VindoraController::_item(quint64 id) {
    auto it = std::find_if(queue_.begin(), queue_.end(), [id](const UploadItem& i) { return i.id == id; });
    return it == queue_.end() ? nullptr : &*it;
}

void VindoraController::_warnNotKept(const QString& path) {
    if (tether_.saveLocally()) {
        warnedNotKept_ = false;
        return;
    }
    if (warnedNotKept_) return;
    warnedNotKept_ = true;
    const QString file = QFileInfo(path).fileName();
    QString why;
    if (!account_)
        why = line("Saving locally is off and you are not signed in to Vindora, so {file} is not uploaded",
                   "Lokaal opslaan staat uit en je bent niet aangemeld bij Vindora, dus {file} wordt niet geüpload",
                   {{"file", file}});
    else if (!gallery_)
        why = line("Saving locally is off and no Vindora gallery is chosen, so {file} is not uploaded",
                   "Lokaal opslaan staat uit en er is geen Vindora-galerij gekozen, dus {file} wordt niet geüpload",
                   {{"file", file}});
    else if (!autoUpload_)
        why = line("Saving locally is off and saving to Vindora is switched off, so {file} is not uploaded",
                   "Lokaal opslaan staat uit en opslaan in Vindora staat uit, dus {file} wordt niet geüpload",
                   {{"file", file}});
    else
        why = line("Saving locally is off and only {label} is uploaded to Vindora, so {file} is not uploaded",
                   "Lokaal opslaan staat uit en alleen {label} wordt naar Vindora geüpload, dus {file} wordt niet "
                   "geüpload",
                   {{"file", file}, {"label", uploadFormatLabel(uploadFormat_)}});
    // The advice first: a snack bar shows three lines. The line holds only
    // while saving is off; its notice goes once saving is on.
    const QString advice = currentStrings().pick(
        ": turn on saving locally to keep photos like it. Until then they are dropped once more than 50 pile up, and "
        "when Kiravo closes unless you keep them.",
        ": zet lokaal opslaan aan om zulke foto's te bewaren. Tot dan vervallen ze als er meer dan 50 zijn, en als "
        "Kiravo sluit tenzij je ze bewaart.");
    tether_.reportHolding(why + advice, true, LogHolds::whileSavingOff);
}

void VindoraController::_onPhotoSaved(const QString& path) {
    if (active() && uploadFormatAccepts(uploadFormat_, path)) {
        warnedNotKept_ = false;
        queue_.push_back(UploadItem{nextId_++, path, *gallery_, UploadState::queued, std::nullopt, 0});
        if (queue_.size() > size_t(kQueueLimit)) {
            auto oldestDone = std::find_if(queue_.begin(), queue_.end(),
                                           [](const UploadItem& i) { return i.state == UploadState::done; });
            if (oldestDone != queue_.end()) queue_.erase(oldestDone);
        }
        emit changed();
        _recordUnsent();
        async::fireAndForget(_pump(), "Vindora uploads");
        return;
    }
    // The hook may have said yes a moment ago (signed in, switched on, this
    // format): the tether controller then holds the file for an upload that
    // will not come. Releasing a path it does not hold changes nothing.
    tether_.releaseUpload(path);
    _warnNotKept(path);
    if (!active()) return;  // never queued later, not even when switched on again
    const QString ext = QFileInfo(path).suffix().toUpper();
    if (refusedTypes_.contains(ext)) return;
    refusedTypes_.insert(ext);
    _report(line("Not uploading {ext} files to Vindora: upload is set to {label} only",
                 "{ext}-bestanden worden niet naar Vindora geüpload: alleen {label} wordt geüpload",
                 {{"ext", ext}, {"label", uploadFormatLabel(uploadFormat_)}}));
}

// A queued capture the tether controller moved (kept in the shoot folder)
// is sent from where it is now. One being sent goes on from the file it
// opened.
void VindoraController::_onPhotoMoved(const QString& from, const QString& to) {
    bool changed = false;
    for (UploadItem& item : queue_) {
        if (item.path != from) continue;
        item.path = to;
        changed = true;
    }
    if (!changed) return;
    emit this->changed();
    _recordUnsent();
}

std::vector<UnsentUpload> VindoraController::_unsentUploads() const {
    std::vector<UnsentUpload> unsent;
    for (const UploadItem& item : queue_)
        if (item.state != UploadState::done) unsent.push_back({item.path, item.gallery.name});
    return unsent;
}

void VindoraController::_recordUnsent() {
    // A burst of changes (a queue of hundreds moved at once) is one record.
    if (recordQueued_) return;
    recordQueued_ = true;
    QMetaObject::invokeMethod(this, [this] {
        recordQueued_ = false;
        unsent_.keep(_unsentUploads());
    }, Qt::QueuedConnection);
}

QCoro::Task<> VindoraController::_readLeftUnsent() {
    QPointer<VindoraController> self(this);
    UnsentUploads::Left left = co_await unsent_.takeLeft();
    if (!self) co_return;
    readingLeftUnsent_ = false;
    leftUnsent_ = std::move(left);
    _nameLeftUnsent();
}

void VindoraController::_nameLeftUnsent() {
    // After what the check of the saved sign-in says at start, so that the
    // screen's newest message is this one.
    if (!leftUnsent_ || !signInCheckStarted_ || checkingSignIn_) return;
    const UnsentUploads::Left left = *std::exchange(leftUnsent_, std::nullopt);
    if (left.problem) _report(*left.problem);
    if (left.uploads.empty()) return;
    const tether_text::Line said = unsentUploadsLine(left.uploads);
    _report(said, true);
}

void VindoraController::retryFailed() {
    for (UploadItem& item : queue_) {
        if (item.state != UploadState::failed) continue;
        item.state = UploadState::queued;
        item.error.reset();
    }
    emit changed();
    async::fireAndForget(_pump(), "Vindora uploads");
}

QCoro::Task<> VindoraController::_pump() {
    if (pumping_) co_return;
    pumping_ = true;
    while (account_) {
        auto next = std::find_if(queue_.begin(), queue_.end(),
                                 [](const UploadItem& i) { return i.state == UploadState::queued; });
        if (next == queue_.end()) break;
        const quint64 id = next->id;
        const QString path = next->path;
        const VindoraGallery gallery = next->gallery;
        const QString file = QFileInfo(path).fileName();
        next->state = UploadState::uploading;
        next->progress = 0;
        emit changed();

        // One notification per whole percent of the file.
        std::function<void(double)> onProgress = [this, id](double p) {
            UploadItem* item = _item(id);
            if (!item || std::floor(p * 100) == std::floor(item->progress * 100)) return;
            item->progress = p;
            emit changed();
        };
        std::optional<VindoraUpload> uploaded;
        std::optional<VindoraException> serviceFailure;
        std::optional<QString> fileFailure;
        std::optional<QString> otherFailure;
        try {
            uploaded = co_await api_->upload(gallery.id, path, onProgress);
        } catch (const VindoraException& e) {
            serviceFailure = e;
        } catch (const VindoraFileError& e) {
            fileFailure = e.message();
        } catch (const std::exception& e) {
            otherFailure = QString::fromUtf8(e.what());
        } catch (...) {
            otherFailure = currentStrings().pick("unknown failure", "onbekende fout");
        }

        // Cancelled because this controller is going away: the file stays
        // held, and nothing more is sent or said.
        if (closing_) co_return;
        // Every attempt ends the item as done or failed, so none stays
        // "uploading" and the runner goes on with the next.
        UploadItem* item = _item(id);
        if (uploaded) {
            if (item) item->state = UploadState::done;
            _recordUnsent();
            // Under the path it has now: a kept capture may have moved
            // while it was sent.
            tether_.releaseUpload(item ? item->path : path);
            if (uploaded->renamed) {
                _report(line("Uploaded {file} to {gallery} as {filename}", "{file} geüpload naar {gallery} als {filename}",
                             {{"file", file}, {"gallery", gallery.name}, {"filename", uploaded->filename}}));
            } else {
                _report(line("Uploaded {file} to {gallery}", "{file} geüpload naar {gallery}",
                             {{"file", file}, {"gallery", gallery.name}}));
            }
        } else if (fileFailure) {
            if (item) {
                item->state = UploadState::failed;
                item->error = *fileFailure;
            }
            _report(line("Upload of {file} failed: cannot read the file", "Upload van {file} mislukt: kan het bestand niet lezen",
                         {{"file", file}}),
                    true);
        } else {
            const QString error = serviceFailure ? serviceFailure->toString() : *otherFailure;
            if (item) {
                item->state = UploadState::failed;
                item->error = error;
            }
            _report(line("Upload of {file} failed: {error}", "Upload van {file} mislukt: {error}",
                         {{"file", file}, {"error", error}}),
                    true);
        }
        bool expired = false;
        if (serviceFailure) expired = co_await _handleAuthError(*serviceFailure);
        if (serviceFailure && serviceFailure->status() == 404) {
            co_await _galleryGone(gallery);
            if (closing_) co_return;
        }
        emit changed();
        // The rest waits for the next sign-in.
        if (expired) break;
    }
    pumping_ = false;
}

QCoro::Task<> VindoraController::_galleryGone(VindoraGallery gallery) {
    // Each item queued for it is answered so; it is looked into once.
    if (goneGalleries_.contains(gallery.id)) co_return;
    goneGalleries_.insert(gallery.id);
    ++goneAnswers_;
    galleriesStale_ = true;
    std::erase_if(galleries_, [&](const VindoraGallery& g) { return g.id == gallery.id; });
    emit changed();
    // The list tells whether it is gone or the answer had another cause.
    QPointer<VindoraController> self(this);
    co_await refreshGalleries();
    if (!self || closing_) co_return;
    // Items already queued keep the gallery they were queued for; new
    // captures go to the chosen one, so it is the chosen one that is told.
    if (galleryGone() && gallery_->id == gallery.id) _report(goneGalleryText(currentStrings(), gallery_->name), true);
}
