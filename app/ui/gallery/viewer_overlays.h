// The small pieces laid over the viewer's picture: the pill-shaped badge,
// the round overlay buttons and the hold-to-compare button. They are drawn
// for the viewer's fixed dark background, whatever the theme.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QToolButton>

#include <optional>

class ElidedLabel;
class ProgressRing;
class QHBoxLayout;

// A pill (corner radius 20) holding a row of content: black at 60 % with a
// faint white rim, or a colour of its own.
class ViewerBadge : public QFrame {
    Q_OBJECT
public:
    explicit ViewerBadge(QWidget* parent = nullptr);
    QHBoxLayout* row() const { return row_; }
    void setColor(std::optional<QColor> color);
    // The white one-line text most badges show, cut with an ellipsis.
    ElidedLabel* addText(const QString& text = {});

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* row_;
    std::optional<QColor> color_;
};

// A 48 × 48 round button with a white icon on translucent black.
class OverlayButton : public QToolButton {
    Q_OBJECT
public:
    OverlayButton(const QString& icon, double opacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double opacity_;
};

// Held down, the photo shows without its look. Reports every change of
// being held; a press that is cancelled (the pointer taken away, the button
// hidden) ends it too.
class CompareButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CompareButton(QWidget* parent = nullptr);
    bool held() const { return held_; }
    QSize sizeHint() const override { return {48, 48}; }

signals:
    void heldChanged(bool held);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setHeld(bool held);
    bool held_ = false;
};

// A progress ring in white, with a stroke of 2, for the viewer's badges and
// its live-view wait.
ProgressRing* whiteRing(int diameter, QWidget* parent);
