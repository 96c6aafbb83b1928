/*
 * Builds rows for lists of settings: the switch row is a bare layout that its caller places, while
 * the option row is a widget that owns its layout, text and button.
 */
#include "kit/option_row.h"

#include "kit/buttons.h"
#include "kit/icons.h"
#include "kit/labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

// The icon and the text become children of `parent`, but the layout itself has no parent until the
// caller adds it to another one.
QHBoxLayout* switchRow(QWidget* parent, const QString& icon, const QString& label, ToggleSwitch* toggle) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* glyph = new MaterialIcon(icon, 20, parent);
    glyph->setObjectName(QStringLiteral("rowIcon"));
    row->addWidget(glyph);
    auto* text = new QLabel(label, parent);
    text->setObjectName(QStringLiteral("switchLabel"));
    text->setBuddy(toggle);
    row->addWidget(text, 1);
    toggle->setAccessibleName(label);
    row->addWidget(toggle);
    return row;
}

OptionRow::OptionRow(const QString& title, const std::optional<QString>& tooltip, const QString& actionLabel,
                     std::function<void()> onAction, QWidget* parent)
    : QWidget(parent), title_(new ElidedLabel(title, this)), action_(new QPushButton(actionLabel, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(40, 0, 0, 0);
    row->setSpacing(8);
    title_->setObjectName(QStringLiteral("optionRowTitle"));
    if (tooltip) setPlainToolTip(title_, *tooltip);
    row->addWidget(title_, 1);
    action_->setProperty("kind", "text");
    action_->setCursor(Qt::PointingHandCursor);
    // Without a callback the button stays in view, disabled and unconnected, as calling an empty
    // std::function would throw.
    action_->setEnabled(bool(onAction));
    if (onAction) connect(action_, &QPushButton::clicked, this, [onAction] { onAction(); });
    row->addWidget(action_);
}
