/*
 * Icons come from a QIcon engine that picks a colour for mode and state, then draws the glyph once
 * for that colour and pixel ratio. The label and the flow box share one idea: a single function
 * works out lines or positions, and both measuring and showing go through it, so the height
 * promised to a layout matches what appears. The ring and the switch paint themselves from their
 * current value and colours. Colour setters therefore just store and ask for a repaint. The
 * remaining helpers deal with style sheets, visibility and scroll area backgrounds.
 */
#include "kit/camera_kit.h"

#include "kit/material.h"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QTextLayout>
#include <QVariantAnimation>

namespace {

// The name is drawn as text in the icon font. The pixmap holds size times dpr device pixels, so 24
// at 1.5 gives 36 by 36. The ratio must be set before the painter starts: drawing can then stay in
// logical units.
QPixmap _glyph(const QString& name, int size, const QColor& color, qreal dpr) {
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QFont f(iconFontFamily());
    f.setPixelSize(size);
    p.setFont(f);
    p.setPen(color);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, name);
    return pixmap;
}

// Draws the glyph for a mode and state only when it is first shown: most
// icons are never drawn disabled or checked, and drawing every variant up
// front was a measurable part of start-up.
class _GlyphIconEngine : public QIconEngine {
public:
    _GlyphIconEngine(QString name, int size, QColor color, QColor disabled, QColor checked)
        : name_(std::move(name)), size_(size), color_(color), disabled_(disabled), checked_(checked) {}

    // The copy starts with an empty cache and draws its own pixmaps again when asked.
    QIconEngine* clone() const override { return new _GlyphIconEngine(name_, size_, color_, disabled_, checked_); }
    // Never larger than the glyph was made for: with size_ 24, a request for 48 gets 24 and one
    // for 16 gets 16.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QSize(size_, size_).boundedTo(size);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The ratio of the device painted on keeps glyphs sharp on a dense screen. drawPixmap
        // stretches the result where rect differs from size_.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, _pixmap(mode, state, dpr));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        Q_UNUSED(size);
        // The result measures size_ logical pixels whatever size was requested: 24 at scale 2 has
        // 48 device pixels.
        return _pixmap(mode, state, scale);
    }

private:
    QColor _color(QIcon::Mode mode, QIcon::State state) const {
        // Disabled is tested before On, so a checked icon that is disabled loses its checked
        // colour. An invalid colour falls back to the normal one.
        if (mode == QIcon::Disabled) return disabled_.isValid() ? disabled_ : color_;
        if (state == QIcon::On && checked_.isValid()) return checked_;
        return color_;
    }
    QPixmap _pixmap(QIcon::Mode mode, QIcon::State state, qreal dpr) {
        const QColor color = _color(mode, state);
        // Keyed by the resolved colour rather than by mode and state, so variants that end up in
        // the same colour share one pixmap. HexArgb keeps two colours apart that differ just in
        // alpha.
        const QString key = color.name(QColor::HexArgb) + QLatin1Char('@') + QString::number(dpr);
        auto it = cache_.find(key);
        if (it == cache_.end()) it = cache_.insert(key, _glyph(name_, size_, color, dpr));
        return *it;
    }

    QString name_;
    int size_;
    QColor color_, disabled_, checked_;
    QHash<QString, QPixmap> cache_;
};

}  // namespace

QIcon glyphIcon(const QString& name, int size, const QColor& color, const QColor& disabled, const QColor& checked) {
    // The QIcon takes ownership of the engine.
    return QIcon(new _GlyphIconEngine(name, size, color, disabled, checked));
}

void repolish(QWidget* widget) {
    // Not polished yet: the style sheet is matched when it is (its polish
    // starts afresh), and matching it twice made the start slower.
    if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
    // Unpolish has to come first: it drops what was matched with the old property value, and
    // polish then matches the rules afresh.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void setShown(QWidget* widget, bool shown) {
    // isHidden() is false for a child that merely waits for its parent, where isVisible() would be
    // false too and force a needless show. Hiding always goes through, so it also holds for a
    // child whose parent is not on screen yet.
    if (shown && !widget->isHidden()) return;
    widget->setVisible(shown);
}

// ---- ElidedLabel ----

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, int maxLines)
    : QLabel(text, parent), maxLines_(std::max(1, maxLines)) {
    setTextFormat(Qt::PlainText);  // camera names, labels and paths are never markup
    // Shrinks down to its minimum hint (an ellipsis) where the room is short.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The size hint is the width of the whole text on one line. Ignoring it sideways lets the
    // layout choose the width, and heightForWidth then supplies the height.
    if (maxLines_ > 1) {
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
}

// Room for the uncut text on one line, plus a pixel of slack, even when the label may wrap.
QSize ElidedLabel::sizeHint() const {
    ensurePolished();  // the style sheet may make the text bold or larger
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(text()) + m.left() + m.right() + 1, fm.height() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(QStringLiteral("…")) * 2, fm.height() + m.top() + m.bottom()};
}

