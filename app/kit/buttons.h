// The kit's buttons: chips with an optional icon, a row of segments of
// which one is chosen, and the on/off switch. The switch's colours come from
// the style sheet (qproperty-... rules of the theme), never from code.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;

// A compact rounded button with an optional leading icon; a choice chip is
// checkable and shows its state.
class Chip : public QPushButton {
    Q_OBJECT
public:
    explicit Chip(const QString& text, const QString& icon = {}, QWidget* parent = nullptr);
    void setIconName(const QString& icon);
    void setHighlighted(bool on);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeIcon();
};

class ChoiceChip : public Chip {
    Q_OBJECT
public:
    explicit ChoiceChip(const QString& text, QWidget* parent = nullptr);
};

// A row of connected checkable buttons of which exactly one is selected.
class SegmentedButton : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedButton(QWidget* parent = nullptr);
    // Replaces the segments; `selected` is the index of the checked one.
    // `icons` (icon-font names), when given, go before the labels.
    void setSegments(const QStringList& labels, int selected, const QStringList& icons = {});
    int selected() const;
    QPushButton* segment(int index) const;

signals:
    void selectedChanged(int index);

private:
    QHBoxLayout* layout_;
    QButtonGroup* group_;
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
