// The yardstick for the app's start-up: an empty Qt Widgets window of the
// same size, reporting its first shown frame exactly as the app does.
#include "kit/first_frame.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    markStartup("main");
    QApplication app(argc, argv);
    markStartup("qapplication");
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(1280, 800);
    FirstFrame first;
    first.watch(window);
    reportFirstFrameIfAsked(first);
    window.show();
    markStartup("shown");
    return app.exec();
}
