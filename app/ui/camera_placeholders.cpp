/*
 * Builds the small widgets that show and steer a tethered camera: status, device choice, exposure
 * values, shutter, live view, shoot name and save options. They share no state but the
 * TetherController, which they read when filled and which must outlive them. Input goes to the
 * controller, and its changed signal brings the result back. Widgets whose set of children varies
 * are made again through live(), while the chip and the bar buttons only update themselves in
 * place. Calls that return a task are started with fireAndForget, so no handler waits for the
 * camera.
 */
#include "ui/camera_placeholders.h"

#include "l10n/app_localizations.h"
#include "state/async.h"
#include "ui/material.h"
#include "ui/typing.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace placeholder {

// Empty unless connected, so a grid built from it has no rows while connecting or disconnected.
// The battery is left out, and the rest keep the controller's order.
std::vector<wire::CameraPropertyInfo> exposureProperties(const TetherController& tether) {
    std::vector<wire::CameraPropertyInfo> out;
    if (tether.status() != ConnectionStatus::connected) return out;
    for (const auto& p : tether.properties())
        if (p.kind != wire::PropertyKind::battery) out.push_back(p);
    return out;
}

BarButton::BarButton(const QString& icon, const QString& label, int minHeight, QWidget* parent) : QToolButton(parent) {
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setAutoRaise(true);
    setMinimumHeight(minHeight);
    setMinimumWidth(72);
    setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 6, 4, 6);
    column->setSpacing(2);
    auto* glyph = new MaterialIcon(icon, 22, this);
    glyph->setObjectName(QStringLiteral("barIcon"));
    // The icon and the label lie on top of the button and would otherwise take the clicks meant
    // for it.
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* text = new QLabel(label, this);
    text->setObjectName(QStringLiteral("barLabel"));
    text->setAlignment(Qt::AlignCenter);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    // The button's own text is never set, as the label is a child widget, so assistive tools get
    // the name from here.
    setAccessibleName(label);
}

// A style sheet rule that depends on a property is not evaluated again when the property changes.
// Taking the style off and putting it on again makes the new value show.
void BarButton::setHighlighted(bool on) {
    setProperty("highlighted", on);
    style()->unpolish(this);
    style()->polish(this);
}

namespace {

// Rebuilds `body` from `fill` whenever the tether controller notifies.
QWidget* live(TetherController& tether, QWidget* parent, std::function<void(QWidget*, QLayout*)> fill) {
    auto* host = new QWidget(parent);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    auto rebuild = [host, column, fill] {
        // takeAt hands over the layout item but not its widget, so each is disposed of by itself.
        // The widget goes through deleteLater, which leaves it alive until control is back in the
        // event loop.
        while (auto* item = column->takeAt(0)) {
            if (auto* w = item->widget()) w->deleteLater();
            delete item;
        }
        auto* body = new QWidget(host);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        fill(body, layout);
        column->addWidget(body);
    };
    // Made again after the notification, never inside it: a notification
    // can come while the window is closing.
    auto pending = std::make_shared<bool>(false);
    // Several notifications in a row make one rebuild: with three before the event loop runs, the
    // first sets the flag and posts, and the other two return. With host as the context, both the
    // connection and a post still queued end when host is destroyed.
    QObject::connect(&tether, &TetherController::changed, host, [host, rebuild, pending] {
        if (*pending) return;
        *pending = true;
        // The flag is cleared before the rebuild, so a change notified while the body is being
        // filled posts another one and is not lost.
        QMetaObject::invokeMethod(host, [rebuild, pending] {
            *pending = false;
            rebuild();
        }, Qt::QueuedConnection);
    });
    // The first fill runs directly, so the caller gets a host that already has its content.
    rebuild();
    return host;
}

// The maker and model joined by a space, or "Camera" when connected with no camera details to
// show. The disconnected case leaves the switch and shares the return at the end.
QString statusText(const TetherController& tether) {
    const auto& s = currentStrings();
    switch (tether.status()) {
    case ConnectionStatus::connected:
        return tether.camera() ? tether.camera()->manufacturer + QLatin1Char(' ') + tether.camera()->model
                               : QStringLiteral("Camera");
    case ConnectionStatus::connecting: return s.pick("Connecting…", "Verbinden…");
    case ConnectionStatus::disconnected: break;
    }
    return s.pick("Not connected", "Niet verbonden");
}

}  // namespace

