// What values hold on the heap, as the caches with a byte budget count their
// entries: the real allocation of a text or a picture, not its length or
// its pixel count. Shared (copied) values are counted in full by each
// holder, so a budget errs on the safe side.
#pragma once

#include <QImage>
#include <QString>

namespace heap {

// Bookkeeping of a map entry beside what its key and value hold: the node,
// its bucket and the allocator's header (an estimate of glibc's and Qt's).
inline constexpr qint64 kEntryOverhead = 64;

// The characters of a text as allocated (its capacity, the terminating
// null and the array header); nothing for a text that holds no allocation.
inline qint64 bytesOf(const QString& text) {
    return text.capacity() > 0 ? qint64(sizeof(QArrayData)) + (qint64(text.capacity()) + 1) * 2 : 0;
}

// A picture's pixels, bytesPerLine x height (row padding included), and its
// header.
inline qint64 bytesOf(const QImage& image) { return image.isNull() ? 0 : image.sizeInBytes() + 256; }

}  // namespace heap
