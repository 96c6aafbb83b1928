/*
 * Builds a column of tab buttons, a scrolling body and a fixed row with the capture and live-view
 * buttons, and keeps them in step with the controllers. A tab click only writes to the
 * PanelTabHolder; the holder's changed signal then restyles the tab row and replaces the body. A
 * change in the develop settings touches just the tab row, and a change in the tether controller
 * the bottom buttons. The panel stores no copy of that state: its refresh methods read it afresh
 * from the controllers, so they need the widgets to exist first.
 */
#include "ui/control_panel.h"

#include "l10n/app_localizations.h"
#include "state/async.h"
#include "ui/camera_widgets.h"
#include "ui/develop_panel.h"
#include "ui/material.h"
#include "ui/save_options.h"
#include "ui/settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

ControlPanel::ControlPanel(TetherController& tether, DevelopController& develop, PreviewDisplays* displays,
                           LanguageController& language, AppearanceController& appearance, PanelTabHolder& tab,
                           QWidget* parent)
    : QWidget(parent),
      tether_(tether),
      develop_(develop),
      displays_(displays),
      language_(language),
      appearance_(appearance),
      tab_(tab) {
    setObjectName(QStringLiteral("controlPanel"));
    // A QWidget subclass does not paint a style sheet's background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    tabs_ = new QFrame(this);
    tabs_->setObjectName(QStringLiteral("tabSwitcher"));
    auto* row = new QHBoxLayout(tabs_);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(tabs_);
        // The names must stand in the order of PanelTab, because the click handler below casts the
        // same index to the enum and refreshTabs compares against it.
        b->setObjectName(QStringList{"tabShoot", "tabDevelop", "tabSettings"}[i]);
        b->setCheckable(true);
        b->setFixedHeight(38);
        b->setFocusPolicy(Qt::NoFocus);
        b->setProperty("kind", "tab");
        // Ignored drops the text's width from the layout, so with equal stretch the three tabs
        // share the row evenly however long a translation is.
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        connect(b, &QPushButton::clicked, this, [this, i] { tab_.setValue(PanelTab(i)); });
        row->addWidget(b, 1);
        tabButtons_[i] = b;
    }
    column->addWidget(tabs_);

    body_ = new QScrollArea(this);
    body_->setObjectName(QStringLiteral("panelBody"));
    body_->setWidgetResizable(true);
    body_->setFrameShape(QFrame::NoFrame);
    column->addWidget(body_, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("divider"));
    column->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const auto& s = currentStrings();
    capture_ = new QPushButton(s.pick("Capture", "Opname"), this);
    capture_->setObjectName(QStringLiteral("captureButton"));
    capture_->setToolTip(capture_->text());
    capture_->setProperty("kind", "filled");
    capture_->setFixedHeight(56);
    capture_->setFocusPolicy(Qt::NoFocus);
    QFont bold = capture_->font();
    bold.setBold(true);
    bold.setPixelSize(17);
    capture_->setFont(bold);
    // The handler uses no result of the capture; the button's look follows from the tether's
    // changed signal.
    connect(capture_, &QPushButton::clicked, this, [this] { async::fireAndForget(tether_.capture(), "capture"); });
    buttons->addWidget(capture_, 1);
    liveView_ = new QPushButton(this);
    liveView_->setObjectName(QStringLiteral("liveViewButton"));
    liveView_->setFixedHeight(56);
    liveView_->setFocusPolicy(Qt::NoFocus);
    connect(liveView_, &QPushButton::clicked, this,
            [this] { async::fireAndForget(tether_.toggleLiveView(), "live view"); });
    buttons->addWidget(liveView_);
    column->addLayout(buttons);

    // The tab buttons lie outside the scroll area, so the one that was clicked survives the
    // replacement of the body.
    connect(&tab_, &PanelTabHolder::changed, this, [this] {
        refreshTabs();
        rebuildBody();
    });
    connect(&develop_, &DevelopController::changed, this, &ControlPanel::refreshTabs);
    connect(&tether_, &TetherController::changed, this, &ControlPanel::refreshShootButtons);
    // The signals report later changes only, so the first state is filled in by hand. Until
    // refreshShootButtons has run, the live-view button has no text.
    refreshTabs();
    rebuildBody();
    refreshShootButtons();
}

