// JPEG decoding through libjpeg-turbo's own interface: several times quicker
// than Qt's image reader at full size (a 6000 x 4000 photo in about a seventh
// of the time), as quick at an eighth. It decodes at any of the library's
// scalings (1/8 to 1 in eighths), into the format Qt's reader gives (RGB32,
// or Grayscale8 for a grey JPEG). What it cannot decode (CMYK and YCCK files,
// 12-bit ones, anything that is no JPEG, a header it refuses, a file it
// warns about) it leaves to Qt's reader, so the file shows as it did before.
//
// Any thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace jpeg_turbo {

// Starts as a JPEG does (FF D8 FF).
bool looksLikeJpeg(const QByteArray& bytes);

// The picture in the file's own orientation (not yet turned), at the
// smallest of the library's scalings that is at least `atLeast` on both
// sides (full size when `atLeast` is empty or larger than the photo).
// None where Qt's reader should decode it instead: what the library cannot
// decode, a file it warns about (truncated or damaged: Qt's reader shows
// some of those in part and refuses others), and a picture of more than
// `maxBytes` (0: no bound).
std::optional<QImage> decode(const QByteArray& bytes, QSize atLeast, qint64 maxBytes = 0);

}  // namespace jpeg_turbo
