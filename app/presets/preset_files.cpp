#include "presets/preset_files.h"

#include "develop/luts.h"
#include "presets/camera_raw_presets.h"
#include "presets/luminar_presets.h"
#include "presets/preset_own_file.h"
#include "presets/readers/preset_bundle.h"
#include "presets/readers/preset_limits.h"
#include "presets/readers/preset_text.h"

#include <QHash>
#include <QSet>
#include <QRegularExpression>

namespace {

QString baseName(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

QString withoutExtension(const QString& base) {
    const QString ext = PresetFiles::extension(base);
    return ext.isEmpty() ? base : base.left(base.size() - ext.size());
}

// A member's bytes by file name, or nothing.
using ResourceLookup = std::function<std::optional<QByteArray>(const QString& name)>;

// UTF-8 bytes without a leading byte-order mark, as the text decoded from
// them holds it.
QByteArrayView withoutBom(QByteArrayView utf8) {
    return utf8.startsWith("\xEF\xBB\xBF") ? utf8.sliced(3) : utf8;
}

// A preset's text, refused unread when it is larger than any preset.
QString presetText(const QByteArray& bytes) {
    if (bytes.size() > PresetLimits::presetTextBytes)
        throw PresetLimitError(PresetLimits::Limit::presetTextBytes, "Preset text too large");
    return PresetText::decode(bytes);
}

// The limit a picked file that was too large to read went over.
PresetLimits::Limit pickedLimit(const QString& name) {
    const QString ext = PresetFiles::extension(name);
    const bool preset = ext == u".xmp" || ext == u".lrtemplate" || ext == u".lmps" || ext == u".lmp";
    return preset ? PresetLimits::Limit::presetTextBytes : PresetLimits::Limit::pickedFileBytes;
}

// A LUT that does not read because it holds another number of values than
// its size says: a cube cut short, most often.
class LutValuesError : public PresetFormatError {
public:
    using PresetFormatError::PresetFormatError;
};

// One import: the picked files in turn, each with its own budget of bytes
// and members, and the bundles inside them up to the nesting limit.
class ImportReader {
public:
    ImportReader(PresetImport& import, const LutAdder& luts, ImportControl* control)
        : import_(import), luts_(luts), control_(control) {}

    bool cancelled() const { return control_ && control_->cancelled(); }

    // `index` of `total` picked files, for the progress.
    void readPicked(const PickedFile& file, size_t index, size_t total) {
        const Count before = count();
        budget_ = BundleBudget{};
        budget_.cancelled = control_ ? control_->cancelFlag() : nullptr;
        depth_ = 0;
        fileShare_ = {double(index) / double(total), 1.0 / double(total)};
        Outcome outcome;
        try {
            if (file.tooLarge) throw PresetLimitError(pickedLimit(file.name), "File too large");
            if (file.unreadable) throw PresetFormatError("File could not be read");
            if (file.bytes.size() > PresetLimits::pickedFileBytes)
                throw PresetLimitError(PresetLimits::Limit::pickedFileBytes, "File too large");
            readFile(file.name, file.bytes, QString());
        } catch (...) {
            // Whatever went wrong is the file's alone: it is listed below.
            outcome = failure();
        }
        list(file.name, before, outcome);
        if (control_) control_->setProgress(fileShare_.first + fileShare_.second);
    }

private:
    // What a file or member yielded: presets, or presets left out for their
    // LUT (which are named already and so are not listed as empty).
    using Count = std::pair<size_t, size_t>;
    Count count() const { return {import_.presets.size(), import_.lutNotStored.size()}; }

    // How reading a file or member ended, for the report: read (what it
    // held, perhaps nothing; the default), refused for a limit, or a LUT
    // cut short.
    struct Outcome {
        std::optional<PresetLimits::Limit> limit;
        bool refused = false;
        std::optional<LutFormatError> lut;
    };

    // The outcome of the exception being handled.
    static Outcome failure() {
        try {
            throw;
        } catch (const PresetLimitError& e) {
            return {e.limit(), true};
        } catch (const LutValuesError&) {
            return {std::nullopt, true};
        } catch (const LutFormatError& e) {
            return {std::nullopt, true, e};
        } catch (...) {
            return {};
        }
    }

    // A file or member that yielded nothing is named in the report: refused
    // with its reason, or as holding no preset.
    void list(const QString& path, const Count& before, const Outcome& outcome) {
        if (count() != before || cancelled()) return;
        if (outcome.refused) import_.refused.push_back({baseName(path), outcome.limit, outcome.lut});
        else import_.skipped.append(baseName(path));
    }

    void readFile(const QString& name, const QByteArray& bytes, const QString& group) {
        const QString ext = PresetFiles::extension(name);
        if (ext == u".zip" || ext == u".lnpc" || ext == u".ltc") {
            if (depth_ >= PresetLimits::bundleDepth)
                throw PresetLimitError(PresetLimits::Limit::bundleDepth, "Bundles nested too deeply");
            std::vector<BundleMember> members = PresetBundle::read(bytes, budget_);
            ++depth_;
            readArchive(members, PresetFiles::fileGroup(name), ext != u".zip");
            --depth_;
        } else if (ext == u".json") {
            OwnPresetsFile::Read read = OwnPresetsFile::read(bytes, group, luts_);
            for (DevelopPreset& p : read.presets) import_.presets.push_back(std::move(p));
            for (LutNotStored& p : read.lutNotStored) import_.lutNotStored.push_back(std::move(p));
        } else if (ext == u".cube") {
            const QString base = withoutExtension(baseName(name));
            std::pair<QString, QString> added;
            try {
                added = luts_(withoutBom(bytes), base);
            } catch (const LutStorageError& e) {
                import_.lutNotStored.push_back({baseName(name), QString::fromUtf8(e.what())});
                return;
            } catch (const LutFormatError& e) {
                // The parser's words for a cube whose values do not fill its
                // size, or overfill it.
                if (e.message() == u"Wrong number of entries") throw LutValuesError(e.what());
                throw;
            }
            auto [id, title] = added;
            if (title.isEmpty()) title = base;
            import_.presets.emplace_back(
                title, DevelopSettings().withLut(id).withLutName(title).withLutAmount(100), group);
        } else {
            readPreset(name, presetText(bytes), group, [](const QString&) { return std::nullopt; });
        }
    }

    void readPreset(const QString& name, const QString& text, const QString& group, const ResourceLookup& lookup) {
        const QString ext = PresetFiles::extension(name);
        QString base = withoutExtension(baseName(name));
        std::optional<QString> presetName;
        QString presetGroup = group;
        DevelopSettings settings;
        if (ext == u".xmp" || ext == u".lrtemplate") {
            CameraRawPreset preset =
                ext == u".xmp" ? CameraRawReader::readXmp(text) : CameraRawReader::readLrTemplate(text);
            if (preset.settings.empty() || CameraRawPresets::isProfile(preset.settings)) return;
            settings = CameraRawPresets::lightroomSettings(preset.settings, import_.extras);
            presetName = preset.name;
            if (preset.group) presetGroup = *preset.group;
        } else if (ext == u".lmps" || ext == u".lmp") {
            LuminarPreset preset = ext == u".lmps" ? LuminarReader::readNeo(text, import_.extras)
                                                   : LuminarReader::readAi(text, import_.extras);
            std::optional<QString> notStored;
            settings = LuminarPresets::settings(preset.effects, import_.extras, resolver(lookup, notStored));
            if (base == u"template") {
                // Luminar names a template's folder after the look.
                const qsizetype slash = name.lastIndexOf(u'/');
                const QString folder = slash < 0 ? QString() : baseName(name.left(slash));
                base = folder.left(folder.indexOf(u'.'));
            }
            presetName = preset.name;
            if (notStored) {
                import_.lutNotStored.push_back({presetName.value_or(base), *notStored});
                return;
            }
        } else {
            throw PresetFormatError("Not a preset file");
        }
        if (!settings.isFinite()) throw PresetFormatError("A setting is no number");
        import_.presets.emplace_back(presetName.value_or(base), std::move(settings), presetGroup);
        import_.foreignRead = true;
    }

    // A LUT found but not stored is no missing LUT: the preset names it as
    // found, and `notStored` holds why it is not kept, so the preset is left
    // out of the import instead.
    LuminarPresets::LutResolver resolver(const ResourceLookup& lookup, std::optional<QString>& notStored) {
        return [this, lookup, &notStored](const QString& fileName) -> std::optional<std::pair<QString, QString>> {
            const std::optional<QByteArray> bytes = lookup(fileName);
            if (!bytes) return std::nullopt;
            const QString base = withoutExtension(baseName(fileName));
            try {
                auto [id, title] = luts_(withoutBom(*bytes), base);
                return std::pair{id, title.isEmpty() ? base : title};
            } catch (const LutStorageError& e) {
                if (!notStored) notStored = QString::fromUtf8(e.what());
                return std::pair{e.id(), e.title().isEmpty() ? base : e.title()};
            } catch (...) {
                return std::nullopt;
            }
        };
    }

    void readArchive(const std::vector<BundleMember>& members, const QString& group, bool pack) {
        QHash<QString, size_t> byPath;
        for (size_t i = 0; i < members.size(); ++i) byPath.insert(members[i].path, i);

        for (size_t at = 0; at < members.size(); ++at) {
            if (cancelled()) return;
            // The picked bundle's members give the progress within the file.
            if (control_ && depth_ == 1)
                control_->setProgress(fileShare_.first + fileShare_.second * double(at) / double(members.size()));
            const BundleMember& member = members[at];
            const QString ext = PresetFiles::extension(member.path);
            const QStringList components = member.path.split(u'/');
            // LUTs under "resources" belong to the presets that name them.
            if (ext == u".cube" && components.contains(QStringLiteral("resources"))) continue;
            const QString memberGroup = pack ? group : PresetFiles::folderGroup(member.path).value_or(group);
            const bool file = ext == u".cube" || ext == u".lnpc" || ext == u".ltc" ||
                              (ext == u".json" && member.path.toLower().contains(u"preset"));
            const bool preset = ext == u".xmp" || ext == u".lrtemplate" || ext == u".lmps" || ext == u".lmp";
            if (!file && !preset) continue;  // passed over silently, nested .zip too

            const Count before = count();
            Outcome outcome;
            try {
                if (member.tooLarge)
                    throw PresetLimitError(PresetLimits::Limit::memberBytes, "Member decompresses to too much");
                if (!member.bytes) throw PresetFormatError("Member could not be read");
                if (file) readFile(member.path, *member.bytes, memberGroup);
                else readPreset(member.path, presetText(*member.bytes), memberGroup, lookupFor(member.path, members, byPath));
            } catch (...) {
                // The member alone fails; it is listed below.
                outcome = failure();
            }
            list(member.path, before, outcome);
        }
    }

    // Next to the member in "resources/", else the first member of that
    // file name anywhere in the archive.
    static ResourceLookup lookupFor(const QString& path, const std::vector<BundleMember>& members,
                                    const QHash<QString, size_t>& byPath) {
        return [&members, &byPath, path](const QString& name) -> std::optional<QByteArray> {
            const qsizetype slash = path.lastIndexOf(u'/');
            QStringList candidates;
            if (slash < 0) candidates << QStringLiteral("resources/") + name << QStringLiteral("./resources/") + name;
            else candidates << path.left(slash) + QStringLiteral("/resources/") + name;
            const BundleMember* found = nullptr;
            for (const QString& c : candidates) {
                auto at = byPath.constFind(c);
                if (at != byPath.cend()) {
                    found = &members[*at];
                    break;
                }
            }
            if (!found) {
                for (const BundleMember& m : members) {
                    if (baseName(m.path) == name) {
                        found = &m;
                        break;
                    }
                }
            }
            if (!found || !found->bytes) return std::nullopt;
            return found->bytes;
        };
    }

    PresetImport& import_;
    const LutAdder& luts_;
    ImportControl* control_;
    BundleBudget budget_;
    int depth_ = 0;
    // Where the picked file being read starts in the progress, and its share.
    std::pair<double, double> fileShare_{0, 1};
};

}  // namespace

QString PresetFiles::extension(const QString& path) {
    const QString base = baseName(path);
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot <= 0) return {};
    return base.mid(dot).toLower();
}

