#include "ui/photos/jpeg_turbo.h"

#include <turbojpeg.h>

#include <limits>
#include <memory>

namespace jpeg_turbo {

namespace {

struct HandleFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleFree>;

const unsigned char* data(const QByteArray& bytes) { return reinterpret_cast<const unsigned char*>(bytes.constData()); }

// The smallest reduction (scalings up to 1) that still covers `atLeast`.
QSize scaled(int width, int height, QSize atLeast) {
    QSize best(width, height);
    if (atLeast.isEmpty()) return best;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) continue;
        const QSize size(TJSCALED(width, f), TJSCALED(height, f));
        if (size.width() >= atLeast.width() && size.height() >= atLeast.height() &&
            qint64(size.width()) * size.height() < qint64(best.width()) * best.height())
            best = size;
    }
    return best;
}

}  // namespace

bool looksLikeJpeg(const QByteArray& bytes) { return bytes.startsWith("\xFF\xD8\xFF"); }

std::optional<QImage> decode(const QByteArray& bytes, QSize atLeast, qint64 maxBytes) {
    if (!looksLikeJpeg(bytes) || quint64(bytes.size()) > std::numeric_limits<unsigned long>::max()) return std::nullopt;
    const Handle handle(tjInitDecompress());
    if (!handle) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data(bytes), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colorspace) != 0 ||
        width <= 0 || height <= 0)
        return std::nullopt;
    // Qt's reader turns CMYK (Adobe's inverted kind too) into RGB; this
    // library would hand back the four inks.
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) return std::nullopt;
    const bool grey = colorspace == TJCS_GRAY;
    const QSize size = scaled(width, height, atLeast);
    if (maxBytes > 0 && qint64(size.width()) * size.height() * (grey ? 1 : 4) > maxBytes) return std::nullopt;
    QImage image(size, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (image.isNull()) return std::nullopt;  // out of memory
    // RGB32 is 0xffRRGGBB in a 32-bit word; the library fills X with 0xff.
    const int format = grey ? TJPF_GRAY : Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRX : TJPF_XRGB;
    // A warning too (data cut short, a marker out of place): Qt's reader
    // shows some such files in part and refuses others, and the file is
    // shown as it was before.
    if (tjDecompress2(handle.get(), data(bytes), static_cast<unsigned long>(bytes.size()), image.bits(), size.width(),
                      int(image.bytesPerLine()), size.height(), format, 0) != 0)
        return std::nullopt;
    return image;
}

}  // namespace jpeg_turbo
