#include "ui/app_window.h"

AppWindow::AppWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Kiravo"));
    resize(1280, 800);
}