QString PresetFiles::fileGroup(const QString& path) {
    QString group = withoutExtension(baseName(path));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    return group.replace(underscores, QStringLiteral(" ")).trimmed();
}

std::optional<QString> PresetFiles::folderGroup(const QString& path) {
    QStringList folders = path.split(u'/');
    folders.removeLast();
    folders.removeAll(QStringLiteral("."));
    folders.removeAll(QString());
    const QString ext = extension(path);
    if ((ext == u".lmps" || ext == u".lmp") && !folders.isEmpty()) folders.removeLast();
    if (folders.isEmpty()) return std::nullopt;
    return fileGroup(folders.last());
}

PresetImport PresetFiles::read(const std::vector<PickedFile>& files, const LutAdder& luts, ImportControl* control) {
    PresetImport import;
    ImportReader reader(import, luts, control);
    for (size_t i = 0; i < files.size() && !reader.cancelled(); ++i) reader.readPicked(files[i], i, files.size());
    return import;
}

PresetImport PresetFiles::read(const std::vector<PickedFile>& files) {
    return read(files, [](QByteArrayView utf8, const QString& fallbackTitle) {
        auto [id, table] = LutStore::add(utf8, fallbackTitle);
        return std::pair{id, table.title()};
    });
}

QCoro::Task<PresetExport> PresetFiles::exportText(std::vector<DevelopPreset> presets) {
    // A LUT the store no longer has is left out; its presets still name it,
    // and are told to the user.
    std::vector<std::pair<QString, QString>> luts;
    QSet<QString> missing;
    for (const QString& id : OwnPresetsFile::lutIds(presets)) {
        if (std::optional<QString> text = co_await LutStore::cubeText(id)) luts.emplace_back(id, *text);
        else missing.insert(id);
    }
    PresetExport exported{OwnPresetsFile::write(presets, luts), {}};
    for (const DevelopPreset& p : presets)
        if (missing.contains(p.settings().lut())) exported.lutLeftOut.append(p.name());
    co_return exported;
}
