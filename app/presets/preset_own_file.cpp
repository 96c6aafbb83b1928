#include "presets/preset_own_file.h"

#include "base/safe_file.h"

#include "develop/luts.h"
#include "presets/readers/json_scan.h"
#include "presets/readers/preset_limits.h"
#include "presets/readers/preset_text.h"

#include <QBuffer>
#include <QHash>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>

namespace OwnPresetsFile {

namespace {

constexpr char formatName[] = "kiravo-presets";

std::string utf8(const QString& s) { return s.toStdString(); }

}  // namespace

QStringList lutIds(const std::vector<DevelopPreset>& presets) {
    QStringList ids;
    for (const DevelopPreset& p : presets)
        if (!p.settings().lut().isEmpty() && !ids.contains(p.settings().lut())) ids << p.settings().lut();
    return ids;
}

namespace {

// A value as the file writes it: ensure_ascii off, invalid UTF-8 replaced.
std::string dumped(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What the whole root's dump with two spaces of indent writes for a value
// at the second level: its own dump, every line indented by four.
std::string atSecondLevel(const nlohmann::ordered_json& value) {
    std::string text = "    " + dumped(value, 2);
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 5)) text.insert(at + 1, "    ");
    return text;
}

// Hands what is written to `out`, counting it and stopping past `mostBytes`.
class Sink {
public:
    Sink(QIODevice& out, qint64 mostBytes) : out_(out), mostBytes_(mostBytes) {}
    void put(std::string_view text) {
        written_ += qint64(text.size());
        if (written_ > mostBytes_) throw TooLarge();
        if (out_.write(text.data(), qint64(text.size())) != qint64(text.size()))
            throw std::runtime_error(out_.errorString().toStdString());
    }

private:
    QIODevice& out_;
    qint64 mostBytes_;
    qint64 written_ = 0;
};

}  // namespace

Written writeTo(QIODevice& out, const std::vector<DevelopPreset>& presets, const LutText& lutText,
                WorkControl* control, qint64 mostBytes) {
    // The bytes are those of the whole root dumped at once with two spaces
    // of indent; made a preset at a time, the text of a library is never
    // held whole, and the work can stop between two presets.
    constexpr std::size_t kCheckEvery = 64;
    Sink sink(out, mostBytes);
    Written written;
    sink.put("{\n  \"format\": \"kiravo-presets\",\n  \"version\": 2,\n  \"presets\": [");
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (control && i % kCheckEvery == 0) {
            if (control->cancelled()) {
                written.cancelled = true;
                return written;
            }
            control->setProgress(0.9 * double(i) / double(presets.size()));
        }
        const DevelopPreset& p = presets[i];
        nlohmann::ordered_json entry;
        entry["name"] = utf8(p.name());
        entry["settings"] = p.settings().toJson();
        if (!p.group().isEmpty()) entry["group"] = utf8(p.group());
        sink.put(i == 0 ? "\n" : ",\n");
        sink.put(atSecondLevel(entry));
    }
    sink.put(presets.empty() ? "]" : "\n  ]");
    bool anyLut = false;
    for (const QString& id : lutIds(presets)) {
        if (control && control->cancelled()) {
            written.cancelled = true;
            return written;
        }
        const std::optional<QString> text = lutText(id);
        if (!text) {
            written.lutsLeftOut.insert(id);
            continue;
        }
        sink.put(anyLut ? ",\n    " : ",\n  \"luts\": {\n    ");
        anyLut = true;
        sink.put(dumped(utf8(id), -1));
        sink.put(": ");
        sink.put(dumped(utf8(*text), -1));
    }
    if (anyLut) sink.put("\n  }");
    sink.put("\n}");
    if (control) control->setProgress(1);
    return written;
}

QString write(const std::vector<DevelopPreset>& presets, const std::vector<std::pair<QString, QString>>& luts) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    writeTo(buffer, presets, [&luts](const QString& id) -> std::optional<QString> {
        for (const auto& [lut, text] : luts)
            if (lut == id) return text;
        return std::nullopt;
    });
    return QString::fromUtf8(buffer.data());
}

std::size_t mostPresets() {
    static const std::size_t most = [] {
        const DevelopPreset smallest(QString(), DevelopSettings::neutral());
        const qsizetype entry = write({smallest, smallest}, {}).toUtf8().size() - write({smallest}, {}).toUtf8().size();
        return std::size_t(PresetLimits::pickedFileBytes / std::max<qsizetype>(entry, 1));
    }();
    return most;
}

