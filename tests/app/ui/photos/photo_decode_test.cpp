// Decoding a photo file, as every view does it: JPEGs through libjpeg-turbo
// at each of its reductions and at full size, the rest (and the JPEGs it
// cannot do) through Qt's reader. Whatever the route, the picture is the one
// Qt's reader gave before: its size, its format, which way up, and what it
// makes of a truncated or damaged file.
#include "../../support/photo_fixtures.h"

#include "ui/photos/jpeg_turbo.h"
#include "ui/photos/photo_source.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <functional>

namespace {

using namespace kiravo::testing;

QByteArray encoded(const QImage& image, QImageIOHandler::Transformations orientation = QImageIOHandler::TransformationNone,
                   bool progressive = false) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.setTransformation(orientation);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return out;
}

// Quadrants with a hue ramp across them: which way up it is shows in the
// cells, and the ramp gives the decoder's scaling something to average.
QImage testPhoto(int width, int height) {
    QImage photo = quadrantPhoto(width, height);
    QPainter p(&photo);
    p.setOpacity(0.3);
    p.drawImage(QRect(0, 0, width, height), huePhoto(width, height));
    return photo;
}

QByteArray colourJpeg() { return encoded(testPhoto(640, 480)); }

// As a printing workflow leaves them: four inks, which Qt's reader turns
// into RGB and libjpeg-turbo's own interface does not.
QByteArray cmykJpeg() {
    const int w = 96, h = 64;
    std::vector<unsigned char> inks(size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        inks[4 * i] = uchar(i % w * 255 / w);
        inks[4 * i + 1] = 40;
        inks[4 * i + 2] = uchar(i / w * 255 / h);
        inks[4 * i + 3] = 10;
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    QByteArray bytes;
    if (tjCompress2(handle, inks.data(), w, 0, h, TJPF_CMYK, &out, &size, TJSAMP_444, 90, 0) == 0)
        bytes = QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// The first part of a file, as a copy broken off or a card pulled leaves it.
QByteArray truncated() {
    const QByteArray whole = colourJpeg();
    return whole.left(whole.size() * 6 / 10);
}

// Entropy-coded data overwritten in the middle: the decoder warns and goes on.
QByteArray damagedData() {
    QByteArray bytes = colourJpeg();
    for (qsizetype i = bytes.size() / 2; i < bytes.size() / 2 + 400; ++i) bytes[i] = char(i * 37);
    return bytes;
}

// A frame header that claims no width: nothing can decode it.
QByteArray damagedHeader() {
    QByteArray bytes = colourJpeg();
    const qsizetype sof = bytes.indexOf("\xFF\xC0");
    if (sof >= 0) bytes[sof + 7] = 0, bytes[sof + 8] = 0;
    return bytes;
}

QByteArray pngBytes() {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    testPhoto(120, 80).save(&buffer, "PNG");
    return out;
}

// What Qt's reader made of the same bytes and request, the way every view
// decoded before: the oracle.
DecodedPhoto qtDecoded(const QByteArray& bytes, const DecodeRequest& request) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize full = turned ? stored.transposed() : stored;
    const QSize target = decodeSize(full, request);
    if (stored.isValid() && target != full) reader.setScaledSize(turned ? target.transposed() : target);
    QImage image = reader.read();
    if (image.isNull()) return {{}, full};
    if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return {image, full};
}

DecodeRequest box(QSize size) {
    DecodeRequest r;
    r.box = size;
    return r;
}
DecodeRequest exact(QSize size) {
    DecodeRequest r = box(size);
    r.exact = true;
    return r;
}
DecodeRequest width(int w) {
    DecodeRequest r;
    r.cacheWidth = w;
    return r;
}

struct DecodeCase {
    const char* name;
    std::function<QByteArray()> bytes;
    DecodeRequest request;
    bool turbo;     // libjpeg-turbo's own interface decodes it (else Qt's reader does)
    int tolerance;  // levels the mean colours of a 4 x 4 grid may differ by
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class PhotoDecode : public ::testing::TestWithParam<DecodeCase> {
protected:
    QTemporaryDir dir;
};

TEST(PhotoDecodeSize, ExactFitsTheBoxWhereCoarseCoversItAndNeitherEnlarges) {
    const QSize full(640, 480);
    EXPECT_EQ(decodeSize(full, box({250, 170})), QSize(320, 240));
    EXPECT_EQ(decodeSize(full, exact({250, 170})), QSize(226, 170));
    DecodeRequest cover = exact({100, 100});
    cover.fit = PhotoFit::cover;
    EXPECT_EQ(decodeSize(full, cover), QSize(133, 100));
    EXPECT_EQ(decodeSize(full, exact({1000, 800})), full);
    DecodeRequest narrow = exact({250, 170});
    narrow.cacheWidth = 100;
    EXPECT_EQ(decodeSize(full, narrow), QSize(100, 75));
}

TEST_P(PhotoDecode, GivesWhatQtsReaderGave) {
    const DecodeCase& c = GetParam();
    const QByteArray bytes = c.bytes();
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(jpeg_turbo::decode(bytes, {}).has_value(), c.turbo);

    const DecodedPhoto want = qtDecoded(bytes, c.request);
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    // From the file, and from preview bytes in memory (a RAW file's).
    for (const PhotoSource& source : {PhotoSource{path, std::nullopt}, PhotoSource{QString(), bytes}}) {
        SCOPED_TRACE(source.bytes ? "from bytes" : "from the file");
        const DecodedPhoto got = decodeScaled(source, c.request);
        EXPECT_EQ(got.fullSize, want.fullSize);
        ASSERT_EQ(got.image.isNull(), want.image.isNull());
        if (want.image.isNull()) continue;
        EXPECT_EQ(got.image.size(), want.image.size());
        EXPECT_EQ(got.image.format(), want.image.format());
        EXPECT_LE(worstCellDistance(cellColors(got.image, 4, 4), cellColors(want.image, 4, 4)), c.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PhotoDecode,
    ::testing::Values(
        DecodeCase{"full_size", colourJpeg, {}, true, 2},
        DecodeCase{"half_for_a_box", colourJpeg, box({300, 200}), true, 3},
        DecodeCase{"quarter_for_a_box", colourJpeg, box({150, 100}), true, 3},
        DecodeCase{"eighth_for_a_box", colourJpeg, box({60, 40}), true, 3},
        DecodeCase{"eighth_then_cover_fit", colourJpeg, [] { auto r = box({40, 40}); r.fit = PhotoFit::cover; return r; }(),
                   true, 3},
        DecodeCase{"a_thumbnail_width_between_reductions", colourJpeg, width(200), true, 3},
        DecodeCase{"exact_between_reductions", colourJpeg, exact({250, 170}), true, 3},
        DecodeCase{"exact_beyond_the_photo_is_the_photo", colourJpeg, exact({1000, 800}), true, 2},
        DecodeCase{"exact_cover_fit", colourJpeg, [] { auto r = exact({100, 100}); r.fit = PhotoFit::cover; return r; }(),
                   true, 3},
        DecodeCase{"bounded_by_the_texture_side", colourJpeg, [] { DecodeRequest r; r.maxSide = 500; return r; }(), true,
                   3},
        DecodeCase{"progressive", [] { return encoded(testPhoto(640, 480), {}, true); }, box({150, 100}), true, 3},
        DecodeCase{"greyscale_stays_grey",
                   [] { return encoded(testPhoto(320, 240).convertToFormat(QImage::Format_Grayscale8)); }, {}, true, 2},
        DecodeCase{"greyscale_scaled",
                   [] { return encoded(testPhoto(320, 240).convertToFormat(QImage::Format_Grayscale8)); },
                   box({80, 60}), true, 3},
        DecodeCase{"cmyk_through_qt", cmykJpeg, {}, false, 0},
        DecodeCase{"cmyk_scaled_through_qt", cmykJpeg, box({24, 16}), false, 0},
        DecodeCase{"truncated_shows_what_it_has", truncated, {}, false, 3},
        DecodeCase{"truncated_scaled", truncated, box({150, 100}), false, 3},
        DecodeCase{"damaged_data_as_qt_had_it", damagedData, {}, false, 3},
        DecodeCase{"damaged_header_is_unreadable", damagedHeader, {}, false, 0},
        DecodeCase{"only_the_start_marker", [] { return QByteArray("\xFF\xD8\xFF", 3); }, {}, false, 0},
        DecodeCase{"png_named_jpg_through_qt", pngBytes, box({60, 40}), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrientationCase {
    const char* name;
    QImageIOHandler::Transformations orientation;
    QSize box;  // empty: full size
};
void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.name; }

class ExifOrientation : public ::testing::TestWithParam<OrientationCase> {};

// Each of the eight EXIF orientations, at full size and reduced: the photo
// upright as Qt's reader turned it, and its upright size.
TEST_P(ExifOrientation, ShowsThePhotoUpright) {
    const OrientationCase& c = GetParam();
    const QImage stored = testPhoto(320, 160);
    const QByteArray bytes = encoded(stored, c.orientation);
    QImage upright = stored;
    if (c.orientation & QImageIOHandler::TransformationMirror) upright = upright.mirrored(true, false);
    if (c.orientation & QImageIOHandler::TransformationFlip) upright = upright.mirrored(false, true);
    if (c.orientation & QImageIOHandler::TransformationRotate90) upright = upright.transformed(QTransform().rotate(90));

    DecodeRequest request;
    request.box = c.box;
    const DecodedPhoto got = decodeScaled({QString(), bytes}, request);
    const DecodedPhoto qt = qtDecoded(bytes, request);
    ASSERT_FALSE(got.image.isNull());
    EXPECT_EQ(got.fullSize, upright.size());
    EXPECT_EQ(got.image.size(), qt.image.size());
    EXPECT_LE(worstCellDistance(cellColors(got.image, 4, 4), cellColors(upright, 4, 4)), 8);
    EXPECT_LE(worstCellDistance(cellColors(got.image, 4, 4), cellColors(qt.image, 4, 4)), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Orientations, ExifOrientation,
    ::testing::Values(OrientationCase{"none", QImageIOHandler::TransformationNone, {}},
                      OrientationCase{"mirrored", QImageIOHandler::TransformationMirror, {}},
                      OrientationCase{"flipped", QImageIOHandler::TransformationFlip, {}},
                      OrientationCase{"half_turn", QImageIOHandler::TransformationRotate180, {}},
                      OrientationCase{"quarter", QImageIOHandler::TransformationRotate90, {}},
                      OrientationCase{"mirrored_quarter", QImageIOHandler::TransformationMirrorAndRotate90, {}},
                      OrientationCase{"flipped_quarter", QImageIOHandler::TransformationFlipAndRotate90, {}},
                      OrientationCase{"three_quarters", QImageIOHandler::TransformationRotate270, {}},
                      OrientationCase{"quarter_reduced", QImageIOHandler::TransformationRotate90, {40, 80}},
                      OrientationCase{"three_quarters_reduced", QImageIOHandler::TransformationRotate270, {80, 160}},
                      OrientationCase{"mirrored_reduced", QImageIOHandler::TransformationMirror, {80, 40}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reduction the library decodes at is the smallest that covers what
// is asked, so that little is scaled after it.
TEST(JpegTurbo, DecodesAtTheSmallestReductionThatCovers) {
    const QByteArray bytes = colourJpeg();  // 640 x 480
    struct {
        QSize atLeast, want;
    } cases[] = {{{}, {640, 480}},         {{641, 10}, {640, 480}}, {{600, 400}, {640, 480}},
                 {{400, 300}, {400, 300}}, {{300, 200}, {320, 240}}, {{100, 100}, {160, 120}},
                 {{1, 1}, {80, 60}}};
    for (const auto& c : cases) {
        const auto image = jpeg_turbo::decode(bytes, c.atLeast);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->size(), c.want) << c.atLeast.width() << " x " << c.atLeast.height();
        EXPECT_EQ(image->format(), QImage::Format_RGB32);
    }
    // A picture beyond the bound is left to Qt's reader, which has its own.
    EXPECT_FALSE(jpeg_turbo::decode(bytes, {}, 640 * 480 * 4 - 1).has_value());
    EXPECT_TRUE(jpeg_turbo::decode(bytes, {}, 640 * 480 * 4).has_value());
}

}  // namespace
