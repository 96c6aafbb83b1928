/*
 * Turns window arguments, hello lines and content frames into bytes and back. A content is sent as
 * its JSON header and its image, each behind a four-byte length; the reader gathers received
 * chunks, cuts complete frames out of them and has contentOf interpret each one. A length over its
 * cap ends the stream, because the next frame could no longer be found, while an unreadable header
 * costs just its own frame. The parsers for arguments and hello lines report bad input as an empty
 * optional instead of throwing.
 */
#include "display/preview_protocol.h"

#include <QDebug>

#include <nlohmann/json.hpp>

#include <limits>

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::optional<QString> textMember(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<double> numberMember(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Goes through unsigned char because plain char may be signed, and a byte from 0x80 up would then
// spread its sign over the higher bits. The bytes 00 00 01 2C give 300.
quint32 readU32(const char* p) {
    auto b = reinterpret_cast<const unsigned char*>(p);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

// Quarter turns of any JSON integer, 0..3.
int quarterTurns(const Json& v) {
    // Taken unsigned first, since a value above the signed 64-bit range would change when read as
    // signed.
    if (v.is_number_unsigned()) return int(v.get<std::uint64_t>() % 4);
    // The remainder keeps the sign of the dividend: -5 gives -1, which becomes 3 turns.
    auto n = v.get<std::int64_t>() % 4;
    return int(n < 0 ? n + 4 : n);
}

// One frame's content from its header and image bytes; throws
// std::invalid_argument (or the JSON parser's error) for a header it cannot
// read.
PreviewContent contentOf(const char* header, quint32 headerLength, const char* image, quint32 imageLength) {
    // The parser checks UTF-8 strictly, so a header with a broken sequence
    // fails here like any other malformed JSON.
    Json h = Json::parse(header, header + headerLength);
    if (!h.is_object()) throw std::invalid_argument("the header is not a JSON object");
    int turns = 0;
    if (auto it = h.find("turns"); it != h.end() && !it->is_null()) {
        if (!it->is_number_integer()) throw std::invalid_argument("\"turns\" is not an integer");
        turns = quarterTurns(*it);
    }
    std::optional<QString> photo;
    if (auto it = h.find("photo"); it != h.end() && !it->is_null()) {
        if (!it->is_string()) throw std::invalid_argument("\"photo\" is not a text");
        photo = QString::fromStdString(it->get<std::string>());
    }
    // Image bytes win over the header: with them present, "photo" and "develop" are ignored. A
    // zero length means no image, so a frame with neither image nor photo is the empty content,
    // whatever its turns.
    if (imageLength > 0) return PreviewContent::liveFrame(QByteArray(image, imageLength), turns);
    if (!photo) return PreviewContent::empty();
    PreviewContent content;
    content.photo = std::move(photo);
    content.turns = turns;
    // A look that is null or not an object leaves develop unset, and the photo is still shown.
    if (auto it = h.find("develop"); it != h.end() && it->is_object()) content.develop = DevelopSettings::fromJson(*it);
    return content;
}

}  // namespace

QString PreviewWindowArgs::encode() const {
    // The ordered JSON type keeps the keys as listed, where the plain one would sort them. The
    // casts to double make whole numbers come out as reals, such as 1920.0.
    OrderedJson o{{"displayId", displayId.toStdString()},
                  {"x", double(rect.left())},
                  {"y", double(rect.top())},
                  {"width", double(rect.width())},
                  {"height", double(rect.height())},
                  {"port", int(port)},
                  {"token", token.toStdString()}};
    return QString::fromStdString(o.dump());
}

std::optional<PreviewWindowArgs> PreviewWindowArgs::tryParse(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value, which the next line turns into
    // none.
    Json o = Json::parse(text->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (o.is_discarded() || !o.is_object()) return std::nullopt;
    auto displayId = textMember(o, "displayId");
    auto token = textMember(o, "token");
    auto x = numberMember(o, "x"), y = numberMember(o, "y");
    auto width = numberMember(o, "width"), height = numberMember(o, "height");
    auto port = o.find("port");
    if (!displayId || !token || !x || !y || !width || !height || port == o.end() || !port->is_number_integer())
        return std::nullopt;
    // A port outside 16 bits would be cut to another port.
    if (port->is_number_unsigned() ? port->get<std::uint64_t>() > 65535
                                   : (port->get<std::int64_t>() < 0 || port->get<std::int64_t>() > 65535))
        return std::nullopt;
    return PreviewWindowArgs{*displayId, QRectF(*x, *y, *width, *height), quint16(port->get<std::int64_t>()), *token};
}

const PreviewContent& PreviewContent::empty() {
    static const PreviewContent none;
    return none;
}

PreviewContent PreviewContent::liveFrame(QByteArray image, int turns) {
    PreviewContent c;
    c.image = std::move(image);
    c.turns = turns;
    return c;
}

PreviewContent PreviewContent::photoWith(QString path, int turns, DevelopSettings develop) {
    PreviewContent c;
    c.photo = std::move(path);
    c.turns = turns;
    c.develop = std::move(develop);
    return c;
}

QByteArray PreviewContent::_u32(quint64 n) {
    // Each cast keeps the low eight bits of the shifted number, so 300 becomes 00 00 01 2C, the
    // order readU32 expects.
    const char bytes[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(bytes, 4);
}

QByteArray PreviewContent::header() const {
    // Both arms are wrapped in OrderedJson because a conditional needs one common type; an absent
    // value is written as null.
    OrderedJson header{{"photo", photo ? OrderedJson(photo->toStdString()) : OrderedJson(nullptr)},
                       {"turns", turns},
                       {"develop", develop ? develop->toJson() : OrderedJson(nullptr)}};
    return QByteArray::fromStdString(header.dump());
}

QByteArray PreviewContent::encode() const {
    const QByteArray h = header();
    // A missing image and an empty one both go out as length 0, so the receiver cannot tell them
    // apart.
    const qsizetype imageLength = image ? image->size() : 0;
    QByteArray frame;
    frame.reserve(8 + h.size() + imageLength);
    frame += _u32(quint64(h.size()));
    frame += h;
    frame += _u32(quint64(imageLength));
    if (image) frame += *image;
    return frame;
}

QByteArray previewHelloLine(const PreviewWindowArgs& args) {
    OrderedJson hello{{"token", args.token.toStdString()}, {"displayId", args.displayId.toStdString()}};
    // The dump is compact and escapes line feeds inside texts, so the one added here is the only
    // one and ends the line.
    return QByteArray::fromStdString(hello.dump()) + '\n';
}

std::optional<PreviewHello> parsePreviewHello(const QByteArray& line) {
    Json o = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (o.is_discarded() || !o.is_object()) return std::nullopt;
    auto token = textMember(o, "token");
    auto displayId = textMember(o, "displayId");
    if (!token || !displayId) return std::nullopt;
    return PreviewHello{*token, *displayId};
}

bool sameToken(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    const qsizetype n = std::max(x.size(), y.size());
    // The difference in length is noted up front: missing bytes count as 0 below, so a text and
    // the same text with a trailing NUL would otherwise compare equal.
    unsigned diff = x.size() == y.size() ? 0u : 1u;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char cx = i < x.size() ? uchar(x[i]) : 0, cy = i < y.size() ? uchar(y[i]) : 0;
        // Differences are gathered without leaving the loop early, so the running time does not
        // tell where the first one lies.
        diff |= unsigned(cx ^ cy);
    }
    return diff == 0;
}

void PreviewMessageReader::fail(const QString& message) {
    // Set before the throw, so that later calls to add() are refused at its first line.
    failed_ = true;
    buffer_.clear();
    buffer_.squeeze();
    throw PreviewStreamError(message.toStdString());
}

std::vector<PreviewContent> PreviewMessageReader::add(const QByteArray& chunk) {
    if (failed_) throw PreviewStreamError("the preview stream has already failed");
    // An empty buffer takes the chunk without a copy.
    if (buffer_.isEmpty())
        buffer_ = chunk;
    else
        buffer_.append(chunk);
    std::vector<PreviewContent> contents;
    const char* data = buffer_.constData();
    const quint64 length = quint64(buffer_.size());
    quint64 offset = 0;
    // offset never passes length, so the unsigned subtraction cannot wrap.
    while (length - offset >= 4) {
        const quint32 h = readU32(data + offset);
        if (h > kHeaderCap)
            fail(QStringLiteral("a preview frame header of %1 bytes is over the limit of %2")
                     .arg(h)
                     .arg(kHeaderCap));
        // The image length stands behind the header, so wait until the header and both lengths, 8
        // + h bytes, are there.
        if (length - offset < 8 + quint64(h)) break;
        const quint32 i = readU32(data + offset + 4 + h);
        if (i > kImageCap)
            fail(QStringLiteral("a preview frame image of %1 bytes is over the limit of %2").arg(i).arg(kImageCap));
        // For example, a 20-byte header and a 100-byte image end 128 bytes after offset.
        const quint64 end = offset + 8 + h + i;
        if (end > length) break;
        try {
            contents.push_back(contentOf(data + offset + 4, h, data + offset + 8 + h, i));
        } catch (const std::exception& e) {
            qDebug().noquote() << QStringLiteral("Preview frame skipped: ") + QString::fromUtf8(e.what());
        }
        // Outside the try block, so a skipped frame is stepped over just like a good one.
        offset = end;
    }
    // When everything was used, the buffer is emptied and the next chunk can be taken over whole;
    // otherwise the incomplete frame moves to the front, where the next call starts reading.
    if (offset == length)
        buffer_.clear();
    else if (offset > 0)
        buffer_.remove(0, qsizetype(offset));
    return contents;
}
