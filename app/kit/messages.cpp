/*
 * Shows messages in a window: a banner with actions, and a snack bar that stays clear of marked
 * controls. Areas and controls are marked by dynamic properties, which SnackBar::place() looks up
 * in the widget tree each time it works out the bar's position. Event filters on the window, the
 * area and the controls call place() again when one of them changes. Separately, _count() runs the
 * bar's timer only while the window is active and the pointer is off the bar, and keeps the
 * remaining time in left_ during a pause.
 */
#include "kit/messages.h"

#include "kit/icons.h"
#include "kit/labels.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

Banner::Banner(const QString& icon, const QString& message, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("banner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->addWidget(new MaterialIcon(icon, 22, this));
    auto* text = new QLabel(message, this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    actions_ = new QHBoxLayout;
    row->addLayout(actions_);
}

QPushButton* Banner::addAction(const QString& text, std::function<void()> onClick) {
    auto* b = new QPushButton(text, this);
    b->setProperty("kind", "text");
    // The callback must not be empty, as calling an empty std::function throws.
    connect(b, &QPushButton::clicked, this, [onClick] { onClick(); });
    actions_->addWidget(b);
    return b;
}

namespace {

constexpr char kAreaProperty[] = "snackBarArea";
constexpr char kClearProperty[] = "snackBarKeepsClear";
// Between a bar and a control it keeps clear of.
constexpr int kClearGap = 8;

// The window's marked area, when one is shown.
QWidget* shownArea(QWidget* window) {
    // Searches at every depth and takes the first visible match; null makes place() use the whole
    // window.
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->property(kAreaProperty).toBool() && w->isVisible()) return w;
    return nullptr;
}

// Where the shown kept-clear controls of `window` lie in it, with the gap
// around them.
QList<QRect> keptClear(QWidget* window) {
    QList<QRect> out;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->property(kClearProperty).toBool() && w->isVisible() && !w->size().isEmpty())
            out.append(QRect(w->mapTo(window, QPoint(0, 0)), w->size())
                           .adjusted(-kClearGap, -kClearGap, kClearGap, kClearGap));
    return out;
}

// Places the window's bar again whenever a kept-clear control changes
// place, size or visibility.
class ClearOfSnackBars : public QObject {
public:
    // Owned by the control, so the filter goes when the control does.
    explicit ClearOfSnackBars(QWidget* control) : QObject(control) { control->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) {
            if (SnackBar* bar = SnackBar::current(static_cast<QWidget*>(watched)->window())) bar->place();
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void markSnackBarArea(QWidget* area) { area->setProperty(kAreaProperty, true); }

void keepClearOfSnackBars(QWidget* control) {
    // A control marked twice still gets a single filter.
    if (control->property(kClearProperty).toBool()) return;
    control->setProperty(kClearProperty, true);
    new ClearOfSnackBars(control);
}

SnackBar::SnackBar(QWidget* host, const QString& message, std::chrono::milliseconds time)
    : QFrame(host), label_(new ElidedLabel(message, this, kMaxLines)), timer_(new QTimer(this)), left_(time) {
    setObjectName(QStringLiteral("snackBar"));
    label_->setObjectName(QStringLiteral("snackBarText"));
    auto* close = glyphButton(QStringLiteral("close"), 18, QStringLiteral("snackBarClose"), this);
    close->setCursor(Qt::PointingHandCursor);
    close->setAccessibleName(QStringLiteral("close"));
    connect(close, &QToolButton::clicked, this, [this] {
        hide();
        deleteLater();
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(8);
    row->addWidget(label_, 1);
    row->addWidget(close, 0, Qt::AlignVCenter);
    timer_->setSingleShot(true);
    // Precise, so that the time left after a pause is what was left, not a
    // coarse timer's rounding of it (up to 5 % more).
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &QObject::deleteLater);
    host->installEventFilter(this);
    place();
    QFrame::show();
    raise();
    // Starts the timer, or leaves it stopped with the full time in left_ when the window is
    // inactive; the window's activation then starts it.
    _count();
}

SnackBar* SnackBar::show(QWidget* host, const QString& message, std::chrono::milliseconds time, const QString& path) {
    QWidget* window = host->window();
    if (SnackBar* old = current(window)) {
        old->hide();
        old->deleteLater();
        // The old bar remains a child until the event loop deletes it, and current() must not find
        // it by its name.
        old->setObjectName(QString());
    }
    auto* bar = new SnackBar(window, message, time);
    if (!path.isEmpty()) {
        bar->label_->setCutPath(path);
        // The constructor measured the bar before the label had its path, so it is placed again.
        bar->place();
    }
    return bar;
}

SnackBar* SnackBar::showError(QWidget* host, const QString& message, const QString& path) {
    return show(host, message, readingTime(message), path);
}

std::chrono::milliseconds SnackBar::readingTime(const QString& message) {
    // Three lines of a 560-wide bar hold about 200 characters.
    const qsizetype shown = std::min<qsizetype>(message.size(), 200);
    // 70 ms a character on top of 3 s, but at least 10 s: 50 characters come to 6.5 s and get 10,
    // 150 get 13.5, and 200 or more get 17.
    return std::max(std::chrono::milliseconds(10'000), std::chrono::milliseconds(3'000 + 70 * shown));
}

SnackBar* SnackBar::current(QWidget* host) {
    for (SnackBar* s : host->window()->findChildren<SnackBar*>(QString(), Qt::FindDirectChildrenOnly))
        if (s->objectName() == QLatin1String("snackBar")) return s;
    return nullptr;
}

QString SnackBar::message() const { return label_->text(); }

bool SnackBar::isCounting() const { return timer_->isActive(); }

std::chrono::milliseconds SnackBar::timeLeft() const {
    return timer_->isActive() ? std::chrono::milliseconds(timer_->remainingTime()) : left_;
}

// Safe to call at any event, as it acts only when the timer's state differs from the wanted one. A
// 10 s bar paused after 4 s goes on later with 6.
void SnackBar::_count() {
    QWidget* window = parentWidget();
    const bool run = window && window->isActiveWindow() && !underMouse();
    if (run && !timer_->isActive()) {
        timer_->start(left_);
    } else if (!run && timer_->isActive()) {
        // Read before stop(), because a stopped timer reports -1.
        left_ = std::chrono::milliseconds(std::max(0, timer_->remainingTime()));
        timer_->stop();
    }
}

void SnackBar::place() {
    QWidget* host = parentWidget();
    QWidget* area = shownArea(host);
    if (area != area_) {
        // The filter moves along with the area, so that changes of the former one no longer place
        // the bar.
        if (area_) area_->removeEventFilter(this);
        area_ = area;
        if (area_) area_->installEventFilter(this);
    }
    const QRect room = area ? QRect(area->mapTo(host, QPoint(0, 0)), area->size()) : host->rect();
    int width = std::min(560, room.width() - 32);
    setFixedWidth(width);
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    QRect bar(room.x() + (room.width() - width) / 2, room.y() + room.height() - height - 24, width, height);
    // Up above every control it would cover; each step clears one, so the
    // walk ends. Where the room has no such place, the bar stays at its top.
    const QList<QRect> controls = keptClear(host);
    for (qsizetype steps = 0; steps < controls.size(); ++steps) {
        // One below the bar stands for "nothing in the way", since a control that intersects has
        // its top at or above the bar's bottom. Take a bar from y 636 to 675 and a control whose
        // widened top is 632: the bar's bottom moves to 631. The bar only moves up, so a control
        // once cleared stays cleared, and one step for each control is enough.
        int top = bar.bottom() + 1;
        for (const QRect& c : controls)
            if (c.intersects(bar)) top = std::min(top, c.top());
        if (top > bar.bottom()) break;
        bar.moveBottom(top - 1);
    }
    if (bar.top() < room.top()) bar.moveTop(room.top());
    setGeometry(bar);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == parentWidget()) {
        // A LayoutRequest means the contents of the window may be about to change their places.
        if (type == QEvent::Resize || type == QEvent::LayoutRequest) place();
        if (type == QEvent::WindowActivate || type == QEvent::WindowDeactivate) _count();
    } else if (watched == area_ && (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Hide)) {
        // When the area hides, this looks for another one and falls back to the whole window.
        place();
    }
    return QFrame::eventFilter(watched, event);
}

void SnackBar::enterEvent(QEnterEvent* event) {
    QFrame::enterEvent(event);
    // The pointer over the bar pauses the time, and leaveEvent() lets it go on.
    _count();
}

void SnackBar::leaveEvent(QEvent* event) {
    QFrame::leaveEvent(event);
    _count();
}