namespace {

// An entry as read, before the LUTs it may name are known to be stored.
struct Entry {
    QString name;
    DevelopSettings look;
    std::optional<QString> group;
};

// The entry a parsed preset object makes; none for one of the wrong shape,
// or whose settings hold a value of the wrong kind.
std::optional<Entry> entryOf(const nlohmann::json& entry) {
    auto name = entry.find("name");
    auto settings = entry.find("settings");
    if (name == entry.end() || !name->is_string() || settings == entry.end() || !settings->is_object())
        return std::nullopt;
    try {
        Entry read{QString::fromStdString(name->get<std::string>()), DevelopSettings::fromJson(*settings), {}};
        if (auto own = entry.find("group"); own != entry.end() && own->is_string())
            read.group = QString::fromStdString(own->get<std::string>());
        return read;
    } catch (const DevelopTypeError&) {
        return std::nullopt;  // a value of the wrong kind spoils this entry only
    }
}

// A short string value (a key, the format's name) decoded; none for another
// value, or for one longer than any the file's keys and names are. A long
// string is never decoded just to learn that it is not one of them.
std::optional<std::string> shortString(std::string_view json) {
    constexpr std::size_t kLongest = 256;
    if (json.size() > kLongest || json.empty() || json.front() != '"') return std::nullopt;
    const nlohmann::json value = PresetText::parseJson(json, nullptr);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// Calls `member(key, at, depth)` for every member of the object at `at`,
// with the key decoded when it is short (else empty), where its value
// starts and how many containers are above it; `member` gives the end of
// the value. Gives the end of the object. Throws PresetFormatError when the
// text there is no object.
template <class Member>
std::size_t forEachMember(std::string_view text, std::size_t at, int depth, Member&& member) {
    std::size_t p = JsonScan::skipSpace(text, at);
    if (p >= text.size() || text[p] != '{') throw PresetFormatError("Not JSON");
    p = JsonScan::skipSpace(text, p + 1);
    if (p < text.size() && text[p] == '}') return p + 1;
    for (;;) {
        if (p >= text.size() || text[p] != '"') throw PresetFormatError("Not JSON");
        const std::size_t keyEnd = JsonScan::valueEnd(text, p, 0, 0);
        const std::string key = shortString(text.substr(p, keyEnd - p)).value_or(std::string());
        p = JsonScan::skipSpace(text, keyEnd);
        if (p >= text.size() || text[p] != ':') throw PresetFormatError("Not JSON");
        p = JsonScan::skipSpace(text, p + 1);
        p = member(key, p, depth + 1);
        p = JsonScan::skipSpace(text, p);
        if (p < text.size() && text[p] == ',') {
            p = JsonScan::skipSpace(text, p + 1);
            continue;
        }
        if (p < text.size() && text[p] == '}') return p + 1;
        throw PresetFormatError("Not JSON");
    }
}

// The same for the elements of the array at `at`: `element(at, depth)`
// gives the end of the element that starts there.
template <class Element>
std::size_t forEachElement(std::string_view text, std::size_t at, int depth, Element&& element) {
    std::size_t p = JsonScan::skipSpace(text, at);
    if (p >= text.size() || text[p] != '[') throw PresetFormatError("Not JSON");
    p = JsonScan::skipSpace(text, p + 1);
    if (p < text.size() && text[p] == ']') return p + 1;
    for (;;) {
        p = JsonScan::skipSpace(text, element(p, depth + 1));
        if (p < text.size() && text[p] == ',') {
            p = JsonScan::skipSpace(text, p + 1);
            continue;
        }
        if (p < text.size() && text[p] == ']') return p + 1;
        throw PresetFormatError("Not JSON");
    }
}

}  // namespace

Read read(QByteArrayView bytes, const QString& group, const LutAdder& luts) {
    // Walked in place, never parsed whole: a library file may be a couple of
    // hundred megabytes, and any copy of it, a parsed form or the JSON
    // library's own note of what it read, would cost as much again. Only
    // what is taken is parsed: each preset entry by itself (no larger than
    // one preset may be), the keys, the format's name and the LUT texts.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
    const std::string_view text(bytes.data(), std::size_t(bytes.size()));
    const int depthLimit = PresetLimits::structureDepth;
    const auto skip = [&](std::size_t at, int depth) {
        return JsonScan::valueEnd(text, at, depthLimit - depth, std::numeric_limits<int64_t>::max());
    };

    std::vector<Entry> entries;
    std::vector<std::string> lutTexts;
    std::optional<std::string> format;
    bool presetsIsList = false;
    const auto entry = [&](std::size_t at, int depth) {
        const std::size_t end = JsonScan::valueEnd(text, at, depthLimit - depth, PresetLimits::presetParts);
        // An entry that is no object, or an empty one, holds no preset.
        if (text[at] != '{' || JsonScan::skipSpace(text, at + 1) == end - 1) return end;
        if (end - at > std::size_t(PresetLimits::presetTextBytes))
            throw PresetLimitError(PresetLimits::Limit::presetTextBytes, "A preset entry is too large");
        if (entries.size() == mostPresets())
            throw PresetLimitError(PresetLimits::Limit::ownFilePresets, "More presets than an export holds");
        const nlohmann::json parsed = PresetText::parseJson(text.substr(at, end - at), nullptr);
        if (std::optional<Entry> read = entryOf(parsed)) entries.push_back(std::move(*read));
        return end;
    };
    const auto lut = [&](const std::string&, std::size_t at, int depth) {
        const std::size_t end = skip(at, depth);
        if (text[at] == '"') {
            const nlohmann::json parsed = PresetText::parseJson(text.substr(at, end - at), nullptr);
            if (parsed.is_string()) lutTexts.push_back(parsed.get<std::string>());
        }
        return end;
    };
    const auto rootMember = [&](const std::string& key, std::size_t at, int depth) -> std::size_t {
        if (key == "presets") {
            // The last of the same key counts, as in a parsed object.
            presetsIsList = text[at] == '[';
            if (presetsIsList) return forEachElement(text, at, depth, entry);
        } else if (key == "luts" && text[at] == '{') {
            return forEachMember(text, at, depth, lut);
        } else if (key == "format") {
            const std::size_t end = skip(at, depth);
            format = shortString(text.substr(at, end - at));
            return end;
        }
        return skip(at, depth);
    };

    std::size_t p = JsonScan::skipSpace(text, 0);
    Read result;
    if (p < text.size() && text[p] != '{') {
        // Another JSON value holds no presets; text that is no JSON fails.
        if (JsonScan::skipSpace(text, skip(p, 0)) != text.size()) throw PresetFormatError("Not JSON");
        return result;
    }
    p = forEachMember(text, p, 0, rootMember);
    if (JsonScan::skipSpace(text, p) != text.size()) throw PresetFormatError("Not JSON");
    if (format != std::string_view(formatName)) return result;

    // LUT id → why it could not be stored.
    QHash<QString, QString> notStored;
    for (const std::string& cube : lutTexts) {
        try {
            luts(QByteArrayView(cube.data(), qsizetype(cube.size())), QString());
        } catch (const LutStorageError& e) {
            notStored.insert(e.id(), QString::fromUtf8(e.what()));
        } catch (...) {
            // One text that is no LUT; the next may be one.
        }
    }

    if (!presetsIsList) throw PresetFormatError("\"presets\" is not a list");
    for (Entry& entry : entries) {
        if (auto failed = notStored.constFind(entry.look.lut()); failed != notStored.cend())
            result.lutNotStored.push_back({entry.name, *failed});
        else
            result.presets.emplace_back(entry.name, std::move(entry.look), entry.group.value_or(group));
    }
    return result;
}

namespace {

// What is written to it goes into a safe_file writer, a block at a time.
class WriterDevice final : public QIODevice {
public:
    explicit WriterDevice(safe_file::Writer& writer) : writer_(writer) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        if (writer_.add(QByteArrayView(data, size))) return size;
        setErrorString(writer_.failure().reason());
        return -1;
    }

private:
    safe_file::Writer& writer_;
};

}  // namespace

void writeAtomically(const QString& path, const std::function<void(QIODevice&)>& write) {
    safe_file::Writer writer(path);
    WriterDevice device(writer);
    write(device);  // a throw here drops the hidden file; the old one stays
    if (const safe_file::Outcome written = writer.commit(); !written.ok())
        throw std::runtime_error(written.reason().toStdString());
}

}  // namespace OwnPresetsFile
