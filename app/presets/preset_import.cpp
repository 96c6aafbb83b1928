#include "presets/preset_import.h"

#include "base/safe_file.h"
#include "develop/luts.h"
#include "presets/readers/preset_limits.h"

#include <QCoreApplication>
#include <QThreadPool>


namespace {

// The import's own worker, one import after the other. Not the LUT store's:
// the display's LUT loads must not wait behind a long import.
QThreadPool& importWorker() {
    static QThreadPool& pool = newSerialWorker(QStringLiteral("kiravo-import"));
    return pool;
}

// A foreign preset is read whole as text: nothing larger than any preset is
// read at all. Bundles, LUTs and own presets files may be large.
int64_t pickedBytes(const QString& name) {
    const QString ext = PresetFiles::extension(name);
    if (ext == u".xmp" || ext == u".lrtemplate" || ext == u".lmps" || ext == u".lmp")
        return PresetLimits::presetTextBytes;
    return PresetLimits::pickedFileBytes;
}

PresetImport readPaths(const QStringList& paths, const LutAdder& luts, ImportControl& control) {
    return PresetFiles::read(readPickedFiles(paths, &control), luts, &control);
}

PresetImportReader& defaultReader() {
    static PresetImportReader reader = readPaths;
    return reader;
}

}  // namespace

std::vector<PickedFile> readPickedFiles(const QStringList& paths, const ImportControl* control) {
    std::vector<PickedFile> files;
    files.reserve(size_t(paths.size()));
    for (const QString& path : paths) {
        if (control && control->cancelled()) break;
        PickedFile file{path.mid(path.lastIndexOf(u'/') + 1), {}, false};
        safe_file::Read read = safe_file::read(path, pickedBytes(file.name));
        if (read.ok()) file.bytes = std::move(read.bytes);
        else file.unreadable = true;
        file.tooLarge = read.failure == safe_file::Failure::tooLarge;
        files.push_back(std::move(file));
    }
    return files;
}

// What the worker hands back: the import and the LUTs it stored, which the
// cache takes on the UI thread.
struct PresetImportJob::Read {
    PresetImport import;
    std::vector<std::pair<QString, LookTable>> luts;
};

void setPresetImportReader(PresetImportReader reader) { defaultReader() = reader ? std::move(reader) : readPaths; }

PresetImportJob::PresetImportJob(QStringList paths, QObject* parent)
    : PresetImportJob(std::move(paths), defaultReader(), parent) {}

PresetImportJob::PresetImportJob(QStringList paths, PresetImportReader reader, QObject* parent)
    : QObject(parent), control_(std::make_shared<ImportControl>()) {
    connect(&watcher_, &QFutureWatcherBase::finished, this, &PresetImportJob::finish);
    if (auto* app = QCoreApplication::instance()) connect(app, &QCoreApplication::aboutToQuit, this, &PresetImportJob::cancel);
    // The folder as the UI thread sees it; the worker never reads the
    // store's state.
    const std::optional<QString> folder = LutStore::folder();
    watcher_.setFuture(runOnWorker<std::shared_ptr<Read>>(
        importWorker(), [control = control_, paths = std::move(paths), reader = std::move(reader), folder] {
            auto read = std::make_shared<Read>();
            // Runs on the worker, as the reader calls it.
            const LutAdder luts = [&read, &folder](QByteArrayView utf8, const QString& fallbackTitle) {
                auto [id, table] = LutStore::keep(utf8, fallbackTitle, folder);
                read->luts.emplace_back(id, table);
                return std::pair{id, table.title()};
            };
            if (!control->cancelled()) read->import = reader(paths, luts, *control);
            return read;
        }));
}

PresetImportJob::~PresetImportJob() { control_->cancel(); }

void PresetImportJob::cancel() {
    if (ended_) return;
    control_->cancel();
    ended_ = true;
    emit ended();
}

void PresetImportJob::finish() {
    if (ended_) return;  // cancelled: what the worker read is dropped
    try {
        const std::shared_ptr<Read> read = watcher_.future().result();
        for (const auto& [id, table] : read->luts) LutStore::remember(id, table);
        result_ = std::move(read->import);
    } catch (...) {
        failure_ = std::current_exception();
    }
    ended_ = true;
    emit ended();
}

PresetImport PresetImportJob::takeResult() {
    if (failure_) std::rethrow_exception(failure_);
    if (!result_) throw std::logic_error("The import has not ended, or was cancelled");
    PresetImport import = std::move(*result_);
    result_.reset();
    return import;
}
