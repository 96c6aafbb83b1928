// Icons drawn from the bundled icon font: a label showing one glyph, a
// flat tool button with one, and a QIcon in given colours.
#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>

class QToolButton;
class QWidget;

// An icon of the icon font in one colour, drawn at `size` logical pixels;
// the disabled mode uses `disabled` when it is valid.
QIcon glyphIcon(const QString& name, int size, const QColor& color, const QColor& disabled = QColor(),
                const QColor& checked = QColor());

// A flat tool button showing one glyph of the icon font.
QToolButton* glyphButton(const QString& icon, int size, const QString& objectName, QWidget* parent = nullptr);

// One icon of the icon font, named by its ligature ("photo_camera").
class MaterialIcon : public QLabel {
    Q_OBJECT
public:
    explicit MaterialIcon(const QString& name, int size = 20, QWidget* parent = nullptr);
    void setIcon(const QString& name) { setText(name); }
    void setColor(const QColor& color);
};
