#include "ui/presets/preset_transfer.h"

#include "base/display_path.h"
#include "kit/file_dialogs.h"
#include "kit/messages.h"
#include "l10n/app_localizations.h"
#include "presets/preset_export.h"
#include "presets/preset_files.h"
#include "presets/preset_import.h"
#include "presets/preset_own_file.h"
#include "presets/readers/preset_limits.h"
#include "ui/presets/import_progress.h"
#include "ui/presets/import_result.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QPointer>

#include <memory>

namespace {

const QStringList importExtensions = {"json", "xmp", "lrtemplate", "lnpc", "ltc", "lmps", "lmp", "cube", "zip"};

QString filterLabel(const AppLocalizations& s) {
    return s.pick("Presets (Kiravo, Lightroom, Luminar, LUT)", "Voorinstellingen (Kiravo, Lightroom, Luminar, LUT)");
}

QCoro::Task<QStringList> platformOpen(QWidget* parent, QString label, QStringList extensions) {
    const QString none;
    co_return co_await chooseFiles(parent, FileChoice::openSeveral, label, extensions, none);
}

QCoro::Task<std::optional<QString>> platformSave(QWidget* parent, QString suggested, QString label,
                                                 QStringList extensions) {
    const QStringList files = co_await chooseFiles(parent, FileChoice::save, label, extensions, suggested);
    co_return files.isEmpty() ? std::nullopt : std::optional<QString>(files.first());
}

PresetFileChooser& chooser() {
    static PresetFileChooser c{platformOpen, platformSave};
    return c;
}

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Made outside the coroutine: GCC 12 miscompiles capturing lambdas made
// inside one.
ProgressJob progressOf(PresetExportJob& job) {
    return {&job, [&job] { return job.isEnded(); }, [&job] { return job.progress(); }, [&job] { job.cancel(); }};
}

// An export that failed, with where it went: a folder that is not there
// (typed into the file dialog, or removed meanwhile) is named as such, any
// other failure with the file it was written to.
QString exportFailure(const AppLocalizations& s, const QString& path, const QString& reason) {
    const QString failed = s.pick(QStringLiteral("Could not export the presets: %1"),
                                  QStringLiteral("Exporteren van de voorinstellingen mislukt: %1"));
    if (path.isEmpty()) return failed.arg(reason);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return failed.arg(s.pick(QStringLiteral("the folder %1 does not exist"), QStringLiteral("de map %1 bestaat niet"))
                              .arg(displayPath(folder)));
    return s.pick(QStringLiteral("Could not export the presets to %1: %2"),
                  QStringLiteral("Exporteren van de voorinstellingen naar %1 mislukt: %2"))
        .arg(displayPath(path), reason);
}

}  // namespace

void setPresetFileChooser(PresetFileChooser c) {
    chooser() = c.open && c.save ? std::move(c) : PresetFileChooser{platformOpen, platformSave};
}

QString safePresetFileName(QString name) {
    for (QChar c : QStringLiteral("\\/:*?\"<>|")) name.replace(c, u'_');
    return name;
}

QCoro::Task<> importPresets(QWidget* context, DevelopController& develop) {
    QPointer<QWidget> screen = context;
    QPointer<DevelopController> controller = &develop;
    try {
        const QString label = filterLabel(currentStrings());
        const QStringList paths = co_await chooser().open(context, label, importExtensions);
        if (paths.isEmpty() || !controller) co_return;
        // Read and parsed on the import's worker; the window answers, shows
        // the progress after a moment and can cancel. A cancelled import
        // adds nothing.
        // The job ends by a signal that resumes this coroutine from inside
        // the job (its watcher or its cancel): it is deleted later, not on
        // the way out of the signal.
        std::unique_ptr<PresetImportJob, DeleteLater> job(new PresetImportJob(paths));
        QPointer<ImportProgress> progress = new ImportProgress(screen, *job, ImportProgress::delay());
        if (!job->isEnded()) co_await qCoro(job.get(), &PresetImportJob::ended);
        if (progress) progress->deleteLater();
        if (job->isCancelled() || !controller) co_return;
        const PresetImport import = job->takeResult();
        const std::vector<DevelopPreset> added = controller->addAll(import.presets);
        if (added.size() == 1) controller->apply(added.front());
        if (screen) co_await showImportResult(screen, import, added);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Preset import failed:" << e.what();
    }
}

