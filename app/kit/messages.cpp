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
    connect(b, &QPushButton::clicked, this, [onClick] { onClick(); });
    actions_->addWidget(b);
    return b;
}

SnackBar::SnackBar(QWidget* host, const QString& message, int milliseconds)
    : QFrame(host), label_(new ElidedLabel(message, this, kMaxLines)), timer_(new QTimer(this)) {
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
    connect(timer_, &QTimer::timeout, this, &QObject::deleteLater);
    timer_->start(milliseconds);
    host->installEventFilter(this);
    place();
    QFrame::show();
    raise();
}

SnackBar* SnackBar::show(QWidget* host, const QString& message, int milliseconds) {
    QWidget* window = host->window();
    if (SnackBar* old = current(window)) {
        old->hide();
        old->deleteLater();
        old->setObjectName(QString());
    }
    return new SnackBar(window, message, milliseconds);
}

SnackBar* SnackBar::current(QWidget* host) {
    for (SnackBar* s : host->window()->findChildren<SnackBar*>(QString(), Qt::FindDirectChildrenOnly))
        if (s->objectName() == QLatin1String("snackBar")) return s;
    return nullptr;
}

QString SnackBar::message() const { return label_->text(); }

void SnackBar::place() {
    QWidget* host = parentWidget();
    int width = std::min(560, host->width() - 32);
    setFixedWidth(width);
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    setGeometry((host->width() - width) / 2, host->height() - height - 24, width, height);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QFrame::eventFilter(watched, event);
}
