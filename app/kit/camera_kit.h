// Small painted pieces shared by the camera controls and the saving options:
// icons drawn from the icon font, labels that cut their text with an
// ellipsis, a spinning progress ring and an on/off switch. Colours come from
// the style sheet (qproperty-... rules of the theme), never from code.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVariantAnimation;

// An icon of the icon font in one colour, drawn at `size` logical pixels;
// the disabled mode uses `disabled` when it is valid.
QIcon glyphIcon(const QString& name, int size, const QColor& color, const QColor& disabled = QColor(),
                const QColor& checked = QColor());

// A plain-text label that cuts its text with an ellipsis instead of growing;
// with maxLines above 1 it wraps (anywhere, so long paths wrap too) and cuts
// the last line.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr, int maxLines = 1);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;
    // The text as it is drawn at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList _lines(int width) const;
    int maxLines_;
};

// A progress ring: spins while visible without a value; with one, an arc
// of that share on a track of its colour at 24 %.
class ProgressRing : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    explicit ProgressRing(int diameter, double strokeWidth, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    // None, or 0: spinning without a value.
    void setValue(std::optional<double> value);
    std::optional<double> value() const { return value_; }
    bool spinning() const { return !value_ || *value_ <= 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double stroke_;
    QColor color_;
    std::optional<double> value_;
    QVariantAnimation* spin_;
};

// A material on/off switch: the track in the primary colour when on.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QColor onTrack READ onTrack WRITE setOnTrack)
    Q_PROPERTY(QColor offTrack READ offTrack WRITE setOffTrack)
    Q_PROPERTY(QColor thumb READ thumb WRITE setThumb)
    Q_PROPERTY(QColor offThumb READ offThumb WRITE setOffThumb)
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {52, 32}; }
    QColor onTrack() const { return onTrack_; }
    void setOnTrack(const QColor& c) { onTrack_ = c; update(); }
    QColor offTrack() const { return offTrack_; }
    void setOffTrack(const QColor& c) { offTrack_ = c; update(); }
    QColor thumb() const { return thumb_; }
    void setThumb(const QColor& c) { thumb_ = c; update(); }
    QColor offThumb() const { return offThumb_; }
    void setOffThumb(const QColor& c) { offThumb_ = c; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor onTrack_{0x4B, 0x49, 0xAC}, offTrack_{0xE2, 0xE5, 0xEB}, thumb_{Qt::white}, offThumb_{0xB0, 0xB7, 0xC3};
};

// Re-reads the style sheet after a dynamic property used in a selector changed.
void repolish(QWidget* widget);

// setVisible without the cost for a child that is shown anyway: one not yet
// shown or hidden is shown with its parent, while setVisible(true) matches
// it against the style sheet at once, before it reaches its place in the
// window, and once more when it gets there.
void setShown(QWidget* widget, bool shown);

// Children laid out left to right and wrapped into rows, `spacing` apart
// both ways; its height follows its width.
class FlowBox : public QWidget {
    Q_OBJECT
public:
    explicit FlowBox(int spacing = 8, QWidget* parent = nullptr);
    void addItem(QWidget* item);
    // Removes (and deletes later) every item.
    void clearItems();
    const QList<QWidget*>& items() const { return items_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The width every item gets in a box of the given width; 0 keeps each
    // item's own. Asked while measuring too, so it must not change anything.
    virtual int itemWidth(int width) const {
        Q_UNUSED(width);
        return 0;
    }
    void resizeEvent(QResizeEvent* event) override;
    int place(int width, bool move) const;

private:
    int spacing_;
    QList<QWidget*> items_;
};

// A scroll area without frame or background of its own: its page shows through.
void makeTransparent(QScrollArea* scroll);
