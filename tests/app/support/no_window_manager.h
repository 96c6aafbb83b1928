// Stands in for a window manager that activates no window when a dialog
// goes (openbox after Enter in a file dialog, or after a picker that closes
// itself): while installed, every dialog window that hides takes the
// activation with it, and nothing is active until the program activates a
// window itself.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QObject>

namespace kiravo::testing {

class NoWindowManager : public QObject {
public:
    NoWindowManager() { qApp->installEventFilter(this); }
    ~NoWindowManager() override { qApp->removeEventFilter(this); }
    NoWindowManager(const NoWindowManager&) = delete;
    NoWindowManager& operator=(const NoWindowManager&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched->isWidgetType() && qobject_cast<QDialog*>(watched) &&
            static_cast<QWidget*>(watched)->isWindow())
            QApplication::setActiveWindow(nullptr);
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace kiravo::testing
