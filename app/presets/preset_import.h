// An import of picked preset files, read on a worker thread of its own so
// that the window answers while a large or hostile file is read, and can be
// cancelled. The worker reads the files (all of them before any is parsed),
// parses them, and parses and writes the LUTs they hold into the LUT store's
// folder; the store's cache learns of those LUTs on the UI thread, when the
// import has ended without a cancel.
#pragma once

#include "presets/import_control.h"
#include "presets/preset_files.h"

#include <QFutureWatcher>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Reads the files at the paths, in order, for an import: each whole when it
// is a regular file no larger than an import takes of its kind, else listed
// as unreadable. Stops early when the control is cancelled. Any thread.
std::vector<PickedFile> readPickedFiles(const QStringList& paths, const ImportControl* control = nullptr);

// What the worker runs: reads the picked paths into an import, adding LUTs
// through the adder. The default reads them with readPickedFiles and
// PresetFiles::read.
using PresetImportReader =
    std::function<PresetImport(const QStringList& paths, const LutAdder& luts, ImportControl& control)>;
// The reader of the jobs started without one, replaceable for tests; an
// empty one restores the default.
void setPresetImportReader(PresetImportReader reader);

class PresetImportJob : public QObject {
    Q_OBJECT
public:
    // Starts reading at once. Created, used and destroyed on the UI thread.
    explicit PresetImportJob(QStringList paths, QObject* parent = nullptr);
    PresetImportJob(QStringList paths, PresetImportReader reader, QObject* parent = nullptr);
    // Cancels a read still running; the worker drops what it read.
    ~PresetImportJob() override;

    // Stops the import: nothing of it is added, and `ended` comes at once;
    // the worker stops at its next member or file. LUT files it wrote before
    // stay in the store's folder, unused (the store keeps any LUT it was
    // given, by the hash of its text).
    void cancel();
    bool isCancelled() const { return control_->cancelled(); }
    bool isEnded() const { return ended_; }
    // The share of the picked files read, 0 to 1.
    double progress() const { return control_->progress(); }

    // After `ended` without a cancel: the import, its LUTs now in the LUT
    // store's cache. Throws what the reader threw.
    PresetImport takeResult();

signals:
    // Once: the read finished, or was cancelled.
    void ended();

private:
    struct Read;
    void finish();

    std::shared_ptr<ImportControl> control_;
    QFutureWatcher<std::shared_ptr<Read>> watcher_;
    std::optional<PresetImport> result_;
    std::exception_ptr failure_;
    bool ended_ = false;
};
