// The toolkit's file chooser as the screens use it: modal over the parent's
// window, starting in the home folder, with one type filter.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

class QWidget;

enum class FileChoice { openOne, openSeveral, save };

// "label (*.a *.b)".
QString fileTypeFilter(const QString& label, const QStringList& extensions);

// The chosen paths; empty for a cancel. `suggested` is the file name a save
// starts with (empty for none). The texts are read before the dialog shows,
// so callers pass their own locals (GCC 12 mishandles temporaries that live
// across a co_await).
QCoro::Task<QStringList> chooseFiles(QWidget* parent, FileChoice choice, const QString& label,
                                     const QStringList& extensions, const QString& suggested);
