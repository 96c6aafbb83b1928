#include "kit/file_dialogs.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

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
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    const QStringList files = result == QDialog::Accepted && dialog ? dialog->selectedFiles() : QStringList();
    if (dialog) dialog->deleteLater();
    co_return files;
}
