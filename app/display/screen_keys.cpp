/*
 * Lists the toolkit's screens as plain records and derives from them the text key and the label of
 * a display. Nothing is cached: a lookup by key or by screen lists the screens again and builds
 * keys with the same function, so both directions agree as long as the screens' names, models,
 * order and positions stay the same.
 */
#include "display/screen_keys.h"

#include "l10n/app_localizations.h"

#include <QGuiApplication>
#include <QMap>
#include <QScreen>

#include <cmath>
#include <stdexcept>

namespace {

QString displayName(const QScreen* screen) {
    return screen->model().trimmed();
}

std::vector<QScreen*> screensInOrder() {
    const auto screens = QGuiApplication::screens();
    return {screens.begin(), screens.end()};
}

// The listings of the toolkit's screens, in its order, with the screens.
std::vector<std::pair<QScreen*, ScreenListing>> listScreens() {
    std::vector<std::pair<QScreen*, ScreenListing>> list;
    QMap<QString, int> seen;
    for (QScreen* s : screensInOrder()) {
        // Screens that share a name are told apart by their place in the list alone, so another
        // order gives them other ids.
        const int n = ++seen[s->name()];
        ScreenListing l;
        l.id = n == 1 ? s->name() : s->name() + QStringLiteral("#") + QString::number(n);
        if (QString name = displayName(s); !name.isEmpty()) l.name = name;
        l.size = s->size();
        l.position = QPointF(s->geometry().topLeft());
        l.scale = s->devicePixelRatio();
        list.emplace_back(s, std::move(l));
    }
    return list;
}

}  // namespace

DisplayList systemDisplays() {
    auto list = listScreens();
    if (list.empty()) throw std::runtime_error("the window system lists no screen");
    DisplayList displays;
    QScreen* primary = QGuiApplication::primaryScreen();
    // Stands when the toolkit's primary screen is null or not in the list.
    displays.primary = list.front().second;
    for (auto& [screen, listing] : list) {
        if (screen == primary) displays.primary = listing;
        displays.all.push_back(listing);
    }
    return displays;
}

QScreen* screenWithKey(const QString& key) {
    for (auto& [screen, listing] : listScreens())
        if (previewDisplayKey(listing) == key) return screen;
    return nullptr;
}

QString keyOfScreen(const QScreen* screen) {
    for (auto& [s, listing] : listScreens())
        if (s == screen) return previewDisplayKey(listing);
    return {};
}

// An absent position counts as 0,0 and an absent name as empty: id DP-1 without a name at 1920,0
// gives "DP-1||1920,0".
QString previewDisplayKey(const ScreenListing& s) {
    const QPointF at = s.position.value_or(QPointF());
    return s.id + QStringLiteral("|") + s.name.value_or(QString()) + QStringLiteral("|") +
           QString::number(std::lround(at.x())) + QStringLiteral(",") + QString::number(std::lround(at.y()));
}

QString previewDisplayLabel(const ScreenListing& s, int index) {
    const double scale = s.scale.value_or(1.0);
    QString name = s.name.value_or(QString()).trimmed();
    if (name.isEmpty())
        name = currentStrings().pick(QStringLiteral("Display "), QStringLiteral("Scherm ")) + QString::number(index + 1);
    // Rounded after scaling: 1280 by 720 at scale 1.5 reads 1920×1080.
    return name + QStringLiteral("  ·  ") + QString::number(std::lround(s.size.width() * scale)) +
           QStringLiteral("×") + QString::number(std::lround(s.size.height() * scale));
}
