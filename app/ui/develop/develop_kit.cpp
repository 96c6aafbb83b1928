/*
 * Builds and paints the small widgets of a collapsible settings panel and keeps their look in step
 * with the state their owner sets. A group does not open itself: clicks on its header and reset
 * button leave as signals, and the owner answers with setOpen and setChanged. The first opening
 * runs the stored builder, which fills the body, and then places the new widgets in the Tab order.
 * Chips report a click as an index, though the button group has checked the clicked chip by then.
 */
#include "ui/develop/develop_kit.h"

#include "kit/buttons.h"
#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/layout.h"
#include "kit/tab_order.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kHeaderHeight = 44;
constexpr int kDotSize = 7;
constexpr int kChipDot = 12;

// The changed mark: a filled dot in the primary colour.
class ChangedDot : public QWidget {
public:
    explicit ChangedDot(QWidget* parent) : QWidget(parent) {
        setFixedSize(kDotSize, kDotSize);
        // The dot lies on the header, so a click on it must fall through and toggle the group.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawEllipse(QRectF(rect()));
    }
};

// The pixmap is sized in device pixels and drawn in logical ones: at a ratio of 2 it holds 24 by
// 24 pixels, while the circle is still given as 12 wide. Without an application object the ratio
// is 1.
QIcon dotIcon(const QColor& color) {
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(kChipDot, kChipDot) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap has undefined contents; without this the corners around the circle could show
    // garbage.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(0, 0, kChipDot, kChipDot));
    return QIcon(pixmap);
}

}  // namespace

// ---- Chevron ----

Chevron::Chevron(QWidget* parent) : QWidget(parent), turn_(new QVariantAnimation(this)) {
    setFixedSize(24, 24);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    turn_->setDuration(turnMs);
    turn_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        update();
    });
}

// A turn starts from the current angle, so closing a chevron caught at 60 degrees runs from 60 to
// 0 without a jump. It takes the full duration however short the way.
void Chevron::setOpen(bool open, bool animated) {
    const double target = open ? 90 : 0;
    // Stopped first, or a running turn would overwrite the angle set below at its next step.
    turn_->stop();
    if (!animated || !isVisible()) {
        angle_ = target;
        update();
        return;
    }
    turn_->setStartValue(angle_);
    turn_->setEndValue(target);
    turn_->start();
}

void Chevron::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With the origin at the centre the glyph turns about its own middle; the text box from -12 to
    // 12 is centred there too.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_);
    QFont f(iconFontFamily());
    f.setPixelSize(20);
    p.setFont(f);
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(QRectF(-12, -12, 24, 24), Qt::AlignCenter, QStringLiteral("chevron_right"));
}

// ---- GroupHeader ----

