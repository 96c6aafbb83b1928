#include "presets/preset_own_file.h"

#include "develop/luts.h"
#include "presets/readers/preset_limits.h"
#include "presets/readers/preset_text.h"

#include <QHash>
#include <QSaveFile>

#include <nlohmann/json.hpp>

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

Read read(QByteArrayView bytes, const QString& group, const LutAdder& luts) {
    // Read from the bytes as they are: a library file may be tens of
    // megabytes, and each copy as text would cost twice that.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
    QByteArray repaired;
    if (!bytes.isValidUtf8()) {
        repaired = QString::fromUtf8(bytes).toUtf8();
        bytes = repaired;
    }
    const std::optional<std::string> prepared =
        PresetText::preparedJson(std::string_view(bytes.data(), size_t(bytes.size())), PresetLimits::structureDepth,
                                 PresetLimits::ownFileParts);
    if (!prepared) throw PresetFormatError("JSON nested too deeply or too large");
    const nlohmann::json root = nlohmann::json::parse(*prepared, nullptr, false);
    if (root.is_discarded()) throw PresetFormatError("Not JSON");
    Read result;
    if (!root.is_object()) return result;
    auto format = root.find("format");
    if (format == root.end() || !format->is_string() || format->get_ref<const std::string&>() != formatName)
        return result;

    // LUT id → why it could not be stored.
    QHash<QString, QString> notStored;
    if (auto texts = root.find("luts"); texts != root.end() && texts->is_object()) {
        for (const auto& value : *texts) {
            if (!value.is_string()) continue;
            try {
                const std::string& cube = value.get_ref<const std::string&>();
                luts(QByteArrayView(cube.data(), qsizetype(cube.size())), QString());
            } catch (const LutStorageError& e) {
                notStored.insert(e.id(), QString::fromUtf8(e.what()));
            } catch (...) {
                // One text that is no LUT; the next may be one.
            }
        }
    }

    auto entries = root.find("presets");
    if (entries == root.end() || !entries->is_array()) throw PresetFormatError("\"presets\" is not a list");
    for (const nlohmann::json& entry : *entries) {
        if (!entry.is_object()) continue;
        auto name = entry.find("name");
        auto settings = entry.find("settings");
        if (name == entry.end() || !name->is_string() || settings == entry.end() || !settings->is_object()) continue;
        try {
            DevelopSettings look = DevelopSettings::fromJson(*settings);
            auto own = entry.find("group");
            const QString presetGroup =
                own != entry.end() && own->is_string() ? QString::fromStdString(own->get<std::string>()) : group;
            const QString presetName = QString::fromStdString(name->get<std::string>());
            if (auto failed = notStored.constFind(look.lut()); failed != notStored.cend())
                result.lutNotStored.push_back({presetName, *failed});
            else
                result.presets.emplace_back(presetName, std::move(look), presetGroup);
        } catch (const DevelopTypeError&) {
            // A value of the wrong kind spoils this entry only.
        }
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
