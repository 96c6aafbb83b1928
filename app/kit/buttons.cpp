/*
 * Implements chips, a row of exclusive segments and a painted switch. Chips and segments carry
 * dynamic properties for the style sheet to match, while the switch draws itself from its colour
 * properties. A chip's icon is a child label outside any layout, so it is placed by hand whenever
 * the icon or the chip's size changes.
 */
#include "kit/buttons.h"

#include "kit/icons.h"
#include "kit/layout.h"
#include "kit/tab_order.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>

Chip::Chip(const QString& text, const QString& icon, QWidget* parent) : QPushButton(text, parent) {
    setProperty("kind", "chip");
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(32);
    if (!icon.isEmpty()) setIconName(icon);
}

void Chip::setIconName(const QString& icon) {
    // The icon is drawn by a child label in the icon font, left of the text.
    auto* label = findChild<MaterialIcon*>();
    // The first icon creates the label; later calls find it again and only swap the glyph.
    if (!label) {
        label = new MaterialIcon(icon, 18, this);
        label->setObjectName(QStringLiteral("chipGlyph"));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Room for the icon left of the text (a rule of the app's style sheet).
        setProperty("withIcon", true);
    }
    label->setIcon(icon);
    placeIcon();
}

void Chip::placeIcon() {
    // Centred by height: a label 18 high in a chip 32 high sits at y 7. Without an icon there is
    // nothing to move.
    if (auto* label = findChild<MaterialIcon*>()) label->move(8, (height() - label->height()) / 2);
}

void Chip::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    placeIcon();
}

void Chip::setHighlighted(bool on) {
    setProperty("highlighted", on);
    repolish(this);
}

ChoiceChip::ChoiceChip(const QString& text, QWidget* parent) : Chip(text, {}, parent) {
    setCheckable(true);
    // Replaces the "chip" kind that the base constructor has just set.
    setProperty("kind", "choiceChip");
}

SegmentedButton::SegmentedButton(QWidget* parent)
    : QWidget(parent), layout_(new QHBoxLayout(this)), group_(new QButtonGroup(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    group_->setExclusive(true);
    // idClicked comes from clicks, not from setChecked(), so filling the row in setSegments
    // announces no selection.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedButton::selectedChanged);
}

void SegmentedButton::setSegments(const QStringList& labels, int selected, const QStringList& icons) {
    const QPalette& palette = QApplication::palette();
    for (QAbstractButton* b : group_->buttons()) {
        group_->removeButton(b);
        delete b;
    }
    for (int i = 0; i < labels.size(); ++i) {
        auto* b = new QPushButton(labels[i], this);
        b->setCheckable(true);
        b->setProperty("segment", true);
        b->setProperty("position", i == 0 ? "first" : i == labels.size() - 1 ? "last" : "middle");
        // An index outside the labels checks no segment, and selected() then gives -1.
        b->setChecked(i == selected);
        b->setCursor(Qt::PointingHandCursor);
        // The icon list may be shorter than the labels; the segments past its end show text only.
        // The colours are read from the palette now, so a later palette change needs another
        // setSegments call.
        if (i < icons.size()) {
            // The primary colour on the page, the on-primary colour on the selected segment.
            b->setIcon(glyphIcon(icons[i], 18, palette.color(QPalette::ButtonText), palette.color(QPalette::Disabled,
                                 QPalette::ButtonText), palette.color(QPalette::HighlightedText)));
            b->setIconSize(QSize(18, 18));
        }
        // The id is the index, which is what selectedChanged, selected() and segment() rely on.
        group_->addButton(b, i);
        layout_->addWidget(b);
    }
    // Each segment on its own is a stop of Tab.
    keepEveryButtonOnTab(group_);
}

int SegmentedButton::selected() const { return group_->checkedId(); }

QPushButton* SegmentedButton::segment(int index) const { return qobject_cast<QPushButton*>(group_->button(index)); }


ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::StrongFocus);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool on = isChecked();
    if (!isEnabled()) p.setOpacity(0.38);
    p.setPen(on ? Qt::NoPen : QPen(offThumb_, 2));
    p.setBrush(on ? onTrack_ : offTrack_);
    // The off outline is 2 wide and centred on its path, so the extra inset of 1 keeps its outer
    // edge where the filled on track ends.
    p.drawRoundedRect(track.adjusted(on ? 0 : 1, on ? 0 : 1, on ? 0 : -1, on ? 0 : -1), track.height() / 2,
                      track.height() / 2);
    // Material's thumb grows when the switch is on.
    const double d = on ? 24 : 16;
    // Either centre lies 16 in from its end of the track: at 52 wide the track runs from 1 to 51,
    // giving x 17 when off and 35 when on.
    const double cx = on ? track.right() - 4 - 12 : track.left() + 4 + 12;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? thumb_ : offThumb_);
    p.drawEllipse(QPointF(cx, track.center().y()), d / 2, d / 2);
}
