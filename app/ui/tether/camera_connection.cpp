/*
 * Builds the controls for connecting a camera: a list of device tiles with a connect button, a
 * chip that sums up the connection, and a sheet that shows the card over another widget. The
 * tether controller holds the state; the card and the chip subscribe to its signals and recompute
 * what they show from it in their _refresh methods. Clicks go the other way, into calls on the
 * controller, whose signals then bring the widgets up to date. A connection attempt runs as a
 * coroutine that can outlive the card that started it, so it checks a guarded pointer before it
 * reports success.
 */
#include "ui/tether/camera_connection.h"

#include "base/async.h"
#include "kit/action_button.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/layout.h"
#include "kit/overlays.h"
#include "kit/progress_ring.h"
#include "l10n/app_localizations.h"
#include "state/tether_controller.h"
#include "state/tether_text.h"
#include "ui/tether/save_options.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QPainter>
#include <QRadialGradient>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace {

QString _nameTheShoot() {
    return currentStrings().pick("Name the shoot to connect a camera", "Geef de shoot een naam om een camera te verbinden");
}

// Plain text is forced because a QLabel otherwise guesses the format, and a label holding markup
// characters, such as one from the camera, could be drawn as rich text.
QLabel* _plain(const QString& text, QWidget* parent, const char* objectName = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (objectName) label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

}  // namespace

// ---- DeviceTile ----

DeviceTile::DeviceTile(QWidget* parent)
    : QPushButton(parent), title_(new ElidedLabel(QString(), this)), subtitle_(_plain(QString(), this, "tileSubtitle")),
      icon_(new MaterialIcon(QString(), 20, this)), check_(new MaterialIcon(QStringLiteral("check_circle"), 20, this)) {
    setProperty("kind", "deviceTile");
    setMinimumHeight(56);
    setCursor(Qt::PointingHandCursor);
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("deviceIconBox"));
    box->setFixedSize(34, 34);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(icon_, 0, Qt::AlignCenter);
    title_->setObjectName(QStringLiteral("tileTitle"));
    icon_->setObjectName(QStringLiteral("deviceIcon"));
    check_->setObjectName(QStringLiteral("tileCheck"));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addStretch();
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    texts->addStretch();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 12, 8);
    row->setSpacing(12);
    row->addWidget(box);
    row->addLayout(texts, 1);
    row->addWidget(check_);
    // A click on the icon or the texts must land on the button itself. findChildren sees just the
    // widgets that exist now, so this has to follow the creation of the last child.
    for (QWidget* w : findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The callback is copied before it runs: a tap can change the selection, which leads back to
    // setContent, and that replaces onTap_ while the tap is still executing.
    connect(this, &QPushButton::clicked, this, [this] {
        if (auto tap = onTap_) tap();
    });
}

// An empty onTap is how a caller disables the tile; there is no separate flag for it. Calling this
// repeatedly on a live tile is expected, since the card reuses its tiles.
void DeviceTile::setContent(const QString& title, const QString& icon, const std::optional<QString>& subtitle,
                            bool selected, std::function<void()> onTap) {
    title_->setText(title);
    setPlainToolTip(title_, title);
    icon_->setIcon(icon);
    subtitle_->setText(subtitle.value_or(QString()));
    setShown(subtitle_, subtitle.has_value());
    setShown(check_, selected);
    onTap_ = std::move(onTap);
    setEnabled(bool(onTap_));
    setAccessibleName(title);
    // On the first call the property is still unset, so it is written even when selected equals
    // the initial selected_. Later calls skip the costly repolish unless the value changed. The
    // children are repolished too, because style rules that depend on the parent's property are
    // not re-evaluated for them by themselves.
    if (selected != selected_ || property("selected").isNull()) {
        selected_ = selected;
        setProperty("selected", selected);
        repolish(this);
        for (QWidget* w : findChildren<QWidget*>()) repolish(w);
    }
}

QString DeviceTile::title() const { return title_->text(); }
std::optional<QString> DeviceTile::subtitle() const {
    // isHidden tells whether the label was hidden explicitly, so the answer is right even while
    // the window is not on screen; isVisible would then be false for a tile with a subtitle.
    return subtitle_->isHidden() ? std::nullopt : std::optional<QString>(subtitle_->text());
}
QString DeviceTile::iconName() const { return icon_->text(); }

// ---- RescanButton ----

