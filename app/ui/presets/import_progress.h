// The window an import (or a LUT load) shows while its files are read off
// the UI thread: how far it got, and Cancel. It opens only once the work has
// taken a moment, so that a quick one does not flash a window.
#pragma once

#include <QDialog>
#include <QPointer>

#include <chrono>
#include <functional>

class PresetImportJob;
class QProgressBar;

// Work on a worker that the window follows: the job object (once it is
// gone the window asks nothing more), and how to read its state and stop it,
// all called on the UI thread.
struct ProgressJob {
    QObject* job = nullptr;
    std::function<bool()> isEnded;
    std::function<double()> progress;  // 0 to 1
    std::function<void()> cancel;
};

class ImportProgress : public QDialog {
    Q_OBJECT
public:
    // Over the context's window, modal to it. Cancel, Esc and closing the
    // window cancel the job. Shown after `delay`.
    ImportProgress(QWidget* context, PresetImportJob& job, std::chrono::milliseconds delay);
    // The same for other work, under its own title.
    ImportProgress(QWidget* context, const QString& title, ProgressJob job, std::chrono::milliseconds delay);

    // How long an import runs before the window shows (tests shorten it).
    static std::chrono::milliseconds delay();
    static void setDelay(std::chrono::milliseconds delay);

protected:
    void reject() override;

private:
    void poll();

    QPointer<QObject> job_;
    ProgressJob watched_;
    QProgressBar* bar_;
};
