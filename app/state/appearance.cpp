#include "state/appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QtConcurrent/QtConcurrentRun>

namespace {
const QString _appearanceKey = QStringLiteral("appearance");

// The portal wraps the value in one or two variants depending on its version.
QVariant _unwrap(QVariant v) {
    while (v.canConvert<QDBusVariant>() && v.typeId() == qMetaTypeId<QDBusVariant>())
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

// Runs on a worker thread.
Brightness _askPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return Brightness::light;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return Brightness::light;
    // 1 means the user prefers dark; 0 (no preference) and 2 (light) are light.
    return _unwrap(reply.arguments().first()).toUInt() == 1 ? Brightness::dark : Brightness::light;
}
}  // namespace

QString themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::system: return QStringLiteral("system");
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    }
    return {};
}

QFuture<Brightness> readSystemBrightness() { return QtConcurrent::run(_askPortal); }

AppearanceController::AppearanceController(PreferenceStore& preferences, QFuture<Brightness> desktop, QObject* parent)
    : QObject(parent), preferences_(preferences), desktop_(std::move(desktop)) {}

QCoro::Task<> AppearanceController::init() {
    mode_ = preferences_
                .choice(_appearanceKey,
                        [](const QString& name) -> std::optional<ThemeMode> {
                            for (ThemeMode m : {ThemeMode::system, ThemeMode::light, ThemeMode::dark})
                                if (name == themeModeName(m)) return m;
                            return std::nullopt;
                        })
                .value_or(ThemeMode::system);
    // An answer already in is shown from the first frame on, without a
    // notification; a later one notifies when it changes what is shown.
    if (desktop_.isFinished()) {
        if (desktop_.resultCount() > 0) desktopBrightness_ = desktop_.result();
    } else {
        // Through a watcher the controller owns: a continuation bound to the
        // controller could post its call to one being destroyed meanwhile
        // (a quit while the portal has not answered).
        connect(&desktopAnswer_, &QFutureWatcherBase::finished, this, [this] {
            if (desktopAnswer_.future().resultCount() > 0) takeDesktopAnswer(desktopAnswer_.result());
        });
        desktopAnswer_.setFuture(desktop_);
    }
    co_return;
}

void AppearanceController::takeDesktopAnswer(Brightness brightness) {
    if (brightness == desktopBrightness_) return;
    desktopBrightness_ = brightness;
    if (mode_ == ThemeMode::system) emit changed();
}

QCoro::Task<> AppearanceController::setMode(ThemeMode mode) {
    mode_ = mode;
    if (mode == ThemeMode::system) preferences_.remove(_appearanceKey);
    else preferences_.setValue(_appearanceKey, themeModeName(mode));
    emit changed();
    co_return;
}

Brightness AppearanceController::brightness() const {
    switch (mode_) {
    case ThemeMode::light: return Brightness::light;
    case ThemeMode::dark: return Brightness::dark;
    case ThemeMode::system: break;
    }
    return desktopBrightness_;
}
