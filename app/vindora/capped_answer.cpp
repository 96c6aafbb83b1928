#include "vindora/capped_answer.h"

#include <QNetworkReply>

namespace {
// What the network thread may read ahead of us: without a limit it buffers
// as fast as the peer sends, before the cap is ever looked at.
constexpr qint64 kReadAhead = 256 * 1024;
}  // namespace

CappedAnswer::CappedAnswer(QNetworkReply* reply, qint64 cap) : QObject(reply), reply_(reply), cap_(cap) {
    reply->setReadBufferSize(kReadAhead);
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
    if (available > 0) body_ += reply_->read(available);
}

void CappedAnswer::_over() {
    if (overCap_) return;
    overCap_ = true;
    body_ = QByteArray();
    // Whoever waits on the reply resumes inside this call; nothing here is
    // touched after it.
    reply_->abort();
}