RescanButton::RescanButton(TetherController& tether, QWidget* parent) : QPushButton(parent), tether_(tether) {
    setProperty("kind", "iconButton");
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    auto* icon = new MaterialIcon(QStringLiteral("refresh"), 20, this);
    icon->setObjectName(QStringLiteral("rescanIcon"));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(icon, 0, Qt::AlignCenter);
    setToolTip(currentStrings().pick("Rescan USB", "USB opnieuw zoeken"));
    setAccessibleName(toolTip());
    connect(this, &QPushButton::clicked, this, [this] { async::fireAndForget(tether_.refreshDevices(), "rescan"); });
    connect(&tether_, &TetherController::statusChanged, this, &RescanButton::_refresh);
    _refresh();
}

// Rescanning is off both while connecting and while connected.
void RescanButton::_refresh() { setEnabled(tether_.status() == ConnectionStatus::disconnected); }

// ---- CameraConnectionCard ----

CameraConnectionCard::CameraConnectionCard(TetherController& tether, Options options,
                                           std::function<void()> onConnected, QWidget* parent)
    : QWidget(parent), tether_(tether), options_(options), onConnected_(std::move(onConnected)) {
    const AppLocalizations& s = currentStrings();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    if (options_.withTitle) {
        auto* row = new QHBoxLayout;
        row->addWidget(_plain(QStringLiteral("Camera"), this, "sheetTitle"), 1);
        row->addWidget(new RescanButton(tether_, this));
        column->addLayout(row);
    }

    hint_ = plainTextLabel(s.pick("No camera found. Connect one over USB and switch it on, then click rescan.",
                                  "Geen camera gevonden. Sluit er een aan via USB, zet hem aan en klik op opnieuw zoeken."),
                           this, QStringLiteral("secondary"));
    column->addWidget(hint_);

    tileColumn_ = new QVBoxLayout;
    tileColumn_->setSpacing(6);
    column->addLayout(tileColumn_);

    // Exactly one of shootName_ and warning_ is made: a card with the name field needs no line
    // asking for the name. _refresh therefore tests warning_ for null before using it.
    if (options_.showShootName) {
        shootName_ = new ShootNameField(tether_, this);
        column->addSpacing(4);
        column->addWidget(shootName_);
    } else {
        warning_ = new QWidget(this);
        warning_->setObjectName(QStringLiteral("warningRow"));
        auto* row = new QHBoxLayout(warning_);
        row->setContentsMargins(2, 0, 0, 0);
        row->setSpacing(6);
        auto* icon = new MaterialIcon(QStringLiteral("info_outline"), 16, warning_);
        icon->setObjectName(QStringLiteral("warningIcon"));
        row->addWidget(icon);
        warningText_ = plainTextLabel(_nameTheShoot(), warning_, QStringLiteral("warningText"));
        row->addWidget(warningText_, 1);
        column->addWidget(warning_);
    }

    button_ = new ActionButton(this);
    button_->setObjectName(QStringLiteral("connectButton"));
    button_->setFixedHeight(48);
    column->addWidget(button_);
    // One button serves both directions, and the status is read at the click, not when the button
    // was built. While connecting, _refresh keeps it disabled.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (tether_.status() == ConnectionStatus::connected) {
            async::fireAndForget(tether_.disconnect(), "disconnect");
        } else {
            _connect();
        }
    });

    cameraRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(cameraRow_);
    row->setContentsMargins(2, 0, 0, 0);
    row->setSpacing(6);
    auto* check = new MaterialIcon(QStringLiteral("check_circle"), 16, cameraRow_);
    check->setObjectName(QStringLiteral("connectedCheck"));
    row->addWidget(check);
    cameraLine_ = new ElidedLabel(QString(), cameraRow_);
    cameraLine_->setObjectName(QStringLiteral("cameraLine"));
    row->addWidget(cameraLine_, 1);
    column->addWidget(cameraRow_);

    // These signals report later changes alone, so the direct call to _refresh below gives the
    // card its first content.
    tether_.onChanges(
        {&TetherController::devicesChanged, &TetherController::statusChanged, &TetherController::settingsChanged}, this,
        &CameraConnectionCard::_refresh);
    _refresh();
}

QWidget* CameraConnectionCard::hint() const { return hint_; }
QWidget* CameraConnectionCard::warning() const { return warning_; }