// The chip is kept and only its text and highlight change, so it stays the same object for its
// whole life. onTap is called without a check and must hold a function.
QWidget* connectionChip(TetherController& tether, std::function<void()> onTap, QWidget* parent) {
    auto* chip = new Chip(statusText(tether), QStringLiteral("photo_camera"), parent);
    chip->setObjectName(QStringLiteral("connectionChip"));
    chip->setFocusPolicy(Qt::NoFocus);
    QObject::connect(&tether, &TetherController::changed, chip, [chip, &tether] {
        chip->setText(statusText(tether));
        chip->setHighlighted(tether.status() == ConnectionStatus::connected);
    });
    QObject::connect(chip, &QPushButton::clicked, chip, [onTap] { onTap(); });
    return chip;
}

// Has two forms: the camera's name with a disconnect button when connected, and the device list
// with a connect button otherwise, which includes the time spent connecting.
QWidget* connectionCard(TetherController& tether, QWidget* parent) {
    return live(tether, parent, [&tether](QWidget* body, QLayout* layout) {
        const auto& s = currentStrings();
        if (tether.status() == ConnectionStatus::connected) {
            auto* name = new QLabel(statusText(tether), body);
            // The name comes from the device; as plain text, markup in it is shown and not
            // interpreted.
            name->setTextFormat(Qt::PlainText);
            layout->addWidget(name);
            auto* off = new QPushButton(s.pick("Disconnect", "Verbreken"), body);
            off->setObjectName(QStringLiteral("disconnectButton"));
            QObject::connect(off, &QPushButton::clicked, body,
                             [&tether] { async::fireAndForget(tether.disconnect(), "disconnect"); });
            layout->addWidget(off);
            return;
        }
        auto* list = new QComboBox(body);
        list->setObjectName(QStringLiteral("cameraList"));
        for (const auto& d : tether.devices()) list->addItem(cameraTerm(currentStrings(), d.name), d.id);
        // findData gives -1 for a selected device that is no longer listed, which leaves the box
        // without a choice.
        if (tether.selectedDeviceId()) list->setCurrentIndex(list->findData(*tether.selectedDeviceId()));
        // activated comes only from the user's own choice, so setting the index while filling does
        // not select the device again. The id is read from the item's data, as the shown name may
        // be translated.
        QObject::connect(list, &QComboBox::activated, body, [&tether, list](int i) {
            tether.selectDevice(list->itemData(i).toString());
        });
        layout->addWidget(list);
        auto* on = new QPushButton(s.pick("Connect", "Verbinden"), body);
        on->setObjectName(QStringLiteral("connectButton"));
        // Off while an attempt is under way, so a second one cannot be started from here, and off
        // until a device is selected.
        on->setEnabled(tether.status() == ConnectionStatus::disconnected && tether.selectedDeviceId().has_value());
        QObject::connect(on, &QPushButton::clicked, body,
                         [&tether] { async::fireAndForget(tether.connect(), "connect"); });
        layout->addWidget(on);
    });
}

QWidget* rescanButton(TetherController& tether, QWidget* parent) {
    auto* b = new QPushButton(QStringLiteral("refresh"), parent);
    b->setObjectName(QStringLiteral("rescanButton"));
    b->setFont(QFont(iconFontFamily(), 18));
    b->setFlat(true);
    QObject::connect(b, &QPushButton::clicked, b,
                     [&tether] { async::fireAndForget(tether.refreshDevices(), "refresh devices"); });
    return b;
}

QWidget* propertyGrid(TetherController& tether, QWidget* parent) {
    return live(tether, parent, [&tether](QWidget* body, QLayout* layout) {
        for (const auto& p : exposureProperties(tether)) {
            auto* row = new QWidget(body);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* name = new QLabel(p.name, row);
            name->setTextFormat(Qt::PlainText);
            line->addWidget(name, 1);
            auto* values = new QComboBox(row);
            // Takes what follows the first dot, so a text like "kind.iso" would give the object
            // name "property_iso".
            values->setObjectName(QStringLiteral("property_") + wire::toString(p.kind).section(QLatin1Char('.'), 1));
            if (p.options)
                for (const auto& o : *p.options) values->addItem(o.label, QVariant::fromValue<qint64>(o.value));
            // With no options, or a current value that is not among them, the index is -1 and the
            // box shows no choice.
            values->setCurrentIndex(values->findData(QVariant::fromValue<qint64>(p.current.value)));
            values->setEnabled(p.writable);
            // Copied because p refers into a list that ends with the loop, while the handler runs
            // long after.
            auto kind = p.kind;
            QObject::connect(values, &QComboBox::activated, row, [&tether, values, kind](int i) {
                async::fireAndForget(tether.setProperty(kind, values->itemData(i).toLongLong()), "set property");
            });
            line->addWidget(values, 1);
            layout->addWidget(row);
        }
    });
}

