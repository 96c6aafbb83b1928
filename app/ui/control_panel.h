// The side panel of the wide layout: the tabs Shoot, Develop and Settings,
// and under them the capture and live-view buttons.
#pragma once

#include "state/appearance.h"
#include "state/develop.h"
#include "state/language.h"
#include "state/preview_displays.h"
#include "state/tether_controller.h"

#include <QObject>
#include <QWidget>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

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

class ControlPanel : public QWidget {
    Q_OBJECT
public:
    ControlPanel(TetherController& tether, DevelopController& develop, PreviewDisplays* displays,
                 LanguageController& language, AppearanceController& appearance, PanelTabHolder& tab,
                 QWidget* parent = nullptr);

    QScrollArea* body() const { return body_; }

private:
    void refreshTabs();
    void rebuildBody();
    QWidget* shootTab();
    void refreshShootButtons();

    TetherController& tether_;
    DevelopController& develop_;
    PreviewDisplays* displays_;
    LanguageController& language_;
    AppearanceController& appearance_;
    PanelTabHolder& tab_;
    QWidget* tabs_;
    QPushButton* tabButtons_[3];
    QScrollArea* body_;
    QPushButton* capture_;
    QPushButton* liveView_;
};
