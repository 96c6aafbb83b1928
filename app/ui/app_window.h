// The app frame. It fills with the home page once the shell lands.
#pragma once

#include <QMainWindow>

class AppWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit AppWindow(QWidget* parent = nullptr);
};