void CameraConnectionCard::_refresh() {
    const AppLocalizations& s = currentStrings();
    const ConnectionStatus status = tether_.status();
    const auto& devices = tether_.devices();
    // Not while connected: hiding the simulated cameras empties the list, and
    // "No camera found" above Disconnect would be plainly wrong.
    setShown(hint_, devices.empty() && status == ConnectionStatus::disconnected);

    // Tiles are updated in place: one may be the sender of the tap that led here.
    while (tiles_.size() < devices.size()) {
        auto* tile = new DeviceTile(this);
        tileColumn_->addWidget(tile);
        tiles_.push_back(tile);
    }
    // Surplus tiles go from the end: with three tiles and one device left, tile 0 is kept and
    // given that device's content. Hiding takes a tile out of the layout at once, while
    // deleteLater lets a click handler still running in it finish first.
    while (tiles_.size() > devices.size()) {
        DeviceTile* tile = tiles_.back();
        tiles_.pop_back();
        tile->hide();
        tile->deleteLater();
    }
    // The two loops above have made the counts equal, so tiles_[i] is in range for every device.
    for (size_t i = 0; i < devices.size(); ++i) {
        const CameraChoice& device = devices[i];
        std::function<void()> onTap;
        // Outside the disconnected state onTap stays empty, which disables the tile and so fixes
        // the choice of camera. The id is captured by value because the device list may be
        // replaced before the tap comes.
        if (status == ConnectionStatus::disconnected) {
            onTap = [this, id = device.id] { tether_.selectDevice(id); };
        }
        tiles_[i]->setContent(cameraTerm(s, device.name),
                              device.simulated ? QStringLiteral("science") : QStringLiteral("usb"),
                              device.simulated ? std::optional<QString>(s.pick("Simulated camera", "Gesimuleerde camera"))
                                               : std::nullopt,
                              tether_.selectedDeviceId() == device.id, std::move(onTap));
    }

    // The name as it stands in the field, typed but not yet taken too: the
    // card never contradicts what the field says under it.
    const QString typed = tether_.shootNameAsTyped();
    const bool named = tether_.givesShoot(typed);
    if (warning_) {
        setShown(warning_, status != ConnectionStatus::connected && !named);
        // A name that yields no folder name counts as missing, not as too long: excess is then 0
        // and the line asks for a name. With an excess of 5 it says instead that the name is too
        // long, by that amount.
        const int excess = shootFolderName(typed).isEmpty() ? 0 : shootNameExcess(typed, tether_.outputDir());
        warningText_->setText(excess > 0 ? tether_text::shootNameTooLong(excess).in(s) : _nameTheShoot());
    }

    if (status == ConnectionStatus::connected) {
        button_->setContent(QStringLiteral("outlined"), QStringLiteral("link_off"), s.pick("Disconnect", "Verbreken"));
        button_->setEnabled(true);
    } else {
        const bool connecting = status == ConnectionStatus::connecting;
        button_->setContent(QStringLiteral("filled"), QStringLiteral("link"),
                            connecting ? s.pick("Connecting…", "Verbinden…") : s.pick("Connect", "Verbinden"),
                            connecting);
        // Connect needs a selected device and an acceptable name, and no attempt under way. With
        // two cameras listed and none selected it stays off, however good the name is.
        button_->setEnabled(!connecting && tether_.selectedDeviceId().has_value() && named);
    }

    // The row follows the presence of a camera, not the status.
    if (const auto& camera = tether_.camera()) {
        // Dutch joins the brand to the noun with a hyphen, where English uses a space.
        const QString driver = s.isDutch() ? camera->brand + QStringLiteral("-driver") : camera->brand + QStringLiteral(" driver");
        cameraLine_->setText(camera->model + QStringLiteral("  ·  ") + driver);
        setPlainToolTip(cameraLine_, cameraLine_->text());
        setShown(cameraRow_, true);
    } else {
        setShown(cameraRow_, false);
    }
}

void CameraConnectionCard::_connect() {
    // The card may go away while the connection is made (its sheet was
    // dismissed): the coroutine holds only a guarded pointer to it.
    QPointer<CameraConnectionCard> self(this);
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine's frame. Captures would live in the temporary lambda object, gone after this
    // statement, while the coroutine may still be suspended. The controller is a raw pointer and
    // must outlive the attempt.
    async::fireAndForget(
        [](QPointer<CameraConnectionCard> card, TetherController* tether) -> QCoro::Task<> {
            // Connect was on for the name as typed: that name is taken first.
            if (const std::optional<QString> typed = tether->shootNameDraft()) co_await tether->setShootName(*typed);
            co_await tether->connect();
            // The card may have been destroyed during either wait above. Without a card or a
            // callback there is nobody to tell, and the connection itself goes on regardless.
            if (!card || !card->onConnected_) co_return;
            // The card and the status are tested again inside, because this may run much later,
            // from a signal. An attempt that ended in failure calls nothing.
            auto finish = [card, tether] {
                if (card && tether->status() == ConnectionStatus::connected && card->onConnected_) {
                    // Running a copy keeps the callback alive if it leads to the destruction of
                    // the card that owns the original, as dismissing the sheet may do.
                    auto onConnected = card->onConnected_;
                    onConnected();
                }
            };
            // The awaited call can return while the status is still connecting. If it has settled,
            // the result is handled now; otherwise the code below waits for the status to change.
            if (tether->status() != ConnectionStatus::connecting) {
                finish();
                co_return;
            }
            // The slot has to know its own connection to remove it, but the handle exists only
            // once connect has returned. Both sides therefore share a heap object that is filled
            // in afterwards. With card as the context, Qt drops the connection by itself if the
            // card is destroyed.
            auto waiting = std::make_shared<QMetaObject::Connection>();
            *waiting = QObject::connect(tether, &TetherController::statusChanged, card, [tether, waiting, finish] {
                if (tether->status() == ConnectionStatus::connecting) return;
                // Removed before the result is handled, so this attempt reports once at most and a
                // later reconnection does not trigger the callback again.
                QObject::disconnect(*waiting);
                finish();
            });
        }(self, &tether_),
        "connect");
}