GroupHeader::GroupHeader(const QString& title, QWidget* parent)
    : QAbstractButton(parent),
      chevron_(new Chevron(this)),
      title_(new QLabel(title, this)),
      dot_(new ChangedDot(this)),
      reset_(glyphButton(QStringLiteral("restart_alt"), 18, QStringLiteral("groupReset"), this)) {
    setObjectName(QStringLiteral("groupHeader"));
    // The text is not painted, since paintEvent draws only the background and the label shows the
    // title; it gives the button its accessible name.
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Repaints the header when the pointer enters or leaves, which the underMouse test in
    // paintEvent depends on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(kHeaderHeight);
    title_->setObjectName(QStringLiteral("groupTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setProperty("textStyle", "titleSmall");
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    reset_->setCursor(Qt::PointingHandCursor);
    reset_->setFocusPolicy(Qt::TabFocus);
    reset_->setFixedSize(32, 32);
    // Dot and button start hidden to match changed_ being false: setChanged(false) returns early
    // and would not hide them.
    dot_->hide();
    reset_->hide();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(6);
    row->addWidget(chevron_);
    row->addWidget(title_);
    row->addWidget(dot_);
    row->addStretch(1);
    row->addWidget(reset_);
}

QSize GroupHeader::sizeHint() const { return {layout()->sizeHint().width(), kHeaderHeight}; }

void GroupHeader::paintEvent(QPaintEvent*) {
    // At rest nothing is drawn; the child widgets paint themselves on top.
    if (!underMouse() && !isDown() && !hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(isDown() ? 0.10f : 0.05f);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

// ---- CollapsibleGroup ----

CollapsibleGroup::CollapsibleGroup(const QString& title, QWidget* parent)
    : QWidget(parent), header_(new GroupHeader(title, this)), body_(new QWidget(this)) {
    setObjectName(QStringLiteral("collapsibleGroup"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(body_);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(8, 0, 0, 8);
    bodyLayout_->setSpacing(2);
    body_->hide();
    connect(header_, &QAbstractButton::clicked, this, &CollapsibleGroup::toggleRequested);
    connect(header_->resetButton(), &QToolButton::clicked, this, &CollapsibleGroup::resetRequested);
}

void CollapsibleGroup::setOpen(bool open, bool animated) {
    if (open == open_) return;
    open_ = open;
    // Built before the body is shown, so it appears already filled. Later openings find no builder
    // and skip this.
    if (open) build();
    header_->chevron()->setOpen(open, animated);
    body_->setVisible(open);
}

void CollapsibleGroup::setBodyBuilder(std::function<void()> build) {
    build_ = std::move(build);
    // The parameter hides the method of the same name, hence the explicit this. The member must be
    // stored first, as the method runs that one.
    if (open_) this->build();
}

void CollapsibleGroup::build() {
    if (!build_) return;
    // Emptied before it runs, so a nested call finds nothing to do, while the local copy keeps the
    // function alive until it returns.
    const std::function<void()> make = std::exchange(build_, nullptr);
    make();
    // Widgets made now were put at the end of the window's Tab order; they
    // belong right after the header, as if made with it. A widget that takes
    // the focus moves with the focusable widgets inside it, so only the
    // outermost ones are placed.
    const auto takesFocus = [](const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy(); };
    QWidget* previous = header_->resetButton();
    // A parent is listed before its children, and siblings in child order, so Tab follows the
    // order of creation rather than positions on screen.
    for (QWidget* w : body_->findChildren<QWidget*>()) {
        if (!takesFocus(w)) continue;
        bool inner = false;
        for (QWidget* up = w->parentWidget(); up && up != body_ && !inner; up = up->parentWidget())
            inner = takesFocus(up);
        if (inner) continue;
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

void CollapsibleGroup::setChanged(bool changed) {
    if (changed == changed_) return;
    changed_ = changed;
    header_->dot()->setVisible(changed);
    header_->resetButton()->setVisible(changed);
}

void CollapsibleGroup::setResetTooltip(const QString& tooltip) { header_->resetButton()->setToolTip(tooltip); }

// ---- Choices ----

Choices::Choices(const std::vector<Option>& options, int selected, QWidget* parent)
    : FlowBox(6, parent), group_(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("choices"));
    group_->setExclusive(true);
    int index = 0;
    for (const Option& option : options) {
        auto* chip = new ChoiceChip(option.label);
        chip->setFocusPolicy(Qt::TabFocus);
        if (option.color) {
            chip->setIcon(dotIcon(*option.color));
            chip->setIconSize(QSize(kChipDot, kChipDot));
        }
        // Ids count from 0 in the order of the options, so selected, chip and chosen all speak of
        // the same index.
        group_->addButton(chip, index++);
        addItem(chip);
    }
    setSelected(selected);
    // Each chip is a stop of Tab: on the home page the arrows are the photos'.
    keepEveryButtonOnTab(group_);
    // idClicked answers clicks and not setChecked, so setSelected does not emit chosen.
    connect(group_, &QButtonGroup::idClicked, this, &Choices::chosen);
}

// An index without a chip leaves the selection as it is.
void Choices::setSelected(int index) {
    if (QAbstractButton* b = group_->button(index)) b->setChecked(true);
}

// Gives -1 when no chip is checked, as with an empty list of options.
int Choices::selected() const { return group_->checkedId(); }

QAbstractButton* Choices::chip(int index) const { return group_->button(index); }

// ---- SubHeader ----

SubHeader::SubHeader(const QString& text, int top, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("subHeader"));
    setTextFormat(Qt::PlainText);
    setProperty("tone", "secondary");
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Bold);
    setFont(f);
    setContentsMargins(0, top, 0, 2);
}