QCoro::Task<> exportPresets(QWidget* context, std::vector<DevelopPreset> presets, QString fileName) {
    const AppLocalizations& s = currentStrings();
    QPointer<QWidget> screen = context;
    QPointer<QWidget> host = context ? context->window() : nullptr;
    auto tell = [&host](const QString& message) {
        if (host) SnackBar::show(host, message);
    };
    std::erase_if(presets, [](const DevelopPreset& p) { return p.isStandard(); });
    if (presets.empty()) {
        tell(s.pick("Only your own presets are exported. Save a preset first.",
                    "Alleen je eigen voorinstellingen worden geëxporteerd. Sla eerst een voorinstelling op."));
        co_return;
    }
    QString chosen;
    try {
        // Arguments made before the wait: GCC 12 cannot keep literals alive
        // across a co_await inside its expression.
        const QString suggested = safePresetFileName(fileName);
        const QString label = s.pick("Kiravo presets", "Kiravo-voorinstellingen");
        const QStringList extensions{QStringLiteral("json")};
        const std::optional<QString> path = co_await chooser().save(context, suggested, label, extensions);
        if (!path) co_return;
        chosen = *path;
        const qsizetype n = qsizetype(presets.size());
        // Made and written on the export's worker; the window answers, shows
        // the progress after a moment and can cancel, which leaves the file
        // at the path as it was. The job ends by a signal that resumes this
        // coroutine from inside the job: it is deleted later.
        std::unique_ptr<PresetExportJob, DeleteLater> job(new PresetExportJob(std::move(presets), *path));
        const QString title = s.pick("Exporting presets…", "Voorinstellingen exporteren…");
        QPointer<ImportProgress> progress = new ImportProgress(screen, title, progressOf(*job), ImportProgress::delay());
        if (!job->isEnded()) co_await qCoro(job.get(), &PresetExportJob::ended);
        if (progress) {
            progress->hide();
            progress->deleteLater();
        }
        if (!job->written() && job->isCancelled()) co_return;
        // The file names these presets' LUTs without holding them: wherever
        // it is imported they show without their LUT.
        const QStringList lost = job->takeResult();
        QString message =
            n == 1 ? s.pick(QStringLiteral("1 preset exported to %1"), QStringLiteral("1 voorinstelling geëxporteerd naar %1"))
                         .arg(displayPath(*path))
                   : s.pick(QStringLiteral("%1 presets exported to %2"),
                            QStringLiteral("%1 voorinstellingen geëxporteerd naar %2"))
                         .arg(s.number(n), displayPath(*path));
        if (lost.size() == 1)
            message += s.pick(QStringLiteral(". The LUT of %1 is no longer stored and was left out."),
                              QStringLiteral(". De LUT van %1 is niet meer bewaard en is weggelaten."))
                           .arg(lost.front());
        else if (lost.size() > 1)
            message += s.pick(QStringLiteral(". The LUTs of %1 are no longer stored and were left out."),
                              QStringLiteral(". De LUT's van %1 zijn niet meer bewaard en zijn weggelaten."))
                           .arg(lost.join(QStringLiteral(", ")));
        tell(message);
    } catch (const OwnPresetsFile::TooLarge&) {
        // What the app exports, it imports: a file larger than an import
        // reads is not written.
        tell(s.pick(QStringLiteral("Could not export the presets: %1"),
                    QStringLiteral("Exporteren van de voorinstellingen mislukt: %1"))
                 .arg(s.pick(QStringLiteral("the file would be larger than the %1 MB an import reads; "
                                            "export a group or a selection at a time"),
                             QStringLiteral("het bestand zou groter worden dan de %1 MB die een import "
                                            "leest; exporteer een groep of een selectie per keer"))
                          .arg(PresetLimits::pickedFileBytes >> 20)));
    } catch (const std::exception& e) {
        tell(exportFailure(s, chosen, QString::fromUtf8(e.what())));
    }
}
