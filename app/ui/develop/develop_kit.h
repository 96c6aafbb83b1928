// The pieces the develop panel is built of besides its sliders: the
// collapsible group with its changed mark and reset button, the row of
// choice chips and the small section title. They know nothing of the
// develop settings; the panel sets their state and listens to them.
#pragma once

#include "kit/layout.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QButtonGroup;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

// A right-pointing chevron that turns a quarter turn to point down, over
// 150 ms.
class Chevron : public QWidget {
    Q_OBJECT
public:
    static constexpr int turnMs = 150;
    explicit Chevron(QWidget* parent = nullptr);
    void setOpen(bool open, bool animated = true);
    // Degrees: 0 closed, 90 open.
    double angle() const { return angle_; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double angle_ = 0;
    QVariantAnimation* turn_;
};

// The tappable header row of a group: chevron, title, changed mark, space
// and, when shown, the reset button. At least 44 pixels high.
class GroupHeader : public QAbstractButton {
    Q_OBJECT
public:
    GroupHeader(const QString& title, QWidget* parent = nullptr);
    Chevron* chevron() const { return chevron_; }
    QLabel* title() const { return title_; }
    QWidget* dot() const { return dot_; }
    QToolButton* resetButton() const { return reset_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Chevron* chevron_;
    QLabel* title_;
    QWidget* dot_;
    QToolButton* reset_;
};

class CollapsibleGroup : public QWidget {
    Q_OBJECT
public:
    explicit CollapsibleGroup(const QString& title, QWidget* parent = nullptr);

    // The column the group's controls go in, shown only while open.
    QVBoxLayout* body() const { return bodyLayout_; }
    QWidget* bodyWidget() const { return body_; }
    GroupHeader* header() const { return header_; }

    bool isOpen() const { return open_; }
    void setOpen(bool open, bool animated = true);
    // What makes the body's controls, run the first time the group opens (at
    // once when it is open already): a closed group costs only its header.
    // The controls it makes follow the header in the Tab order.
    void setBodyBuilder(std::function<void()> build);
    bool isBuilt() const { return !build_; }
    // The changed mark, and the reset button with its tooltip.
    void setChanged(bool changed);
    bool changed() const { return changed_; }
    void setResetTooltip(const QString& tooltip);

signals:
    // The header was tapped.
    void toggleRequested();
    void resetRequested();

private:
    GroupHeader* header_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    std::function<void()> build_;
    bool open_ = false;
    bool changed_ = false;

    void build();
};

// A wrapping row of choice chips, 6 pixels apart both ways, exactly one of
// them selected. Choosing any chip, the selected one too, emits `chosen`;
// none can be deselected. A chip with a colour shows a dot of it.
class Choices : public FlowBox {
    Q_OBJECT
public:
    struct Option {
        QString label;
        std::optional<QColor> color;
    };
    Choices(const std::vector<Option>& options, int selected, QWidget* parent = nullptr);
    void setSelected(int index);
    int selected() const;
    QAbstractButton* chip(int index) const;

signals:
    void chosen(int index);

private:
    QButtonGroup* group_;
};

// A small section title in the muted colour, `top` pixels below what is
// above it and 2 above what follows.
class SubHeader : public QLabel {
    Q_OBJECT
public:
    SubHeader(const QString& text, int top, QWidget* parent = nullptr);
};
