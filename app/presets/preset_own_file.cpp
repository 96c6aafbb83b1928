#include "presets/preset_own_file.h"

#include "develop/luts.h"
#include "presets/readers/preset_limits.h"
#include "presets/readers/preset_text.h"

#include <QHash>
#include <QSaveFile>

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

QString write(const std::vector<DevelopPreset>& presets, const std::vector<std::pair<QString, QString>>& luts) {
    nlohmann::ordered_json root;
    root["format"] = formatName;
    root["version"] = 2;
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const DevelopPreset& p : presets) {
        nlohmann::ordered_json entry;
        entry["name"] = utf8(p.name());
        entry["settings"] = p.settings().toJson();
        if (!p.group().isEmpty()) entry["group"] = utf8(p.group());
        entries.push_back(std::move(entry));
    }
    root["presets"] = std::move(entries);
    if (!luts.empty()) {
        nlohmann::ordered_json texts = nlohmann::ordered_json::object();
        for (const auto& [id, text] : luts) texts[utf8(id)] = utf8(text);
        root["luts"] = std::move(texts);
    }
    return QString::fromStdString(root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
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

}  // namespace

Read read(QByteArrayView bytes, const QString& group, const LutAdder& luts) {
    // Read from the bytes as they are: a library file may be tens of
    // megabytes, and each copy as text would cost twice that.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
    QByteArray repaired;
    if (!bytes.isValidUtf8()) {
        repaired = QString::fromUtf8(bytes).toUtf8();
        bytes = repaired;
    }
    // The parts of the whole file cost nothing here: it is parsed one entry
    // at a time, below.
    const std::string prepared = PresetText::preparedJson(std::string_view(bytes.data(), size_t(bytes.size())),
                                                          std::numeric_limits<int64_t>::max());

    // The parser hands each preset entry over as soon as it is complete and
    // keeps none of them, so the parsed form of a library never exists at
    // once: only one entry, each limited to the parts of one preset, and the
    // LUT texts. Anything else below the root is not kept at all.
    using Event = nlohmann::json::parse_event_t;
    std::vector<Entry> entries;
    std::vector<std::string> lutTexts;
    std::string rootKey;
    int64_t parts = 0;
    const nlohmann::json::parser_callback_t keep = [&](int depth, Event event, nlohmann::json& parsed) {
        if (depth == 1 && event == Event::key) {
            rootKey = parsed.get<std::string>();
            return true;
        }
        const bool opens = event == Event::object_start || event == Event::array_start;
        if (depth == 1 && opens) return rootKey == "presets" || rootKey == "luts";
        if (depth < 2) return true;
        if (rootKey == "luts") {
            if (depth == 2 && event == Event::value && parsed.is_string()) lutTexts.push_back(parsed.get<std::string>());
            return false;
        }
        if (rootKey != "presets") return false;
        if (depth == 2) {
            if (event == Event::object_start) {
                parts = 0;
                return true;
            }
            if (event != Event::object_end) return false;  // an entry that is no object
            if (entries.size() == mostPresets())
                throw PresetLimitError(PresetLimits::Limit::ownFilePresets, "More presets than an export holds");
            if (std::optional<Entry> entry = entryOf(parsed)) entries.push_back(std::move(*entry));
            return false;
        }
        if (event != Event::key && event != Event::object_end && event != Event::array_end &&
            ++parts > PresetLimits::presetParts)
            throw PresetLimitError(PresetLimits::Limit::presetParts, "A preset holds too many parts");
        return true;
    };
    const nlohmann::json root = nlohmann::json::parse(prepared, keep, false);
    if (root.is_discarded()) throw PresetFormatError("Not JSON");
    Read result;
    if (!root.is_object()) return result;
    auto format = root.find("format");
    if (format == root.end() || !format->is_string() || format->get_ref<const std::string&>() != formatName)
        return result;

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

    if (auto list = root.find("presets"); list == root.end() || !list->is_array())
        throw PresetFormatError("\"presets\" is not a list");
    for (Entry& entry : entries) {
        if (auto failed = notStored.constFind(entry.look.lut()); failed != notStored.cend())
            result.lutNotStored.push_back({entry.name, *failed});
        else
            result.presets.emplace_back(entry.name, std::move(entry.look), entry.group.value_or(group));
    }
    return result;
}

void writeAtomically(const QString& path, const std::function<void(QIODevice&)>& write) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
    write(file);  // a throw here drops the temporary file; the old one stays
    if (!file.commit()) throw std::runtime_error(file.errorString().toStdString());
}

}  // namespace OwnPresetsFile
