/*
 * Builds question dialogs in code and turns the way they end into one call of the caller's
 * function. Both public questions describe their buttons as a list and hand it to a shared
 * builder, which works with plain numbers; each then translates the number into its own answer
 * type. The dialog opens without blocking, so the answer arrives later through the callback. The
 * labels' object names tie the builder to the function that rewords an open question.
 */
#include "kit/confirm_dialog.h"

#include "kit/theme.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace {

// The result is what the dialog is closed with. It must not be 0, which stands for Cancel.
struct _Answer {
    QString label;
    QString objectName;
    bool filled = false;
    bool destructive = false;
    bool isDefault = false;
    int result = 0;
};

// The dialog's frame: title, text, Cancel and the answers, right-aligned in
// this order. `answer` gets the chosen answer's result once, 0 for Cancel
// and every other way the dialog goes.
QDialog* _ask(QWidget* parent, const QString& titleText, const QString& bodyText, const std::vector<_Answer>& answers,
              std::function<void(int)> answer) {
    const auto& s = currentStrings();
    // Parented to the window rather than to the asking widget, so the question survives if that
    // widget goes while it is open.
    auto* dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("confirmDialog"));
    // A caller that keeps the returned pointer must expect it to dangle once the dialog has
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(titleText);
    dialog->setMinimumWidth(360);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(12);
    auto* title = new QLabel(titleText, dialog);
    // rewordQuestion finds the title and the text by these names, so they have to change together.
    title->setObjectName(QStringLiteral("confirmTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setProperty("textStyle", "titleLarge");
    title->setWordWrap(true);
    column->addWidget(title);
    // The text names folders and files: never markup.
    auto* text = new QLabel(bodyText, dialog);
    text->setObjectName(QStringLiteral("confirmText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(s.pick("Cancel", "Annuleren"), dialog);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    cancel->setProperty("kind", "text");
    buttons->addWidget(cancel);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Cancel stays the default unless an answer claims it; if several did, the last would win.
    QPushButton* byDefault = cancel;
    for (const _Answer& a : answers) {
        auto* button = new QPushButton(a.label, dialog);
        button->setObjectName(a.objectName);
        button->setProperty("kind", a.filled ? "filled" : "text");
        if (a.destructive) {
            const ColorScheme& c = shownColors(dialog);
            // A filled button gets the error colour as background, a text button as its lettering.
            // The colours are written in as they are when the dialog is built.
            button->setStyleSheet(a.filled ? QStringLiteral("QPushButton { background: %1; color: %2; }")
                                                 .arg(c.error.name(), c.onError.name())
                                           : QStringLiteral("QPushButton { color: %1; }").arg(c.error.name()));
        }
        // Push buttons in a dialog are auto-default, so Enter would press whichever has the focus.
        // With this off, tabbing to an answer does not make Enter choose it unless it is the
        // default.
        button->setAutoDefault(false);
        if (a.isDefault) byDefault = button;
        buttons->addWidget(button);
        // The result is copied into the handler because the list of answers is gone by the time a
        // button is clicked.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result = a.result] { dialog->done(result); });
    }
    byDefault->setDefault(true);
    column->addLayout(buttons);
    // The handler is copied into two connections. The shared flag lets whichever runs first
    // silence the other, where a plain bool would be copied along.
    auto answered = std::make_shared<bool>(false);
    auto reply = [answered, answer = std::move(answer)](int result) {
        if (*answered) return;
        *answered = true;
        // The flag is already set, so an answer that itself brings the dialog down is not called
        // again.
        if (answer) answer(result);
    };
    QObject::connect(dialog, &QDialog::finished, dialog, reply);
    // Deleted without being answered (its window went): Cancel.
    QObject::connect(dialog, &QObject::destroyed, [reply] { reply(0); });
    dialog->open();
    // With the focus on the default button, Space presses it as well as Enter.
    byDefault->setFocus();
    return dialog;
}

}  // namespace

// The confirming button carries result 1 and anything else becomes false. The destructive flag
// changes its colours, not how it behaves.
QDialog* askToConfirm(QWidget* parent, const ConfirmQuestion& question, std::function<void(bool)> answer) {
    // Enter answers no: Cancel is the default, the confirming button never is.
    return _ask(parent, question.title, question.text,
                {{question.confirm, QStringLiteral("confirmAccept"), true, question.destructive, false, 1}},
                [answer = std::move(answer)](int result) {
                    if (answer) answer(result == 1);
                });
}

// The second choice is listed first, so the row reads Cancel, second, first. The results follow
// the names, not the places: 1 is first and 2 is second.
QDialog* askToChoose(QWidget* parent, const ChoiceQuestion& question, std::function<void(Choice)> answer) {
    return _ask(parent, question.title, question.text,
                {{question.second, QStringLiteral("choiceSecond"), false, true, false, 2},
                 {question.first, QStringLiteral("choiceFirst"), true, false, true, 1}},
                [answer = std::move(answer)](int result) {
                    if (answer) answer(result == 1 ? Choice::first : result == 2 ? Choice::second : Choice::cancel);
                });
}

// Null is accepted, but a dialog that has closed is not: the pointer must still be alive. The
// buttons keep their labels.
void rewordQuestion(QDialog* dialog, const QString& titleText, const QString& bodyText) {
    if (!dialog) return;
    dialog->setWindowTitle(titleText);
    if (auto* title = dialog->findChild<QLabel*>(QStringLiteral("confirmTitle"))) title->setText(titleText);
    if (auto* text = dialog->findChild<QLabel*>(QStringLiteral("confirmText"))) text->setText(bodyText);
}