// ---- StatusDot ----

StatusDot::StatusDot(QWidget* parent) : QWidget(parent), anim_(new QVariantAnimation(this)) {
    // 9 x 9 dot with room for its 6 px glow.
    setFixedSize(21, 21);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Forwards over 900 ms, then backwards over 900 ms, for ever.
    anim_->setDuration(1800);
    anim_->setStartValue(0.0);
    anim_->setKeyValueAt(0.5, 1.0);
    anim_->setEndValue(0.0);
    anim_->setLoopCount(-1);
    connect(anim_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

// Repeated calls with the same values return early, so frequent refreshes of the chip cost no
// repaint.
void StatusDot::setState(const QColor& color, bool pulse) {
    if (color == color_ && pulse == pulse_) return;
    color_ = color;
    pulse_ = pulse;
    _sync();
    update();
}

void StatusDot::_sync() {
    const bool running = anim_->state() == QAbstractAnimation::Running;
    // An animation already running is left alone, so a change of colour during a pulse does not
    // throw it back to its start.
    if (pulse_ && !running) {
        anim_->start();
    } else if (!pulse_ && running) {
        anim_->stop();
        anim_->setCurrentTime(0);  // value 0: fully opaque
    }
}

bool StatusDot::pulsing() const { return anim_->state() == QAbstractAnimation::Running; }

// Opacity runs from 1.0 at value 0 down to 0.35 at value 1; halfway, at 0.5, it is 1.0 - 0.325 =
// 0.675. A dot that does not pulse is fully opaque whatever value the animation holds.
double StatusDot::opacity() const {
    const double value = anim_->currentValue().isValid() ? anim_->currentValue().toDouble() : 0.0;
    return 1.0 - 0.65 * (pulsing() ? value : 0.0);
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity());
    const QPointF c = QRectF(rect()).center();
    QColor glow = color_;
    glow.setAlphaF(0.45);
    // The radius of 10.5 reaches the edge of the 21 px widget. The first stop at 0.4 lies 4.2 px
    // from the centre, just inside the dot's own 4.5, so the fade starts under the dot and leaves
    // no gap around it.
    QRadialGradient halo(c, 4.5 + 6);
    halo.setColorAt(0.4, glow);
    // The outer stop is the same colour with alpha 0, so the halo fades out without shifting in
    // hue.
    QColor clear = color_;
    clear.setAlpha(0);
    halo.setColorAt(1.0, clear);
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(c, 4.5 + 6, 4.5 + 6);
    // The solid dot comes last, to cover the middle of the halo.
    p.setBrush(color_);
    p.drawEllipse(c, 4.5, 4.5);
}

// ---- ConnectionChip ----

ConnectionChip::ConnectionChip(TetherController& tether, std::function<void()> onTap, QWidget* parent)
    : QPushButton(parent), tether_(tether), onTap_(std::move(onTap)), dot_(new StatusDot(this)),
      text_(new ElidedLabel(QString(), this)), battery_(new QWidget(this)), batteryLabel_(_plain(QString(), battery_)) {
    // batteryLabel_ gets battery_ as its parent in the initialiser list above. Members are
    // initialised in the order of their declaration, so battery_ must stay declared before it.
    setProperty("kind", "connectionChip");
    setMinimumHeight(40);
    setCursor(Qt::PointingHandCursor);
    text_->setObjectName(QStringLiteral("chipText"));
    batteryLabel_->setObjectName(QStringLiteral("chipBattery"));

    auto* batteryRow = new QHBoxLayout(battery_);
    batteryRow->setContentsMargins(4, 0, 0, 0);
    batteryRow->setSpacing(2);
    auto* batteryIcon = new MaterialIcon(QStringLiteral("battery_full"), 16, battery_);
    batteryIcon->setObjectName(QStringLiteral("chipIcon"));
    batteryRow->addWidget(batteryIcon);
    batteryRow->addWidget(batteryLabel_);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 10, 0);
    row->setSpacing(6);
    row->addWidget(dot_);
    auto* camera = new MaterialIcon(QStringLiteral("photo_camera"), 18, this);
    camera->setObjectName(QStringLiteral("chipIcon"));
    row->addWidget(camera);
    row->addWidget(text_, 1);
    row->addWidget(battery_);
    auto* expand = new MaterialIcon(QStringLiteral("expand_more"), 18, this);
    expand->setObjectName(QStringLiteral("chipIcon"));
    row->addWidget(expand);
    // As in the tile, this must come after the last child is made, or a later one would swallow
    // clicks meant for the chip.
    for (QWidget* w : findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);

    // A chip made without a callback opens the camera sheet itself. As in the tile, the callback
    // runs from a copy.
    connect(this, &QPushButton::clicked, this, [this] {
        if (auto tap = onTap_) {
            tap();
        } else {
            showCameraSheet(this, tether_);
        }
    });
    tether_.onChanges({&TetherController::statusChanged, &TetherController::propertiesChanged}, this,
                      &ConnectionChip::_refresh);
    _refresh();
}