QWidget* propertyStrip(TetherController& tether, QWidget* parent) { return propertyGrid(tether, parent); }

QWidget* shutterButton(TetherController& tether, int size, QWidget* parent) {
    auto* b = new QPushButton(QStringLiteral("camera"), parent);
    b->setObjectName(QStringLiteral("shutterButton"));
    b->setFont(QFont(iconFontFamily(), size / 2));
    b->setFixedSize(size, size);
    b->setFocusPolicy(Qt::NoFocus);
    // Half the side as the radius makes the square a circle: a size of 72 gives a radius of 36.
    b->setStyleSheet(QStringLiteral("border-radius: %1px;").arg(size / 2));
    auto refresh = [b, &tether] { b->setEnabled(tether.status() == ConnectionStatus::connected); };
    QObject::connect(&tether, &TetherController::changed, b, refresh);
    QObject::connect(b, &QPushButton::clicked, b, [&tether] { async::fireAndForget(tether.capture(), "capture"); });
    // The signal only tells of later changes, so the state at creation is set by hand.
    refresh();
    return b;
}

QWidget* liveViewBarButton(TetherController& tether, int minHeight, QWidget* parent) {
    auto* b = new BarButton(QStringLiteral("videocam"), currentStrings().pick("Live view", "Liveweergave"), minHeight,
                            parent);
    b->setObjectName(QStringLiteral("liveViewBarButton"));
    auto refresh = [b, &tether] {
        // While live view runs the button stays enabled whatever the connection says, so it can
        // still be turned off. Turning it on needs a connected camera that supports it.
        b->setEnabled(tether.liveView() || (tether.status() == ConnectionStatus::connected && tether.camera() &&
                                            tether.camera()->supports_live_view));
        b->setHighlighted(tether.liveView());
    };
    QObject::connect(&tether, &TetherController::changed, b, refresh);
    QObject::connect(b, &QToolButton::clicked, b,
                     [&tether] { async::fireAndForget(tether.toggleLiveView(), "live view"); });
    refresh();
    return b;
}

QWidget* shootNameField(TetherController& tether, QWidget* parent) {
    auto* field = new QLineEdit(tether.shootName());
    field->setObjectName(QStringLiteral("shootNameField"));
    field->setPlaceholderText(currentStrings().pick("Shoot name", "Naam van de shoot"));
    // editingFinished comes on Return and again when the field loses focus. Comparing with the
    // controller's name keeps an unchanged text from being sent.
    QObject::connect(field, &QLineEdit::editingFinished, field, [field, &tether] {
        if (field->text() != tether.shootName()) async::fireAndForget(tether.setShootName(field->text()), "shoot");
    });
    return new TypingShortcuts(field, parent);
}

// The folder and the format are read on each rebuild, so a change in either shows after the next
// notification. showFolder is fixed when the widget is made.
QWidget* localSaveOptions(TetherController& tether, bool showFolder, QWidget* parent) {
    return live(tether, parent, [&tether, showFolder](QWidget* body, QLayout* layout) {
        if (showFolder) {
            auto* folder = new QLabel(tether.outputDir(), body);
            folder->setTextFormat(Qt::PlainText);
            layout->addWidget(folder);
        }
        auto* format = new QLabel(photoFormatLabel(currentStrings(), tether.localFormat()), body);
        format->setTextFormat(Qt::PlainText);
        layout->addWidget(format);
    });
}

// The card is a live one, so an open sheet follows the connection and switches between its two
// forms by itself.
void showCameraSheet(QWidget* context, TetherController& tether) {
    BottomSheet::open(context, connectionCard(tether, nullptr));
}

void showExposureSheet(QWidget* context, TetherController& tether) {
    BottomSheet::open(context, propertyGrid(tether, nullptr));
}

}  // namespace placeholder

namespace placeholder {
QString displayPath(const QString& path) {
    QString home = qEnvironmentVariable("HOME");
    // Every path starts with an empty string, so an empty HOME is ruled out first. With HOME as
    // /home/ann, /home/ann/Pictures becomes ~/Pictures.
    if (!home.isEmpty() && path.startsWith(home)) return QStringLiteral("~") + path.mid(home.size());
    return path;
}
}  // namespace placeholder
