// The spinning progress ring of busy buttons and uploads; the theme colours
// the buttons' rings (qproperty-color rules).
#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QVariantAnimation;

// A progress ring: spins while visible without a value; with one, an arc
// of that share on a track of its colour at 24 %.
class ProgressRing : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    explicit ProgressRing(int diameter, double strokeWidth, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    // None, or 0: spinning without a value.
    void setValue(std::optional<double> value);
    std::optional<double> value() const { return value_; }
    bool spinning() const { return !value_ || *value_ <= 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double stroke_;
    QColor color_;
    std::optional<double> value_;
    QVariantAnimation* spin_;
};
