#include "ui/e2e_hook.h"

#include "ui/app_window.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

namespace e2e {

// For now the run checks that the window came up with its title; the steps
// of a shoot follow once the library serves the simulated cameras.
void startIfAsked(KiravoApp& window) {
    const QString result = qEnvironmentVariable("KIRAVO_E2E_RESULT");
    if (result.isEmpty()) return;
    QTimer::singleShot(500, &window, [&window, result] {
        QFile out(result);
        if (out.open(QIODevice::WriteOnly | QIODevice::Text)) {
            out.write("title " + window.windowTitle().toUtf8() + '\n');
            out.write("layout " + QByteArray::number(int(window.homePage()->layoutKind())) + '\n');
        }
        QApplication::quit();
    });
}

}  // namespace e2e
