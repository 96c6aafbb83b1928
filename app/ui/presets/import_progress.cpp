/*
 * Shows how far a background job has got in a small dialog, without the job touching any widget. A
 * 50 ms timer calls poll, which reads the job's progress into the bar, and a one-shot timer shows
 * the dialog once the delay has passed, if there is still work to wait for. The job's callbacks
 * are called only while job_ says the job object still exists.
 */
#include "ui/presets/import_progress.h"

#include "kit/labels.h"
#include "l10n/app_localizations.h"
#include "presets/preset_import.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// One value for the whole program, read and set through the static pair below. The constructors
// take their own delay and do not consult it, so a change here does not reach a dialog already
// built.
std::chrono::milliseconds& shownAfter() {
    static std::chrono::milliseconds delay{400};
    return delay;
}

}  // namespace

std::chrono::milliseconds ImportProgress::delay() { return shownAfter(); }

void ImportProgress::setDelay(std::chrono::milliseconds delay) { shownAfter() = delay; }

ImportProgress::ImportProgress(QWidget* context, PresetImportJob& job, std::chrono::milliseconds delay)
    : ImportProgress(context, currentStrings().pick("Importing presets…", "Voorinstellingen importeren…"),
                     ProgressJob{&job, [&job] { return job.isEnded(); }, [&job] { return job.progress(); },
                                 [&job] { job.cancel(); }},
                     delay) {}

ImportProgress::ImportProgress(QWidget* context, const QString& title, ProgressJob job, std::chrono::milliseconds delay)
    : QDialog(context ? context->window() : nullptr), job_(job.job), watched_(std::move(job)) {
    const AppLocalizations& s = currentStrings();
    setObjectName(QStringLiteral("importProgress"));
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(12);
    auto* heading = plainTextLabel(title, this, QStringLiteral("importProgressTitle"));
    heading->setProperty("textStyle", "titleLarge");
    column->addWidget(heading);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("importProgressBar"));
    // Thousandths, so a progress of 0.125 shows as 125 where a percent scale would stop at 12.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    column->addWidget(bar_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(s.pick("Cancel", "Annuleren"), this);
    cancel->setObjectName(QStringLiteral("importCancel"));
    cancel->setProperty("kind", "text");
    cancel->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &ImportProgress::reject);
    buttons->addWidget(cancel);
    column->addLayout(buttons);

    // The worker only stores its progress; the window reads it.
    auto* ticks = new QTimer(this);
    ticks->setInterval(50);
    connect(ticks, &QTimer::timeout, this, &ImportProgress::poll);
    ticks->start();
    QTimer::singleShot(delay, this, [this] {
        if (!job_ || watched_.isEnded()) return;
        // The last tick may be 50 ms old, so the window opens with a fresh value.
        poll();
        show();
    });
}

void ImportProgress::poll() {
    if (job_) bar_->setValue(int(watched_.progress() * 1000));
}

void ImportProgress::reject() {
    QDialog::reject();
    // Checked after the base call, whose signals may run slots that destroy the job.
    if (job_) watched_.cancel();
}
