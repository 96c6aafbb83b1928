// The rows of settings pages and option lists: a switch with its icon and
// label, and an indented text with a text button.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QHBoxLayout;
class QPushButton;
class ToggleSwitch;

// A row of an icon, a label naming the switch, and the switch at the end.
QHBoxLayout* switchRow(QWidget* parent, const QString& icon, const QString& label, ToggleSwitch* toggle);

// An indented row with a text (cut with an ellipsis) and a text button.
class OptionRow : public QWidget {
    Q_OBJECT
public:
    OptionRow(const QString& title, const std::optional<QString>& tooltip, const QString& actionLabel,
              std::function<void()> onAction, QWidget* parent = nullptr);
    ElidedLabel* title() const { return title_; }
    QPushButton* action() const { return action_; }

private:
    ElidedLabel* title_;
    QPushButton* action_;
};
