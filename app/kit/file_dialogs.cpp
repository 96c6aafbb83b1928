#include "kit/file_dialogs.h"

#include "base/signal_wait.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>

#include <memory>

QString fileTypeFilter(const QString& label, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(u' '));
}

QCoro::Task<QStringList> chooseFiles(QWidget* parent, FileChoice choice, const QString& label,
                                     const QStringList& extensions, const QString& suggested) {
    // Deleted after the wait, not on closing: the signal's resumption is
    // queued to the dialog and would be dropped with it.
    QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setAcceptMode(choice == FileChoice::save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(choice == FileChoice::save          ? QFileDialog::AnyFile
                        : choice == FileChoice::openSeveral ? QFileDialog::ExistingFiles
                                                            : QFileDialog::ExistingFile);
    dialog->setNameFilter(fileTypeFilter(label, extensions));
    dialog->setDirectory(QDir::homePath());
    if (!suggested.isEmpty()) dialog->selectFile(suggested);
    dialog->open();
    // Also ends when the dialog is deleted unanswered (its window went).
    const bool answered = co_await async::signalOrDestroyed(dialog.data(), &QDialog::finished);
    const QStringList files =
        answered && dialog && dialog->result() == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    if (dialog) dialog->deleteLater();
    co_return files;
}

namespace {

FolderChooser& _chooser() {
    static FolderChooser chooser;
    return chooser;
}

void _platformChooser(QWidget* parent, const QString& start, const QString& acceptLabel,
                      std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(parent, QString(), start);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // The desktop's own dialog may ignore a custom confirm text.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& folder) {
        *answered = true;
        done(folder);
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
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
