#include "kit/file_dialogs.h"

#include "base/signal_wait.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPointer>

#include <memory>

QString fileTypeFilter(const QString& label, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(u' '));
}

namespace {

// The file dialog of a window, made when first asked for and kept hidden
// between uses. Qt's file dialog writes its settings file, synced to disk,
// as it is deleted: deleted after every use, that write held the UI thread
// as the dialog closed, up to a quarter of a second on a busy disk. Kept,
// it writes once, when its window goes. Null when the window's is in use
// (or there is no window): the caller then makes one for this use alone.
QFileDialog* _keptDialog(QWidget* window, const QString& name) {
    if (!window) return nullptr;
    auto* kept = window->findChild<QFileDialog*>(name, Qt::FindDirectChildrenOnly);
    if (kept) return kept->isVisible() ? nullptr : kept;
    kept = new QFileDialog(window);
    kept->setObjectName(name);
    return kept;
}

// A kept dialog shows nothing of its last use: no name typed, no file
// chosen then. The name first: Qt selects in the list what the name field
// names, and an emptied one names the folder, which would then be chosen
// beside the path typed next. (Qt's own list and name field; a dialog
// without them has nothing to clear. The detailed view shares the list's
// selection.)
void _clearLastUse(QFileDialog* dialog) {
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
    if (auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"))) list->clearSelection();
}

// Whether the dialog's list follows the changes of the folders it read. A
// kept dialog does only while it is in use: hidden, it would go on reading
// and sorting every file that comes into the folder it last showed (a
// shoot's folder while the camera fills it) on the UI thread. Qt reads a
// folder anew when the dialog goes to it from another, so the hidden one
// waits at the top of the file system, where little changes: the folder
// of its next use is then read as it is by then.
void _followFolders(QFileDialog* dialog, bool follow) {
    if (auto* model = dialog->findChild<QFileSystemModel*>())
        model->setOption(QFileSystemModel::DontWatchForChanges, !follow);
    if (!follow) dialog->setDirectory(QDir::rootPath());
}

const QString keptFileDialog = QStringLiteral("kiravoFileDialog");
const QString keptFolderDialog = QStringLiteral("kiravoFolderDialog");

}  // namespace

QCoro::Task<QStringList> chooseFiles(QWidget* parent, FileChoice choice, const QString& label,
                                     const QStringList& extensions, const QString& suggested) {
    QWidget* window = parent ? parent->window() : nullptr;
    QFileDialog* kept = _keptDialog(window, keptFileDialog);
    // One made for this use is deleted after the wait, not on closing: the
    // signal's resumption is queued to the dialog and would be dropped with it.
    QPointer<QFileDialog> dialog = kept ? kept : new QFileDialog(window);
    dialog->setAcceptMode(choice == FileChoice::save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(choice == FileChoice::save          ? QFileDialog::AnyFile
                        : choice == FileChoice::openSeveral ? QFileDialog::ExistingFiles
                                                            : QFileDialog::ExistingFile);
    dialog->setNameFilter(fileTypeFilter(label, extensions));
    _followFolders(dialog, true);
    dialog->setDirectory(QDir::homePath());
    _clearLastUse(dialog);
    if (!suggested.isEmpty()) dialog->selectFile(suggested);
    dialog->open();
    // Also ends when the dialog is deleted unanswered (its window went).
    const bool answered = co_await async::signalOrDestroyed(dialog.data(), &QDialog::finished);
    const QStringList files =
        answered && dialog && dialog->result() == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    if (dialog && dialog != kept) dialog->deleteLater();
    else if (dialog) _followFolders(dialog, false);
    co_return files;
}

namespace {

FolderChooser& _chooser() {
    static FolderChooser chooser;
    return chooser;
}

void _platformChooser(QWidget* parent, const QString& start, const QString& acceptLabel,
                      std::function<void(std::optional<QString>)> done) {
    QWidget* window = parent ? parent->window() : nullptr;
    QFileDialog* dialog = _keptDialog(window, keptFolderDialog);
    if (!dialog) {
        dialog = new QFileDialog(window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    dialog->setFileMode(QFileDialog::Directory);
    // The desktop's own dialog may ignore a custom confirm text.
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    _followFolders(dialog, true);
    dialog->setDirectory(start);
    _clearLastUse(dialog);
    // What this use listens to goes with its answer: a kept dialog is
    // answered again later, for another caller.
    auto* use = new QObject(dialog);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, use, [done, answered](const QString& folder) {
        *answered = true;
        done(folder);
    });
    QObject::connect(dialog, &QDialog::finished, use, [dialog, done, answered, use](int) {
        use->deleteLater();
        _followFolders(dialog, false);
        if (!*answered) done(std::nullopt);
    });
    dialog->open();
}

}  // namespace

void setFolderChooser(FolderChooser chooser) { _chooser() = std::move(chooser); }

void chooseFolder(QWidget* parent, const QString& start, const QString& acceptLabel,
                  std::function<void(std::optional<QString>)> done) {
    const FolderChooser& chooser = _chooser();
    if (chooser)
        chooser(parent, start, acceptLabel, std::move(done));
    else
        _platformChooser(parent, start, acceptLabel, std::move(done));
}