void ControlPanel::refreshTabs() {
    const auto& s = currentStrings();
    // The dot shows that the develop settings differ in some way from default-constructed ones; it
    // goes once they compare equal again.
    bool dot = !(develop_.settings() == DevelopSettings{});
    const QString labels[3] = {s.pick("Shoot", "Fotograferen"),
                               s.pick("Develop", "Ontwikkelen") + (dot ? QStringLiteral(" •") : QString()),
                               s.pick("Settings", "Instellingen")};
    for (int i = 0; i < 3; ++i) {
        QPushButton* b = tabButtons_[i];
        bool selected = int(tab_.value()) == i;
        // The text may take the button's width less 8 pixels, but no less than 40: a 120 pixel
        // button gives it 112. The full label stays available as the accessible name.
        b->setText(b->fontMetrics().elidedText(labels[i], Qt::ElideRight, std::max(40, b->width() - 8)));
        b->setAccessibleName(labels[i]);
        b->setChecked(selected);
        b->setProperty("selected", selected);
        b->setProperty("dot", i == 1 && dot);
        // Qt does not re-evaluate a style sheet's property selectors when a dynamic property
        // changes, so the style is applied again after the properties are set.
        repolish(b);
    }
}

// Returns a widget without a parent; rebuildBody hands it to the scroll area, which takes
// ownership.
QWidget* ControlPanel::shootTab() {
    const auto& s = currentStrings();
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new PanelSection(QStringLiteral("Camera"), QStringLiteral("photo_camera"),
                                       new CameraConnectionCard(tether_, CameraConnectionCard::Options{false, false}),
                                       new RescanButton(tether_), list));
    // The exposure section comes and goes with the camera's properties.
    auto* exposureHost = new QWidget(list);
    auto* exposureColumn = new QVBoxLayout(exposureHost);
    exposureColumn->setContentsMargins(0, 0, 0, 0);
    exposureColumn->addWidget(new PanelSection(s.pick("Exposure", "Belichting"), QStringLiteral("exposure"),
                                               new PropertyGrid(tether_), nullptr, exposureHost));
    auto showExposure = [this, exposureHost] {
        exposureHost->setVisible(!exposureProperties(tether_).empty());
    };
    // The host is the context object, so the connection ends when the host is deleted with its
    // tab. With the panel as context, the lambda would go on using a dead pointer after a tab
    // change.
    connect(&tether_, &TetherController::changed, exposureHost, showExposure);
    showExposure();
    exposureHost->setObjectName(QStringLiteral("exposureSection"));
    column->addWidget(exposureHost);
    auto* save = new QWidget;
    auto* saveColumn = new QVBoxLayout(save);
    saveColumn->setContentsMargins(0, 0, 0, 0);
    saveColumn->addWidget(new ShootNameField(tether_, save));
    saveColumn->addWidget(new LocalSaveOptions(tether_, false, save));
    column->addWidget(new PanelSection(s.pick("Save", "Opslaan"), QStringLiteral("save"), save, nullptr, list));
    column->addStretch();
    return list;
}

// Makes the selected tab's content from scratch. QScrollArea::setWidget deletes the previous
// content, so whatever must outlast a tab change has to live in the controllers, not in the
// widgets. A new PanelTab value needs its own case here, since content is used without a null test
// below.
void ControlPanel::rebuildBody() {
    QWidget* content = nullptr;
    switch (tab_.value()) {
    case PanelTab::shoot: content = shootTab(); break;
    case PanelTab::develop:
        content = new DevelopControls(develop_, tether_.selectedPhotoNotifier());
        break;
    case PanelTab::settings:
        content = new SettingsMenu(SettingsControllers{tether_, displays_, language_, appearance_});
        break;
    }
    // Content that has named itself keeps its name; the shoot tab sets none and becomes "tabBody".
    content->setObjectName(content->objectName().isEmpty() ? QStringLiteral("tabBody") : content->objectName());
    // A new body for each tab, so each starts scrolled to the top.
    body_->setWidget(content);
}

void ControlPanel::refreshShootButtons() {
    const auto& s = currentStrings();
    bool connected = tether_.status() == ConnectionStatus::connected;
    capture_->setEnabled(connected);
    // Busy covers both the exposure and the download that may follow. It is only a property for
    // the style: the button stays enabled while connected.
    bool busy = tether_.capturing() || tether_.downloading().has_value();
    capture_->setProperty("busy", busy);
    // A running live view can be stopped whatever the connection status says, while starting one
    // needs a connected camera that supports it.
    if (tether_.liveView()) {
        liveView_->setText(s.pick("Stop live view", "Liveweergave stoppen"));
        liveView_->setProperty("kind", "tonal");
        liveView_->setEnabled(true);
    } else {
        liveView_->setText(s.pick("Live view", "Liveweergave"));
        liveView_->setProperty("kind", "outlined");
        // camera() may be empty even here, so it is tested before its field is read.
        liveView_->setEnabled(connected && tether_.camera() && tether_.camera()->supports_live_view);
    }
    repolish(liveView_);
    repolish(capture_);
}
