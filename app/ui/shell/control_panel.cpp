#include "ui/shell/control_panel.h"

#include "base/async.h"
#include "kit/action_button.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/layout.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"
#include "state/vindora.h"
#include "ui/develop/develop_panel.h"
#include "ui/settings/settings.h"
#include "ui/tether/camera_widgets.h"
#include "ui/tether/save_options.h"
#include "ui/vindora/vindora_settings.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kTabHeight = 38;

// A tab is a button whose checked state tells whether it is the selected
// one. Qt would announce a checkable push button as a check box; a tab is
// pressed, not ticked.
class TabAccessible : public QAccessibleWidget {
public:
    explicit TabAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const bool selected = static_cast<QAbstractButton*>(widget())->isChecked();
        s.checkable = true;
        s.checked = selected;
        s.selectable = true;
        s.selected = selected;
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            if (widget()->isEnabled()) static_cast<QAbstractButton*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* _tabAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("PanelTabButton") && object && object->isWidgetType())
        return new TabAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void _installTabAccessible() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(_tabAccessible);
}

}  // namespace

// ---- PanelTabButton ----

PanelTabButton::PanelTabButton(const QString& icon, const QString& label, QWidget* parent)
    : QPushButton(parent), icon_(new MaterialIcon(icon, 18, this)), label_(new ElidedLabel(label, this)),
      dot_(new QWidget(this)), shadow_(new QGraphicsDropShadowEffect(this)) {
    _installTabAccessible();
    setCheckable(true);
    setFixedHeight(kTabHeight);
    // Each tab takes an equal share of the row; one whose label that share
    // would cut (Dutch "Ontwikkelen" beside its dot) takes what it needs and
    // the others share the rest.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setProperty("kind", "tab");
    icon_->setObjectName(QStringLiteral("tabIcon"));
    label_->setObjectName(QStringLiteral("tabLabel"));
    dot_->setObjectName(QStringLiteral("tabDot"));
    dot_->setAttribute(Qt::WA_StyledBackground);
    dot_->setFixedSize(6, 6);
    dot_->hide();
    auto* row = new QHBoxLayout(this);
    // Tight: the Dutch labels are long for a third of the panel. The gaps are
    // spacers, not the layout's spacing, which would also stand beside the
    // centring stretches and the hidden dot.
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(0);
    row->addStretch();
    row->addWidget(icon_);
    row->addSpacing(4);
    row->addWidget(label_);
    dotGap_ = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    row->addSpacerItem(dotGap_);
    row->addWidget(dot_);
    row->addStretch();
    for (QWidget* w : {static_cast<QWidget*>(icon_), static_cast<QWidget*>(label_), dot_})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(label);
    // A slight shadow lifts the selected tab off its container.
    shadow_->setBlurRadius(6);
    shadow_->setOffset(0, 1);
    shadow_->setColor(QColor(0, 0, 0, 40));
    shadow_->setEnabled(false);
    setGraphicsEffect(shadow_);
    setSelected(false);
}

void PanelTabButton::setSelected(bool selected) {
    setChecked(selected);
    shadow_->setEnabled(selected);
    if (property("selected").isValid() && property("selected").toBool() == selected) return;
    setProperty("selected", selected);
    repolish(this);
    for (QWidget* w : {static_cast<QWidget*>(icon_), static_cast<QWidget*>(label_)}) repolish(w);
}

