// Readers of Lightroom and Camera Raw presets: XMP files and lrtemplate files
// (a Lua table). Both give the preset's Camera Raw settings by name, which
// the Camera Raw mapping turns into develop settings.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

// A structure the readers do not take apart (masks, looks, local
// corrections): it only says that the setting is there.
struct CameraRawNested {
    bool operator==(const CameraRawNested&) const = default;
};

// A scalar as written in the file, an ordered list (tone-curve points as
// "x, y"), or a structure.
using CameraRawValue = std::variant<QString, QStringList, CameraRawNested>;

// Settings by key (the Camera Raw name without its namespace prefix,
// case-sensitive), in the order the keys were first met; a key met twice
// keeps its last value.
class CameraRawSettings {
public:
    void set(const QString& key, CameraRawValue value);
    const CameraRawValue* find(const QString& key) const;
    bool contains(const QString& key) const { return index_.contains(key); }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    const std::vector<std::pair<QString, CameraRawValue>>& entries() const { return entries_; }

private:
    std::vector<std::pair<QString, CameraRawValue>> entries_;
    QHash<QString, size_t> index_;
};

struct CameraRawPreset {
    std::optional<QString> name;
    std::optional<QString> group;  // XMP only
    CameraRawSettings settings;
};

namespace CameraRawReader {

// The Camera Raw settings schema, version 1.0.
inline constexpr char16_t settingsNamespace[] = u"http://ns.adobe.com/camera-raw-settings/1.0/";

// Reads an XMP preset. Namespace processing is off, so "crs:" names arrive
// as written whatever they are bound to; a document type that declares
// entities is refused (no expansion, no billion laughs), and so are nesting
// deeper than the structure limit and more elements and attributes than a
// preset holds. Throws PresetFormatError for text that is
// not well-formed XML. A document without Camera Raw settings gives an empty
// map.
CameraRawPreset readXmp(const QString& text);

// Reads an lrtemplate preset: the Lua table's value.settings, each entry as
// text, and the title (or internal name) as the preset name. Nothing in the
// text is evaluated. Throws PresetFormatError with the Lua reader's errors;
// a text without such a table gives an empty map.
CameraRawPreset readLrTemplate(const QString& text);

}  // namespace CameraRawReader