// Measuring, painting and shownText all take their lines from here, so a change to wrapping or
// cutting reaches them together.
QStringList ElidedLabel::_lines(int width) const {
    const QFontMetrics fm(font());
    if (maxLines_ == 1) return {fm.elidedText(text(), Qt::ElideRight, width)};
    // Line breaks in the text (error reports have them) end a line too.
    const QChar separator = QChar::LineSeparator;
    // One character replaces one character, so the positions the layout reports still index into
    // this string.
    QString all = text();
    all.replace(QLatin1Char('\n'), separator);
    QTextLayout layout(all, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < maxLines_) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines.size() == maxLines_ - 1) {
            // The last line shown takes the rest: cut with an ellipsis when
            // it is too long or when more lines follow it.
            QString rest = all.mid(line.textStart());
            // With two lines allowed, "a\nb\nc" leaves "b", a separator and "c" for the last line:
            // text follows the separator, so it becomes "b…". For "a\nb\n" nothing follows, and
            // "b" stays without an ellipsis.
            const qsizetype end = rest.indexOf(separator);
            const bool more = end >= 0 && end + 1 < rest.size();
            if (end >= 0) rest.truncate(end);
            const QChar ellipsis(0x2026);
            // When more text follows, the width of one ellipsis is held back, so adding it below
            // does not overrun the line. A line already cut by elidedText has its ellipsis and
            // gets no second.
            QString shown = fm.elidedText(rest, Qt::ElideRight, more ? width - fm.horizontalAdvance(ellipsis) : width);
            if (more && !shown.endsWith(ellipsis)) shown += ellipsis;
            lines.append(shown);
        } else {
            QString piece = all.mid(line.textStart(), line.textLength());
            // The blank where the line was wrapped is not drawn: a centred
            // line would sit half a blank off centre.
            while (!piece.isEmpty() && (piece.endsWith(separator) || piece.endsWith(QLatin1Char(' ')))) piece.chop(1);
            lines.append(piece);
        }
    }
    layout.endLayout();
    return lines;
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // Margins wider than the label would give a negative width, hence the floor of 1, and an empty
    // result still counts as one line. Three lines at a spacing of 17 with margins of 4 above and
    // below make 59.
    const int lines = int(std::max<qsizetype>(1, _lines(std::max(1, width - m.left() - m.right())).size()));
    return lines * QFontMetrics(font()).lineSpacing() + m.top() + m.bottom();
}

QString ElidedLabel::shownText() const { return _lines(contentsRect().width()).join(QLatin1Char('\n')); }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = contentsRect();
    const QStringList lines = _lines(r.width());
    const int spacing = QFontMetrics(font()).lineSpacing();
    const int total = int(lines.size()) * spacing;
    int y = r.top();
    // Two lines of 17 in a height of 60 start 13 below the top. Without vertical centring the text
    // starts at the top.
    if (alignment() & Qt::AlignVCenter) y += (r.height() - total) / 2;
    for (const QString& line : lines) {
        style()->drawItemText(&p, QRect(r.left(), y, r.width(), spacing),
                              int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, palette(), isEnabled(),
                              line, foregroundRole());
        y += spacing;
    }
}

// ---- ProgressRing ----

ProgressRing::ProgressRing(int diameter, double strokeWidth, QWidget* parent)
    : QWidget(parent), stroke_(strokeWidth), color_(palette().color(QPalette::Highlight)),
      spin_(new QVariantAnimation(this)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);  // it never catches taps
    // The animated value is an angle in degrees, one turn a second without end. It is not started
    // here but by showEvent or setValue.
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(1000);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void ProgressRing::setColor(const QColor& color) {
    color_ = color;
    update();
}

// The animation runs only while the ring is both spinning and visible; showEvent and hideEvent
// keep the same rule. Starting one that already runs does nothing, so repeated calls without a
// value do not make the ring jump.
void ProgressRing::setValue(std::optional<double> value) {
    value_ = value;
    if (spinning() && isVisible())
        spin_->start();
    else
        spin_->stop();
    update();
}

