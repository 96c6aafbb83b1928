// The side panel of the wide layout: the tabs Shoot, Develop and Settings,
// and under them the capture and live-view buttons.
#pragma once

#include "state/appearance.h"
#include "state/develop.h"
#include "state/language.h"
#include "state/preview_displays.h"
#include "state/tether_controller.h"

#include <QFrame>
#include <QObject>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class ActionButton;
class ElidedLabel;
class MaterialIcon;
class QGraphicsDropShadowEffect;
class QScrollArea;
class QSpacerItem;
class VindoraController;

enum class PanelTab { shoot, develop, settings };

// The selected tab, owned by the home page so that it outlives the panel.
class PanelTabHolder : public QObject {
    Q_OBJECT
public:
    PanelTab value() const { return value_; }
    void setValue(PanelTab tab) {
        if (tab == value_) return;
        value_ = tab;
        emit changed();
    }

signals:
    void changed();

private:
    PanelTab value_ = PanelTab::shoot;
};

// One tab of the switcher: icon, label cut with an ellipsis and an optional
// dot after it. Its checked state is the selection and follows setSelected()
// only, so a click on the selected tab leaves it selected. Announced to
// accessibility as a button with its selected state.
class PanelTabButton : public QPushButton {
    Q_OBJECT
public:
    PanelTabButton(const QString& icon, const QString& label, QWidget* parent = nullptr);
    void setSelected(bool selected);
    void setDot(bool shown);
    bool dotShown() const;
    QString label() const;
    QString iconName() const;
    MaterialIcon* glyph() const { return icon_; }
    ElidedLabel* labelWidget() const { return label_; }
    // What icon, whole label and dot need.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void nextCheckState() override {}

private:
    MaterialIcon* icon_;
    ElidedLabel* label_;
    QWidget* dot_;
    QSpacerItem* dotGap_ = nullptr;  // between label and dot while the dot shows
    QGraphicsDropShadowEffect* shadow_;
};

// The row of the three tabs on a rounded container; `onChoose` receives the
// tab the user picked.
class TabSwitcher : public QFrame {
    Q_OBJECT
public:
    explicit TabSwitcher(std::function<void(PanelTab)> onChoose, QWidget* parent = nullptr);
    // The selected tab and whether the Develop tab shows its dot.
    void setState(PanelTab selected, bool developDot);
    PanelTabButton* tab(PanelTab tab) const { return tabs_[int(tab)]; }

private:
    PanelTabButton* _tab(PanelTab tab, const QString& icon, const QString& label);

    std::function<void(PanelTab)> onChoose_;
    PanelTabButton* tabs_[3] = {};
};

// The capture and live-view buttons, following the tether controller.
class ShootButtons : public QWidget {
    Q_OBJECT
public:
    explicit ShootButtons(TetherController& tether, QWidget* parent = nullptr);
    ActionButton* capture() const { return capture_; }
    ActionButton* liveView() const { return liveView_; }

private:
    void _refresh();

    TetherController& tether_;
    ActionButton* capture_;
    ActionButton* liveView_;
};

class ControlPanel : public QWidget {
    Q_OBJECT
public:
    ControlPanel(TetherController& tether, DevelopController& develop, PreviewDisplays* displays,
                 VindoraController* vindora, LanguageController& language, AppearanceController& appearance,
                 PanelTabHolder& tab, QWidget* parent = nullptr);
    // Without the online service (its save options and settings tile).
    ControlPanel(TetherController& tether, DevelopController& develop, PreviewDisplays* displays,
                 LanguageController& language, AppearanceController& appearance, PanelTabHolder& tab,
                 QWidget* parent = nullptr)
        : ControlPanel(tether, develop, displays, nullptr, language, appearance, tab, parent) {}

    TabSwitcher* tabSwitcher() const { return tabs_; }
    QScrollArea* body() const { return body_; }
    ShootButtons* shootButtons() const { return shootButtons_; }

private:
    void _refreshTabs();
    void _rebuildBody();
    QWidget* _shootTab();

    TetherController& tether_;
    DevelopController& develop_;
    PreviewDisplays* displays_;
    VindoraController* vindora_;
    LanguageController& language_;
    AppearanceController& appearance_;
    // Set once from the home page's holder; the home page releases it.
    PanelTabHolder& tab_;
    TabSwitcher* tabs_;
    QScrollArea* body_;
    ShootButtons* shootButtons_;
};
