// The toolkit's file chooser as the screens use it: modal over the parent's
// window, starting in the home folder, with one type filter.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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

// Asks for a folder (starting in `start`, confirm button `acceptLabel`) and
// calls `done` with the chosen one, or with none when the user cancelled.
using FolderChooser = std::function<void(QWidget* parent, const QString& start, const QString& acceptLabel,
                                         std::function<void(std::optional<QString>)> done)>;
// Replaces the platform's folder chooser (tests); an empty one restores it.
void setFolderChooser(FolderChooser chooser);
// Asks through the chooser in force: the platform's, or the one a test set.
void chooseFolder(QWidget* parent, const QString& start, const QString& acceptLabel,
                  std::function<void(std::optional<QString>)> done);
