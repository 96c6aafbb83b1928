#include "ui/photos/picture_pages.h"

#include "base/heap_bytes.h"
#include "base/work_control.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <utility>

namespace picture_pages {

namespace {

// The mapping's length, kept before the pixels; 16 bytes keep the rows as
// aligned as malloc's would be.
constexpr qsizetype kHead = 16;

std::atomic<qint64> mappedBytes{0};
std::atomic<qint64> mappedPictures{0};

qsizetype pageSize() {
    static const qsizetype size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? qsizetype(page) : qsizetype(4096);
    }();
    return size;
}

qsizetype mappedLength(qsizetype pixels) {
    const qsizetype page = pageSize();
    return (kHead + pixels + page - 1) / page * page;
}

uchar* pixelsOf(void* mapping) { return static_cast<uchar*>(mapping) + kHead; }

void unmap(void* mapping) {
    qsizetype length = 0;
    std::memcpy(&length, mapping, sizeof(length));
    if (::munmap(mapping, size_t(length)) != 0) return;
    mappedBytes -= length;
    --mappedPictures;
}

// The last copy of a picture went. An unmap waits until every core running
// one of the program's threads has dropped the pages from its TLB: 0.1 ms
// and more each while the decoders run, where a free into the heap took a
// microsecond. The UI thread, which evicts, hands it to a worker.
void release(void* mapping) {
    // Called from a picture's destructor: out of memory for the task, it
    // unmaps here.
    try {
        releaseOffUiThread([mapping] { unmap(mapping); });
        return;
    } catch (const std::exception&) {
    }
    unmap(mapping);
}

}  // namespace

Pages::Pages(const QImage& image) {
    if (image.isNull() || image.colorCount() > 0) {
        plain_ = image;
        return;
    }
    const qsizetype pixels = image.sizeInBytes();
    const qsizetype length = mappedLength(pixels);
    void* mapping = ::mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        plain_ = image;
        return;
    }
    std::memcpy(mapping, &length, sizeof(length));
    std::memcpy(pixelsOf(mapping), image.constBits(), size_t(pixels));
    mappedBytes += length;
    ++mappedPictures;
    mapping_ = mapping;
    width_ = image.width();
    height_ = image.height();
    bytesPerLine_ = image.bytesPerLine();
    format_ = image.format();
    ratio_ = image.devicePixelRatio();
    dotsX_ = image.dotsPerMeterX();
    dotsY_ = image.dotsPerMeterY();
    colorSpace_ = image.colorSpace();
}

Pages::Pages(Pages&& other) noexcept { *this = std::move(other); }

Pages& Pages::operator=(Pages&& other) noexcept {
    if (this == &other) return *this;
    if (mapping_) unmap(mapping_);
    mapping_ = std::exchange(other.mapping_, nullptr);
    plain_ = std::move(other.plain_);
    width_ = other.width_;
    height_ = other.height_;
    bytesPerLine_ = other.bytesPerLine_;
    format_ = other.format_;
    ratio_ = other.ratio_;
    dotsX_ = other.dotsX_;
    dotsY_ = other.dotsY_;
    colorSpace_ = std::move(other.colorSpace_);
    return *this;
}

Pages::~Pages() {
    if (mapping_) unmap(mapping_);
}

QImage Pages::take() {
    if (!mapping_) return std::exchange(plain_, QImage());
    void* mapping = std::exchange(mapping_, nullptr);
    QImage out(pixelsOf(mapping), width_, height_, bytesPerLine_, format_, release, mapping);
    if (out.isNull()) {
        unmap(mapping);
        return {};
    }
    out.setDevicePixelRatio(ratio_);
    out.setDotsPerMeterX(dotsX_);
    out.setDotsPerMeterY(dotsY_);
    out.setColorSpace(colorSpace_);
    return out;
}

QImage inOwnPages(const QImage& image) { return Pages(image).take(); }

qint64 bytesOf(const QImage& image) {
    // The header as heap::bytesOf counts it.
    return image.isNull() ? 0 : qint64(mappedLength(image.sizeInBytes())) + heap::bytesOf(image) - image.sizeInBytes();
}

Held held() { return {mappedBytes.load(), mappedPictures.load()}; }

}  // namespace picture_pages
