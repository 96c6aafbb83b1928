// The displays as the toolkit lists them, and the keys they are known by:
// the main process keeps the chosen displays by key, and a preview window
// finds its screen by the key it was started with.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

class QScreen;

// One display as the platform lists it.
struct ScreenListing {
    QString id;
    std::optional<QString> name;
    QSizeF size;  // logical pixels
    std::optional<QPointF> position;
    std::optional<double> scale;  // device pixels per logical pixel
};

struct DisplayList {
    ScreenListing primary;
    std::vector<ScreenListing> all;
};

// The toolkit's screens. Their identifier is the output name, made unique by
// "#2", "#3", … for a name that an earlier screen already has (separate X
// screens of one server all call their output "screen"); their name is the
// monitor's model. Throws std::runtime_error when there is no screen.
DisplayList systemDisplays();
// The toolkit's screen whose key (previewDisplayKey) is `key`, or none.
QScreen* screenWithKey(const QString& key);
// The key of one of the toolkit's screens; empty for a screen it no longer lists.
QString keyOfScreen(const QScreen* screen);

// "{id}|{name}|{x},{y}", the position rounded half away from zero.
QString previewDisplayKey(const ScreenListing& screen);
// "{name}  ·  {width}×{height}" in device pixels; an empty or blank name
// becomes "Display {index + 1}" in the language of the global strings.
QString previewDisplayLabel(const ScreenListing& screen, int index);
