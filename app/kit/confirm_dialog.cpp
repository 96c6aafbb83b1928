#include "kit/confirm_dialog.h"

#include "kit/theme.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

QDialog* askToConfirm(QWidget* parent, const ConfirmQuestion& question, std::function<void(bool)> answer) {
    const auto& s = currentStrings();
    auto* dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("confirmDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(question.title);
    dialog->setMinimumWidth(360);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(12);
    auto* title = new QLabel(question.title, dialog);
    title->setObjectName(QStringLiteral("confirmTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setProperty("textStyle", "titleLarge");
    title->setWordWrap(true);
    column->addWidget(title);
    // The text names folders and files: never markup.
    auto* text = new QLabel(question.text, dialog);
    text->setObjectName(QStringLiteral("confirmText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(s.pick("Cancel", "Annuleren"), dialog);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    cancel->setProperty("kind", "text");
    auto* confirm = new QPushButton(question.confirm, dialog);
    confirm->setObjectName(QStringLiteral("confirmAccept"));
    confirm->setProperty("kind", "filled");
    if (question.destructive) {
        const ColorScheme& c = shownColors(dialog);
        confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                                   .arg(c.error.name(), c.onError.name()));
    }
    // Enter answers no: Cancel is the default, the confirming button never is.
    confirm->setAutoDefault(false);
    cancel->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    auto answered = std::make_shared<bool>(false);
    auto reply = [answered, answer = std::move(answer)](bool yes) {
        if (*answered) return;
        *answered = true;
        if (answer) answer(yes);
    };
    QObject::connect(dialog, &QDialog::finished, dialog, [reply](int result) { reply(result == QDialog::Accepted); });
    // Deleted without being answered (its window went): no.
    QObject::connect(dialog, &QObject::destroyed, [reply] { reply(false); });
    dialog->open();
    cancel->setFocus();
    return dialog;
}
