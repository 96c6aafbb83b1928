// Which captures are JPEG and which RAW, decided by the file's extension,
// and the name a capture is shown by.
#pragma once

#include <QString>

#include <optional>

class AppLocalizations;

enum class PhotoFormat { jpeg, raw, both };

// "jpeg", "raw" or "both": the form stored in the preferences.
QString photoFormatName(PhotoFormat format);
// "PhotoFormat." followed by the name.
QString photoFormatText(PhotoFormat format);
// "JPEG", "RAW", or "Both" in the language of `strings`.
QString photoFormatLabel(const AppLocalizations& strings, PhotoFormat format);
// The value with exactly this name, or none.
std::optional<PhotoFormat> photoFormatByName(const QString& name);
// Whether a capture with this path belongs to the format: both keeps all,
// raw keeps RAW files, jpeg keeps everything that is not RAW.
bool keeps(PhotoFormat format, const QString& path);

bool isRawFile(const QString& path);
// Whether the path names a photo as the camera library lists them: one of
// its 21 image extensions (jpg, jpeg, png, tif, tiff, heic, heif, hif and
// the RAW formats it knows), case ignored.
bool isPhotoFile(const QString& path);
bool isJpegFile(const QString& path);

// The file's name: what follows the last '/' of the path (all of it when
// there is none); for a capture held in memory (heldPhotoName), the name
// it was given.
QString photoFileName(const QString& path);

// Captures no folder took, which the camera library holds in this
// process's memory: their path (/proc/<pid>/fd/<n>) names no photo, so the
// name they are shown by is kept here from when they are taken until they
// are written out or let go. Safe on any thread.
void setHeldPhotoName(const QString& path, const QString& name);
void forgetHeldPhotoName(const QString& path);
