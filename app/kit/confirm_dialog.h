// The question a destructive action asks first: a window-modal dialog with a
// title, a text, "Cancel" (the default button) and a filled confirming
// button. Only the confirming button answers yes; Cancel, Esc, closing the
// window or the dialog going away in any other way answer no. The dialog is
// the application's active modal widget while it is open, which is how
// tests find and answer it.
#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;

struct ConfirmQuestion {
    QString title;
    QString text;
    QString confirm;
    bool destructive = true;  // the confirming button in the error colour
};

// `answer` runs once, after the dialog has closed. Returns the open dialog,
// which deletes itself when closed.
QDialog* askToConfirm(QWidget* parent, const ConfirmQuestion& question, std::function<void(bool)> answer);

// A question with two answers besides Cancel: the first (filled) is the
// default button, the second is in the error colour. Cancel, Esc, closing
// the window or the dialog going away otherwise answer `cancel`.
struct ChoiceQuestion {
    QString title;
    QString text;
    QString first;
    QString second;
};
enum class Choice { cancel, first, second };
QDialog* askToChoose(QWidget* parent, const ChoiceQuestion& question, std::function<void(Choice)> answer);

// Gives an open question of askToConfirm or askToChoose a new title and
// text, for a question whose subject changes while it is open (a count).
void rewordQuestion(QDialog* dialog, const QString& title, const QString& text);
