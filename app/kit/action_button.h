// The kit's main action button: an icon of the icon font, or a spinning ring
// while busy, beside its label, laid out by child widgets.
#pragma once

#include <QPushButton>
#include <QString>

class MaterialIcon;
class ProgressRing;
class QLabel;

// A push button whose content is laid out by child widgets: an icon (a glyph
// or a spinning ring) and a label, centred. `kind` is "filled" or "outlined".
class ActionButton : public QPushButton {
    Q_OBJECT
public:
    explicit ActionButton(QWidget* parent = nullptr);
    void setContent(const QString& kind, const QString& icon, const QString& label, bool busy = false);
    QString label() const;
    QString iconName() const;
    bool busy() const;

private:
    QString kind_;
    MaterialIcon* icon_;
    ProgressRing* ring_;
    QLabel* label_;
};
