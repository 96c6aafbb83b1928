// Pages of their own for the pictures the thumbnail and tile caches keep.
// Those pictures (40 to 150 KB each) were made in the photo workers' heaps
// among the decodes' short-lived buffers: each one the caches let go of left
// a hole whose partial pages no trim gives back, and later, smaller buffers
// split the holes so that the next picture did not fit. In a mapping of its
// own, a picture gives all its pages back the moment its last copy goes and
// leaves nothing behind; its header (a small block that lives as long) is
// made on the thread that keeps the picture, so that it too stays out of the
// workers' heaps. Over 2,000 captures the freed pages malloc kept resident
// went from 6.8 to 4.3 MB (memory_bench.py); those left are not the caches'.
// Rounding each picture up to whole pages costs some 0.1 to 2 % of it, and
// the caches count those pages against their budgets.
//
// Any thread.
#pragma once

#include <QColorSpace>
#include <QImage>

namespace picture_pages {

// The pixels of a picture copied into pages mapped for them alone, on the
// thread that makes the picture; take() makes them a picture on the thread
// that keeps it. Pages never taken are unmapped with the object.
class Pages {
public:
    Pages() = default;
    // A null image, one with a colour table (a picture over the pages would
    // not carry it) or a failed mapping keeps `image` as it is.
    explicit Pages(const QImage& image);
    Pages(Pages&& other) noexcept;
    Pages& operator=(Pages&& other) noexcept;
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    ~Pages();

    // The picture: over the pages, unmapped when its last copy goes (on
    // the UI thread, by a worker of the global pool soon after; a copy
    // written to stays in place, as with any picture), or the image kept as
    // it was. Once; a null image after that.
    QImage take();

private:
    void* mapping_ = nullptr;
    QImage plain_;  // where no pages were mapped
    int width_ = 0, height_ = 0;
    qsizetype bytesPerLine_ = 0;
    QImage::Format format_ = QImage::Format_Invalid;
    double ratio_ = 1;
    int dotsX_ = 0, dotsY_ = 0;
    QColorSpace colorSpace_;
};

// Pages(image).take(), on one thread.
QImage inOwnPages(const QImage& image);

// What a picture in pages of its own holds: its pixels in whole pages and
// its header. Counted so for any picture, it errs on the safe side.
qint64 bytesOf(const QImage& image);

// The pages mapped for pictures and not yet handed back, and how many
// pictures hold them (the memory benchmark's figures beside malloc's).
struct Held {
    qint64 bytes = 0;
    qint64 pictures = 0;
};
Held held();

}  // namespace picture_pages
