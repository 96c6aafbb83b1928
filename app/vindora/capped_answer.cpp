#include "vindora/capped_answer.h"

#include "vindora/secret.h"

#include <QNetworkReply>

namespace {
// What the network thread may read ahead of us: without a limit it buffers
// as fast as the peer sends, before the cap is ever looked at.
constexpr qint64 kReadAhead = 256 * 1024;
}  // namespace

CappedAnswer::CappedAnswer(QNetworkReply* reply, qint64 cap) : QObject(reply), reply_(reply), cap_(cap) {
    reply->setReadBufferSize(kReadAhead);
    // Qt 6.4 drops a limit set before a request with a body (an upload, a
    // JSON POST) has started: such a request starts from an event queued
    // when the reply was made. Without the limit the network thread reads
    // the answer as fast as the peer sends it: a chunked answer to a sign-in
    // filled hundreds of MB before the cap was looked at, whenever the limit
    // came only with the body's progress or the answer's headers. Set again
    // from an event queued now, which runs right after that start, ahead of
    // the answer; and again once the body is moving (a
    // body that Qt reads into memory first starts later) and once the
    // answer's headers are in.
    QMetaObject::invokeMethod(this, [this] { reply_->setReadBufferSize(kReadAhead); }, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        if (sent <= 0 || limitRenewed_) return;
        limitRenewed_ = true;
        reply_->setReadBufferSize(kReadAhead);
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] { reply_->setReadBufferSize(kReadAhead); });
    connect(reply, &QNetworkReply::metaDataChanged, this, &CappedAnswer::_declared);
    connect(reply, &QIODevice::readyRead, this, &CappedAnswer::_read);
}

QByteArray CappedAnswer::take() {
    _read();
    return std::exchange(body_, QByteArray());
}

void CappedAnswer::_declared() {
    // A length over the cap is refused before its first byte.
    bool known = false;
    const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > cap_) _over();
}

void CappedAnswer::_read() {
    if (overCap_) return;
    const qint64 available = reply_->bytesAvailable();
    if (body_.size() + available > cap_) return _over();
    if (available <= 0) return;
    QByteArray chunk = reply_->read(available);
    if (!secret_ || body_.isEmpty()) {
        body_ += chunk;  // the first chunk is taken over, not copied
        return;
    }
    if (body_.capacity() < body_.size() + chunk.size()) {
        QByteArray grown;
        grown.reserve(2 * (body_.size() + chunk.size()));
        grown.append(body_);
        secret::wipe(body_);
        body_ = std::move(grown);
    }
    body_.append(chunk);
    secret::wipe(chunk);
}

void CappedAnswer::_over() {
    if (overCap_) return;
    overCap_ = true;
    if (secret_) secret::wipe(body_);
    body_ = QByteArray();
    // Whoever waits on the reply resumes inside this call; nothing here is
    // touched after it.
    reply_->abort();
}
