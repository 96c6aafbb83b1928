// Messages to the user that are not dialogs: the banner across the top of
// a page and the snack bar at the bottom of a window.
#pragma once

#include <QFrame>
#include <QPushButton>
#include <QString>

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

// A floating message at the bottom of a window; showing a new one replaces
// the one shown.
class SnackBar : public QFrame {
    Q_OBJECT
public:
    static SnackBar* show(QWidget* host, const QString& message, int milliseconds = 4000);
    static SnackBar* current(QWidget* host);
    QString message() const;
    // Longer messages end in an ellipsis on the last line.
    static constexpr int kMaxLines = 3;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SnackBar(QWidget* host, const QString& message, int milliseconds);
    void place();
    ElidedLabel* label_;
    QTimer* timer_;
};
