// What the main process and a preview-window process say to each other:
//
// 1. KIRAVO_PREVIEW, set by the main process when it starts the child: one
//    JSON object with the display key, the window's rectangle, the loopback
//    port and this run's token.
// 2. The hello line, the child's only bytes on the connection: a JSON object
//    with "token" and "displayId", then a line feed.
// 3. Content frames from the main process, back to back:
//      u32 BE header length H, H bytes of JSON header,
//      u32 BE image length I, I image bytes.
//    The header holds "photo" (path or null), "turns" (integer) and
//    "develop" (the develop settings object or null). Photos travel as paths;
//    only live-view frames carry image bytes.
#pragma once

#include "develop/develop_settings.h"

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

struct PreviewWindowArgs {
    QString displayId;  // the display's key; comes back in the hello line
    QRectF rect;        // the window's bounds in the display list's logical pixels
    quint16 port = 0;   // the main process's server on 127.0.0.1
    QString token;      // this run's token, 32 characters of URL-safe Base64

    // The JSON text of KIRAVO_PREVIEW, keys in the order displayId, x, y,
    // width, height (reals), port, token.
    QString encode() const;
    // None for no text, empty text, text that is not a JSON object, or an
    // object without one of the fields in its type: the numbers may be
    // integers or reals, the port must be an integer in 0..65535. Never throws.
    static std::optional<PreviewWindowArgs> tryParse(const std::optional<QString>& text);

    bool operator==(const PreviewWindowArgs&) const = default;
};

// One thing for a preview window to show: a live-view frame (image and
// turns), a photo (path, turns and look) or nothing (the empty content).
struct PreviewContent {
    std::optional<QString> photo;
    std::optional<QByteArray> image;  // the encoded frame as the camera sent it
    int turns = 0;                    // clockwise quarter turns, 0..3
    std::optional<DevelopSettings> develop;

    static const PreviewContent& empty();
    static PreviewContent liveFrame(QByteArray image, int turns);
    static PreviewContent photoWith(QString path, int turns, DevelopSettings develop);

    bool isEmpty() const { return !photo && !image; }
    // The frame's JSON header: "photo", "turns", "develop".
    QByteArray header() const;
    // One complete frame, ready for one write.
    QByteArray encode() const;
    // n as an unsigned 32-bit big-endian number (its low 32 bits).
    static QByteArray _u32(quint64 n);
};

// The child's hello line, with its line feed.
QByteArray previewHelloLine(const PreviewWindowArgs& args);

struct PreviewHello {
    QString token;
    QString displayId;
};
// The hello that a first line holds (without its line end), or none when it
// is not strict UTF-8 JSON, not an object, or lacks either member as a text.
std::optional<PreviewHello> parsePreviewHello(const QByteArray& line);

// Compares the bytes of two texts in time that depends only on their lengths.
bool sameToken(const QString& a, const QString& b);

// The stream can no longer be read: a length over its cap. The connection
// is closed; nothing of it is kept.
class PreviewStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cuts the received bytes of one connection into contents. Lengths over the
// caps fail the stream at once, before their bytes are awaited, so that the
// buffer never holds more than one frame within the caps. A frame within the
// caps whose header cannot be read (not UTF-8 JSON, not an object, "turns"
// not an integer, "photo" not a text, a look that does not read) is skipped
// with a debug line, so the stream never sticks on it.
class PreviewMessageReader {
public:
    static constexpr quint32 kHeaderCap = 1u << 20;  // 1 MiB
    static constexpr quint32 kImageCap = 64u << 20;  // 64 MiB

    // Every content completed by this chunk, in the order received. Throws
    // PreviewStreamError on a length over its cap, and again on every later
    // call.
    std::vector<PreviewContent> add(const QByteArray& chunk);

    // The bytes of the incomplete frame at the end of the stream.
    const QByteArray& buffer() const { return buffer_; }
    bool failed() const { return failed_; }

private:
    [[noreturn]] void fail(const QString& message);

    QByteArray buffer_;
    bool failed_ = false;
};