void ProgressRing::showEvent(QShowEvent* event) {
    if (spinning()) spin_->start();
    QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent* event) {
    spin_->stop();
    QWidget::hideEvent(event);
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, stroke_);
    pen.setCapStyle(Qt::RoundCap);
    // The pen is centred on the arc, so half the stroke would fall outside the widget. A stroke of
    // 4 gives an inset of 2.5, and a ring of 40 is drawn 35 wide.
    const double inset = stroke_ / 2 + 0.5;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    if (spinning()) {
        p.setPen(pen);
        const double start = spin_->currentValue().toDouble();
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. The minus
        // sign makes the three-quarter arc turn clockwise: at 90 it starts at six o'clock.
        p.drawArc(r, int(-start * 16), int(270 * 16));
        return;
    }
    QColor track = color_;
    track.setAlpha(61);
    p.setPen(QPen(track, stroke_));
    p.drawEllipse(r);
    p.setPen(pen);
    // An empty value counts as spinning and has returned above, so it can be read here. The arc
    // runs clockwise from twelve o'clock: 0.25 spans -1440 and ends at three, and values above 1
    // fill the ring.
    p.drawArc(r, 90 * 16, -int(std::clamp(*value_, 0.0, 1.0) * 360 * 16));
}

// ---- ToggleSwitch ----

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Called in the constructor, sizeHint() is this class's own, so a subclass that overrides it
    // must fix its size again.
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
    // The outline is 2 wide and centred on the edge, so the off track is drawn 1 smaller on each
    // side and both states end at the same outer edge.
    p.drawRoundedRect(track.adjusted(on ? 0 : 1, on ? 0 : 1, on ? 0 : -1, on ? 0 : -1), track.height() / 2,
                      track.height() / 2);
    // Material's thumb grows when the switch is on.
    const double d = on ? 24 : 16;
    // The centre sits 4 plus the large thumb's radius from the end in both states, so a change of
    // size leaves the margin to the centre alone. In the 52 wide switch that is 17 when off and 35
    // when on.
    const double cx = on ? track.right() - 4 - 12 : track.left() + 4 + 12;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? thumb_ : offThumb_);
    p.drawEllipse(QPointF(cx, track.center().y()), d / 2, d / 2);
}

// ---- FlowBox ----

FlowBox::FlowBox(int spacing, QWidget* parent) : QWidget(parent), spacing_(spacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The box becomes the item's parent and owner. That must precede setShown: a widget without a
// parent would open as a window, and one added to a visible box starts hidden.
void FlowBox::addItem(QWidget* item) {
    item->setParent(this);
    items_.append(item);
    setShown(item, true);
    updateGeometry();
}

// Items are hidden at once because the deletion waits for the event loop, which lets a handler
// running inside an item empty the box.
void FlowBox::clearItems() {
    for (QWidget* item : std::as_const(items_)) {
        item->hide();
        item->deleteLater();
    }
    items_.clear();
    updateGeometry();
}

// Measures, and with move also positions. In a width of 300 with spacing 8, three items of 100 by
// 30 start at 0 and 108; the third would end at 316, so it wraps, and the height is 68.
int FlowBox::place(int width, bool move) const {
    const int fixed = itemWidth(width);
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget* item : items_) {
        QSize size = item->sizeHint();
        if (fixed > 0) {
            // The width given, not the one fixed at the last placing: measured
            // for a narrower box, tiles fixed wider would wrap one per row.
            size.setWidth(fixed);
            size.setHeight(std::clamp(size.height(), item->minimumHeight(), item->maximumHeight()));
            // Set before setGeometry, which would otherwise be held to the width fixed last time.
            if (move) item->setFixedWidth(fixed);
        } else {
            size = size.expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
        }
        // The first item of a row never wraps, so one wider than the box takes a row of its own
        // without an empty row above it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight + spacing_;
            rowHeight = 0;
        }
        if (move) item->setGeometry(x, y, size.width(), size.height());
        x += size.width() + spacing_;
        rowHeight = std::max(rowHeight, size.height());
    }
    return items_.isEmpty() ? 0 : y + rowHeight;
}

int FlowBox::heightForWidth(int width) const { return place(width, false); }

// 320 stands in until the box has a width.
QSize FlowBox::sizeHint() const { return {width() > 0 ? width() : 320, heightForWidth(width() > 0 ? width() : 320)}; }

QSize FlowBox::minimumSizeHint() const { return {0, 0}; }

void FlowBox::resizeEvent(QResizeEvent* event) {
    place(width(), true);
    QWidget::resizeEvent(event);
}

// Call it after the page is set, since QScrollArea::setWidget turns the page's background filling
// on.
void makeTransparent(QScrollArea* scroll) {
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    if (QWidget* inner = scroll->widget()) inner->setAutoFillBackground(false);
}
