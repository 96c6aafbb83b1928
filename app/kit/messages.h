// Messages to the user that are not dialogs: the banner across the top of
// a page and the snack bar at the bottom of a window.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <chrono>
#include <functional>

class ElidedLabel;
class QHBoxLayout;
class QTimer;

// A strip across the top of a page with an icon, a message and actions.
class Banner : public QFrame {
    Q_OBJECT
public:
    explicit Banner(const QString& icon, const QString& message, QWidget* parent = nullptr);
    QPushButton* addAction(const QString& text, std::function<void()> onClick);

private:
    QHBoxLayout* actions_;
};

// Where the snack bars of `area`'s window go: over the bottom of `area` (a
// part of the window without controls at its foot, such as the photo), not
// across the whole window, where they would cover the controls at its edge.
// Without such an area, or while it is hidden, they go across the window.
void markSnackBarArea(QWidget* area);
// A control that the snack bars of its window never cover, such as the
// upload pill at the foot of the photo: while it is shown, a bar that would
// lie over it goes up until it is clear of it. The bar follows the control
// as it moves, grows, appears or goes.
void keepClearOfSnackBars(QWidget* control);

// A floating message at the bottom of a window; showing a new one replaces
// the one shown. Its time runs only while its window is active and the
// pointer is not on it, so that a message shown while a dialog or another
// program had the keyboard is still there to be read.
class SnackBar : public QFrame {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kInfoTime{4000};
    // `path`: a folder the message names, cut in its middle when the
    // message is too long for the bar's lines.
    static SnackBar* show(QWidget* host, const QString& message, std::chrono::milliseconds time = kInfoTime,
                          const QString& path = {});
    // An error stays long enough to be read (readingTime) and until closed
    // from its close button at the latest.
    static SnackBar* showError(QWidget* host, const QString& message, const QString& path = {});
    static SnackBar* current(QWidget* host);
    QString message() const;
    // Longer messages end in an ellipsis on the last line.
    static constexpr int kMaxLines = 3;

    // The time an error is shown for: at least 10 s, and longer for a long
    // message (what three lines can show of it, read at about 14 characters
    // a second).
    static std::chrono::milliseconds readingTime(const QString& message);
    // Whether its time runs now, and how much of it is left.
    bool isCounting() const;
    std::chrono::milliseconds timeLeft() const;
    // Lays the bar out again over its area, clear of the kept-clear controls.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    SnackBar(QWidget* host, const QString& message, std::chrono::milliseconds time);
    void _count();
    ElidedLabel* label_;
    QTimer* timer_;
    std::chrono::milliseconds left_;
    QPointer<QWidget> area_;
};
