// The window an import shows while its files are read off the UI thread:
// how far it got, and Cancel. It opens only once the import has taken a
// moment, so that a quick one does not flash a window.
#pragma once

#include <QDialog>
#include <QPointer>

#include <chrono>

class PresetImportJob;
class QProgressBar;

class ImportProgress : public QDialog {
    Q_OBJECT
public:
    // Over the context's window, modal to it. Cancel, Esc and closing the
    // window cancel the job. Shown after `delay`.
    ImportProgress(QWidget* context, PresetImportJob& job, std::chrono::milliseconds delay);

    // How long an import runs before the window shows (tests shorten it).
    static std::chrono::milliseconds delay();
    static void setDelay(std::chrono::milliseconds delay);

protected:
    void reject() override;

private:
    void poll();

    QPointer<PresetImportJob> job_;
    QProgressBar* bar_;
};
