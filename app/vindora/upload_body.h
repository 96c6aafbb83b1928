// The photo as the body of a multipart part: read from its file as the
// network asks for it, never held whole in memory, with progress counted in
// bytes of the file.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <functional>
#include <optional>

// A random-access view of the first `size` bytes of a file. The multipart
// writer needs a device that knows its size and can start over (Qt resends
// a request on a fresh connection when a kept-alive one was closed).
class UploadBody : public QIODevice {
    Q_OBJECT
public:
    // `onProgress` gets the furthest share of the file read so far, each time
    // it grows; not at all for an empty file.
    UploadBody(const QString& path, std::function<void(double)> onProgress, QObject* parent = nullptr);

    // Opens the file and fixes the length sent. False with failure() set
    // when the file cannot be opened.
    bool openFile();
    // Why the file could not be opened or read to its end; none while fine.
    const std::optional<QString>& failure() const { return failure_; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile file_;
    qint64 size_ = 0;
    qint64 furthest_ = 0;
    std::function<void(double)> onProgress_;
    std::optional<QString> failure_;
};

// The file name as a quoted value of a Content-Disposition header: UTF-8,
// backslash and double quote escaped with a backslash, CR, LF and the other
// control characters percent-encoded (a header line cannot hold them).
QByteArray multipartFileName(const QString& name);
