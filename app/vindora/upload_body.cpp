#include "vindora/upload_body.h"

#include <QtDebug>

#include <algorithm>

UploadBody::UploadBody(const QString& path, std::function<void(double)> onProgress, QObject* parent)
    : QIODevice(parent), file_(path), onProgress_(std::move(onProgress)) {}

bool UploadBody::openFile() {
    if (!file_.open(QIODevice::ReadOnly)) {
        failure_ = file_.errorString();
        return false;
    }
    // The length is fixed here: Content-Length is sent before the bytes, so
    // a file that grows meanwhile is sent as it was, and one that shrinks
    // fails the upload instead of sending a short body.
    size_ = file_.size();
    // Unbuffered: the network layer has its own buffer; a second one here
    // would only copy every byte once more.
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool UploadBody::seek(qint64 pos) {
    if (pos < 0 || pos > size_) return false;
    return QIODevice::seek(pos) && file_.seek(pos);
}

qint64 UploadBody::readData(char* data, qint64 maxSize) {
    const qint64 at = file_.pos();
    const qint64 want = std::min(maxSize, size_ - at);
    if (want <= 0) return 0;
    const qint64 got = file_.read(data, want);
    if (got <= 0) {
        // Gone, cut short or unreadable mid-way: the request must fail rather
        // than hang waiting for bytes that never come.
        failure_ = got < 0 ? file_.errorString() : QStringLiteral("The file ended before its length");
        return -1;
    }
    if (at + got > furthest_) {
        furthest_ = at + got;
        if (onProgress_) {
            try {
                onProgress_(double(furthest_) / double(size_));
            } catch (...) {
                // A listener's failure must not break the network layer's read.
                qDebug() << "Upload progress listener failed";
            }
        }
    }
    return got;
}

QByteArray multipartFileName(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    QByteArray quoted;
    quoted.reserve(utf8.size() + 8);
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            quoted += '%';
            quoted += hex[byte >> 4];
            quoted += hex[byte & 0x0F];
        } else {
            quoted += c;
        }
    }
    return quoted;
}
