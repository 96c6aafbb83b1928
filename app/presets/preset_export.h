// An export of presets as an own presets file, made and written on a worker
// thread of its own: a library of twelve thousand presets is some 30 MB of
// text, which held the window for most of a second. The file is written
// through a temporary file beside it that takes its name only once it is
// whole, so a cancelled or failed export leaves neither a half file nor a
// damaged one where a file was.
#pragma once

#include "base/work_control.h"
#include "develop/develop_preset.h"
#include "presets/preset_own_file.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the worker runs to write the file's text to `out` (the temporary file
// beside the chosen one): by default OwnPresetsFile::writeTo, refusing a
// file larger than an import reads. Replaceable for tests; an empty one
// restores the default.
using PresetExportWriter = std::function<OwnPresetsFile::Written(
    QIODevice& out, const std::vector<DevelopPreset>& presets, const OwnPresetsFile::LutText& lutText,
    WorkControl& control)>;
void setPresetExportWriter(PresetExportWriter writer);

class PresetExportJob : public QObject {
    Q_OBJECT
public:
    // Starts writing `presets` (all of them, standard ones too: callers
    // pass the user's own) to `path` at once, the LUT texts read from the
    // LUT store's folder as the UI thread sees it now. Created, used and
    // destroyed on the UI thread.
    PresetExportJob(std::vector<DevelopPreset> presets, QString path, QObject* parent = nullptr);
    // Cancels a write still going on; the worker drops what it wrote.
    ~PresetExportJob() override;

    // Stops the export at its next preset: the file at the path stays as it
    // was (none, or the one there before). `ended` comes once the worker
    // has stopped, within a few milliseconds, so that the outcome is known:
    // a file already complete when the cancel came is kept (written()).
    void cancel();
    bool isCancelled() const { return control_->cancelled(); }
    bool isEnded() const { return ended_; }
    // The share written, 0 to 1.
    double progress() const { return control_->progress(); }

    // After `ended`: whether the file was written whole to the path.
    bool written() const;
    // After `ended` with the file written: the names of the presets whose
    // LUT the store no longer has, in the order given (the file names their
    // LUT without its text). Throws what the write failed with
    // (OwnPresetsFile::TooLarge, or std::runtime_error with the reason).
    QStringList takeResult();

signals:
    // Once: the file was written, the write failed, or it was cancelled.
    void ended();

private:
    struct Outcome;
    void finish();

    std::shared_ptr<WorkControl> control_;
    QFutureWatcher<std::shared_ptr<Outcome>> watcher_;
    std::shared_ptr<Outcome> outcome_;
    std::exception_ptr failure_;
    bool ended_ = false;
};
