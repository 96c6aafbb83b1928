// For the benchmarks that time what a person waits for around a file
// dialog: an X server to run on (so that the dialogs, the progress window
// and the repaints they cause are real windows with real paints), and the
// toolkit's own file dialog answered as a person answers it.
#pragma once

#include "../tests/app/support/xvfb_server.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QObject>
#include <QTest>
#include <QTimer>

#include <optional>

namespace kiravo::bench {

// Whether there is no X server to run on in DISPLAY with QT_QPA_PLATFORM
// set to xcb (e.g. one with a window manager, started by the caller).
inline bool needsOwnXServer() {
    return qgetenv("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY");
}
// An Xvfb of this process's own, in use, when it needs one (none, with a
// line on standard error, when Xvfb does not come up).
inline std::optional<kiravo::testing::XvfbServer> ownXServerIfNeeded() {
    if (!needsOwnXServer()) return std::nullopt;
    return kiravo::testing::XvfbServer::startInUse();
}

// Answers the next file dialog that shows: the path put in its name field,
// as a person pastes it, and Return pressed there.
class FileDialogAnswer : public QObject {
public:
    explicit FileDialogAnswer(QString path) : path_(std::move(path)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible()) continue;
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (!name) continue;
                timer_.stop();
                name->setFocus(Qt::OtherFocusReason);
                name->setText(path_);
                QTest::keyClick(name, Qt::Key_Return);
                answered_ = true;
                return;
            }
        });
        timer_.start();
    }
    bool answered() const { return answered_; }

private:
    QString path_;
    QTimer timer_;
    bool answered_ = false;
};

}  // namespace kiravo::bench