// Its content is laid out by child widgets, not by the button's own text.
QSize ConnectionChip::sizeHint() const { return layout()->sizeHint().expandedTo(QSize(0, 40)); }
// The floor of 40 matches the minimum height set in the constructor; the width comes from the
// row's layout.
QSize ConnectionChip::minimumSizeHint() const { return layout()->minimumSize().expandedTo(QSize(0, 40)); }

void ConnectionChip::_refresh() {
    const AppLocalizations& s = currentStrings();
    switch (tether_.status()) {
    case ConnectionStatus::disconnected:
        dot_->setState(idleColor_, false);
        text_->setText(s.pick("No camera · click to connect", "Geen camera · klik om te verbinden"));
        break;
    case ConnectionStatus::connecting:
        dot_->setState(connectingColor_, true);
        text_->setText(s.pick("Connecting…", "Verbinden…"));
        break;
    case ConnectionStatus::connected:
        dot_->setState(connectedColor_, false);
        // The status may say connected with no camera details at hand, so a general word stands in
        // for the model.
        text_->setText(tether_.camera() ? tether_.camera()->model : QStringLiteral("Camera"));
        break;
    }
    setAccessibleName(text_->text());
    const auto& props = tether_.properties();
    // The first battery property counts. When the camera lists none, the icon and label are hidden
    // together, and the label is emptied so that no old charge remains in it.
    const auto battery = std::find_if(props.begin(), props.end(),
                                      [](const wire::CameraPropertyInfo& p) { return p.kind == wire::PropertyKind::battery; });
    setShown(battery_, battery != props.end());
    // The camera's own label, untranslated.
    batteryLabel_->setText(battery != props.end() ? battery->current.label : QString());
    // The size hint comes from the inner layout, so the parent's layout has to be told that a new
    // text or the battery part may have changed it.
    updateGeometry();
}

// ---- camera sheet ----

BottomSheet* showCameraSheet(QWidget* host, TetherController& tether) {
    // The card starts without a parent: the layout hands it to inner, and the scroll area then
    // takes inner over. Its callback is set further down, because it needs the sheet, which does
    // not exist yet.
    auto* card = new CameraConnectionCard(tether, {.showShootName = true, .withTitle = true});
    auto* inner = new QWidget;
    auto* innerLayout = new QVBoxLayout(inner);
    // The panel keeps 16 at the sides and the bottom; an on-screen keyboard adds its height.
    const int keyboard = int(QGuiApplication::inputMethod()->keyboardRectangle().height());
    innerLayout->setContentsMargins(0, 0, 0, keyboard);
    innerLayout->addWidget(card);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(inner);
    makeTransparent(scroll);
    // Content 300 high gives a minimum of 300, so nothing needs scrolling; content 700 high gives
    // 520, and the rest can be scrolled to. The card must already be in the layout here, or the
    // size hint would leave it out.
    scroll->setMinimumHeight(std::min(inner->sizeHint().height(), 520));
    BottomSheet* sheet = BottomSheet::open(host, scroll);
    // A dismissed sheet is gone: the success of a connection made from it
    // must then close nothing, least of all whatever is on top now.
    QPointer<BottomSheet> guard(sheet);
    card->setOnConnected([guard] {
        if (guard) guard->dismiss();
    });
    return sheet;
}
