#include "presets/preset_export.h"

#include "develop/luts.h"
#include "presets/preset_own_file.h"
#include "presets/readers/preset_limits.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <stdexcept>

namespace {

// The exports' own worker, one after the other; not the import's, so that
// neither waits behind the other.
QThreadPool& exportWorker() {
    static QThreadPool& pool = newSerialWorker(QStringLiteral("kiravo-export"));
    return pool;
}

// Thrown inside the file's write to leave the file as it was.
struct Stopped {};

OwnPresetsFile::Written writeOwnFile(QIODevice& out, const std::vector<DevelopPreset>& presets,
                                     const OwnPresetsFile::LutText& lutText, WorkControl& control) {
    // What the app exports, it imports: a file larger than an import reads
    // is not written.
    return OwnPresetsFile::writeTo(out, presets, lutText, &control, PresetLimits::pickedFileBytes);
}

PresetExportWriter& defaultWriter() {
    static PresetExportWriter writer = writeOwnFile;
    return writer;
}

}  // namespace

void setPresetExportWriter(PresetExportWriter writer) { defaultWriter() = writer ? std::move(writer) : writeOwnFile; }

struct PresetExportJob::Outcome {
    bool written = false;
    QStringList lutLeftOut;
};

PresetExportJob::PresetExportJob(std::vector<DevelopPreset> presets, QString path, QObject* parent)
    : QObject(parent), control_(std::make_shared<WorkControl>()) {
    connect(&watcher_, &QFutureWatcherBase::finished, this, &PresetExportJob::finish);
    if (auto* app = QCoreApplication::instance()) connect(app, &QCoreApplication::aboutToQuit, this, &PresetExportJob::cancel);
    // The folder as the UI thread sees it; the worker never reads the
    // store's state.
    const std::optional<QString> folder = LutStore::folder();
    watcher_.setFuture(runOnWorker<std::shared_ptr<Outcome>>(
        exportWorker(), [control = control_, presets = std::move(presets), path = std::move(path), folder,
                         writer = defaultWriter()] {
            // Runs on the worker.
            auto outcome = std::make_shared<Outcome>();
            const OwnPresetsFile::LutText lutText = [&folder](const QString& id) -> std::optional<QString> {
                return folder ? LutStore::storedText(*folder, id) : std::nullopt;
            };
            OwnPresetsFile::Written written;
            try {
                OwnPresetsFile::writeAtomically(path, [&](QIODevice& out) {
                    if (control->cancelled()) throw Stopped{};
                    written = writer(out, presets, lutText, *control);
                    if (written.cancelled || control->cancelled()) throw Stopped{};
                });
            } catch (const Stopped&) {
                return outcome;  // nothing written
            }
            outcome->written = true;
            for (const DevelopPreset& p : presets)
                if (written.lutsLeftOut.contains(p.settings().lut())) outcome->lutLeftOut.append(p.name());
            return outcome;
        }));
}

PresetExportJob::~PresetExportJob() { control_->cancel(); }

void PresetExportJob::cancel() { control_->cancel(); }

void PresetExportJob::finish() {
    try {
        outcome_ = watcher_.future().result();
    } catch (...) {
        failure_ = std::current_exception();
    }
    ended_ = true;
    emit ended();
}

bool PresetExportJob::written() const { return outcome_ && outcome_->written; }

QStringList PresetExportJob::takeResult() {
    if (failure_) std::rethrow_exception(failure_);
    if (!written()) throw std::logic_error("The export has not ended, or wrote nothing");
    return outcome_->lutLeftOut;
}
