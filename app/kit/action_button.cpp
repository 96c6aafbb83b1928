/*
 * Builds a button's content from child widgets, while the push button's own text stays empty.
 * setContent is where that content changes, showing either the icon or the ring, and the getters
 * read the children back instead of keeping copies.
 */
#include "kit/action_button.h"

#include "kit/icons.h"
#include "kit/layout.h"
#include "kit/progress_ring.h"

#include <QHBoxLayout>
#include <QLabel>

ActionButton::ActionButton(QWidget* parent)
    : QPushButton(parent), icon_(new MaterialIcon(QString(), 18, this)), ring_(new ProgressRing(16, 2, this)),
      label_(new QLabel(this)) {
    label_->setTextFormat(Qt::PlainText);
    label_->setObjectName(QStringLiteral("buttonText"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);
    row->addStretch();
    row->addWidget(icon_);
    row->addWidget(ring_);
    row->addWidget(label_);
    row->addStretch();
    // Mouse events pass the children by and go straight to the button.
    for (QWidget* w : {static_cast<QWidget*>(icon_), static_cast<QWidget*>(ring_), static_cast<QWidget*>(label_)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    ring_->hide();
    // The theme's rules find the pieces by these names.
    icon_->setObjectName(QStringLiteral("buttonIcon"));
    ring_->setObjectName(QStringLiteral("buttonRing"));
    setCursor(Qt::PointingHandCursor);
}

void ActionButton::setContent(const QString& kind, const QString& icon, const QString& label, bool busy) {
    // A changed property does not restyle a widget by itself, and style rules for the children can
    // depend on the button's kind, so all four are polished again.
    if (kind != kind_) {
        kind_ = kind;
        setProperty("kind", kind);
        repolish(this);
        for (QWidget* child : {static_cast<QWidget*>(icon_), static_cast<QWidget*>(ring_), static_cast<QWidget*>(label_)})
            repolish(child);
    }
    icon_->setIcon(icon);
    setShown(icon_, !busy);
    setShown(ring_, busy);
    label_->setText(label);
    setAccessibleName(label);
}

QString ActionButton::label() const { return label_->text(); }
QString ActionButton::iconName() const { return icon_->text(); }
// isHidden() tells the ring's own state, so this holds even before the button is on screen.
bool ActionButton::busy() const { return !ring_->isHidden(); }