void PanelTabButton::setDot(bool shown) {
    dotGap_->changeSize(shown ? 4 : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    layout()->invalidate();
    setShown(dot_, shown);
    setProperty("dot", shown);
}

QSize PanelTabButton::sizeHint() const { return {layout()->sizeHint().width(), kTabHeight}; }

// The row shares its width by the tabs' stretch and gives none less than
// this; a row narrower than all three together still cuts the labels.
QSize PanelTabButton::minimumSizeHint() const { return sizeHint(); }

bool PanelTabButton::dotShown() const { return !dot_->isHidden(); }
QString PanelTabButton::label() const { return label_->text(); }
QString PanelTabButton::iconName() const { return icon_->text(); }

// ---- TabSwitcher ----

TabSwitcher::TabSwitcher(std::function<void(PanelTab)> onChoose, QWidget* parent)
    : QFrame(parent), onChoose_(std::move(onChoose)) {
    setObjectName(QStringLiteral("tabSwitcher"));
    const auto& s = currentStrings();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    row->addWidget(_tab(PanelTab::shoot, QStringLiteral("photo_camera"), s.pick("Shoot", "Fotograferen")), 1);
    row->addWidget(_tab(PanelTab::develop, QStringLiteral("auto_awesome"), s.pick("Develop", "Ontwikkelen")), 1);
    row->addWidget(_tab(PanelTab::settings, QStringLiteral("settings"), s.pick("Settings", "Instellingen")), 1);
}

PanelTabButton* TabSwitcher::_tab(PanelTab tab, const QString& icon, const QString& label) {
    static const char* const names[] = {"tabShoot", "tabDevelop", "tabSettings"};
    auto* button = new PanelTabButton(icon, label, this);
    button->setObjectName(QString::fromLatin1(names[int(tab)]));
    connect(button, &QPushButton::clicked, this, [this, tab] {
        if (onChoose_) onChoose_(tab);
    });
    tabs_[int(tab)] = button;
    return button;
}

void TabSwitcher::setState(PanelTab selected, bool developDot) {
    for (PanelTab t : {PanelTab::shoot, PanelTab::develop, PanelTab::settings}) tab(t)->setSelected(t == selected);
    tab(PanelTab::develop)->setDot(developDot);
}

// ---- ShootButtons ----

ShootButtons::ShootButtons(TetherController& tether, QWidget* parent)
    : QWidget(parent), tether_(tether), capture_(new ActionButton(this)), liveView_(new ActionButton(this)) {
    setObjectName(QStringLiteral("shootButtons"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    capture_->setObjectName(QStringLiteral("captureButton"));
    capture_->setFixedHeight(56);
    capture_->setToolTip(currentStrings().pick("Capture", "Opname"));
    liveView_->setObjectName(QStringLiteral("liveViewButton"));
    liveView_->setFixedHeight(56);
    // No keyboard focus: Space belongs to the capture shortcut of the page.
    capture_->setFocusPolicy(Qt::NoFocus);
    liveView_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(capture_, 1);
    row->addWidget(liveView_);
    connect(capture_, &QPushButton::clicked, this, [this] { async::fireAndForget(tether_.capture(), "capture"); });
    connect(liveView_, &QPushButton::clicked, this,
            [this] { async::fireAndForget(tether_.toggleLiveView(), "live view"); });
    tether_.onChanges(
        {&TetherController::statusChanged, &TetherController::captureChanged, &TetherController::liveViewChanged}, this,
        &ShootButtons::_refresh);
    _refresh();
}

void ShootButtons::_refresh() {
    const auto& s = currentStrings();
    const bool connected = tether_.status() == ConnectionStatus::connected;
    const bool busy = tether_.capturing() || tether_.downloading().has_value();
    // Busy does not disable it: a further press asks for another capture.
    capture_->setContent(QStringLiteral("filled"), QStringLiteral("photo_camera"), s.pick("Capture", "Opname"), busy);
    capture_->setEnabled(connected);
    if (tether_.liveView()) {
        liveView_->setContent(QStringLiteral("tonal"), QStringLiteral("videocam_off"),
                              s.pick("Stop live view", "Liveweergave stoppen"));
        liveView_->setEnabled(true);
    } else {
        liveView_->setContent(QStringLiteral("outlined"), QStringLiteral("videocam"),
                              s.pick("Live view", "Liveweergave"));
        liveView_->setEnabled(tether_.liveViewPossible());
    }
    // A push button's own size hint knows nothing of the label laid over it;
    // the live-view button keeps its whole label, the capture button gets the rest.
    for (QWidget* child : liveView_->findChildren<QWidget*>()) child->ensurePolished();
    liveView_->setMinimumWidth(liveView_->layout()->sizeHint().width());
}

// ---- ControlPanel ----

ControlPanel::ControlPanel(TetherController& tether, DevelopController& develop, PreviewDisplays* displays,
                           VindoraController* vindora, LanguageController& language, AppearanceController& appearance,
                           PanelTabHolder& tab, QWidget* parent)
    : QWidget(parent),
      tether_(tether),
      develop_(develop),
      displays_(displays),
      vindora_(vindora),
      language_(language),
      appearance_(appearance),
      tab_(tab) {
    setObjectName(QStringLiteral("controlPanel"));
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tabs_ = new TabSwitcher([this](PanelTab chosen) { tab_.setValue(chosen); }, this);
    auto* top = new QVBoxLayout;
    top->setContentsMargins(12, 12, 12, 8);
    top->addWidget(tabs_);
    column->addLayout(top);

    body_ = new QScrollArea(this);
    body_->setObjectName(QStringLiteral("panelBody"));
    body_->setWidgetResizable(true);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->setFocusPolicy(Qt::NoFocus);
    makeTransparent(body_);
    column->addWidget(body_, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("divider"));
    column->addWidget(divider);

    shootButtons_ = new ShootButtons(tether_, this);
    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(12, 12, 12, 12);
    bottom->addWidget(shootButtons_);
    column->addLayout(bottom);

    connect(&tab_, &PanelTabHolder::changed, this, [this] {
        _refreshTabs();
        _rebuildBody();
    });
    connect(&develop_, &DevelopController::changed, this, &ControlPanel::_refreshTabs);
    _refreshTabs();
    _rebuildBody();
}

void ControlPanel::_refreshTabs() {
    // Value equality with the defaults, not a tolerance: any change shows the dot.
    tabs_->setState(tab_.value(), !(develop_.settings() == DevelopSettings{}));
}

QWidget* ControlPanel::_shootTab() {
    const auto& s = currentStrings();
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new PanelSection(QStringLiteral("Camera"), QStringLiteral("photo_camera"),
                                       new CameraConnectionCard(tether_, CameraConnectionCard::Options{false, false}),
                                       new RescanButton(tether_), list));
    // The exposure section comes and goes with the camera's properties. It
    // is made when first needed: at start no camera is connected, and the
    // first frame should not wait for what it does not show.
    auto* exposure = new QWidget(list);
    exposure->setObjectName(QStringLiteral("exposureSection"));
    auto* exposureColumn = new QVBoxLayout(exposure);
    exposureColumn->setContentsMargins(0, 0, 0, 0);
    auto showExposure = [this, exposure, exposureColumn] {
        const bool any = !exposureProperties(tether_).empty();
        if (any && exposureColumn->isEmpty()) {
            exposureColumn->addWidget(new PanelSection(currentStrings().pick("Exposure", "Belichting"),
                                                       QStringLiteral("exposure"), new PropertyGrid(tether_), nullptr,
                                                       exposure));
        }
        setShown(exposure, any);
    };
    connect(&tether_, &TetherController::propertiesChanged, exposure, showExposure);
    showExposure();
    column->addWidget(exposure);
    // The shoot-name field and the saving options follow the controller themselves.
    auto* save = new QWidget;
    auto* saveColumn = new QVBoxLayout(save);
    saveColumn->setContentsMargins(0, 0, 0, 0);
    saveColumn->setSpacing(12);
    saveColumn->addWidget(new ShootNameField(tether_, save));
    saveColumn->addWidget(new LocalSaveOptions(tether_, false, save));
    if (vindora_) {
        // The service's options, while an account is signed in.
        auto* service = new QWidget(save);
        service->setObjectName(QStringLiteral("vindoraSave"));
        auto* serviceColumn = new QVBoxLayout(service);
        serviceColumn->setContentsMargins(0, 0, 0, 0);
        serviceColumn->setSpacing(12);
        // Made when an account is first signed in: at start the sign-in is
        // not checked yet, and the first frame should not wait for options
        // it does not show.
        auto showService = [this, service, serviceColumn] {
            const bool signedIn = vindora_->account().has_value();
            if (signedIn && serviceColumn->isEmpty()) {
                auto* line = new QFrame(service);
                line->setFrameShape(QFrame::HLine);
                serviceColumn->addWidget(line);
                serviceColumn->addWidget(new VindoraSaveOptions(*vindora_, service));
            }
            service->setVisible(signedIn);
        };
        connect(vindora_, &VindoraController::changed, service, showService);
        showService();
        saveColumn->addWidget(service);
    }
    column->addWidget(new PanelSection(s.pick("Save", "Opslaan"), QStringLiteral("save"), save, nullptr, list));
    column->addStretch();
    return list;
}

void ControlPanel::_rebuildBody() {
    QWidget* content = nullptr;
    switch (tab_.value()) {
    case PanelTab::shoot: content = _shootTab(); break;
    case PanelTab::develop: content = new DevelopControls(develop_, tether_.selectedPhotoNotifier()); break;
    case PanelTab::settings:
        content = new SettingsMenu(SettingsControllers{tether_, displays_, language_, appearance_, vindora_});
        break;
    }
    // A new body for each tab (the old one is deleted), so each starts scrolled to the top.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabBody"));
    page->setProperty("panelTab", int(tab_.value()));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(12, 4, 12, 12);
    column->addWidget(content);
    body_->setWidget(page);
    page->setAutoFillBackground(false);
}
