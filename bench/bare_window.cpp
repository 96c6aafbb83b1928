// The yardstick for the app's start-up: an empty Qt Widgets window of the
// same size, reporting its first shown frame exactly as the app does.
#include "ui/e2e_hook.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(1280, 800);
    e2e::reportFirstFrameIfAsked(window);
    window.show();
    return app.exec();
}
