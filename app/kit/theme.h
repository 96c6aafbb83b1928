// The light and the dark theme: one palette and one style sheet for the whole
// app, built from two fixed colour schemes.
#pragma once

#include "base/brightness.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QWidget;

struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, error, onError;
    QColor surface, onSurface;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor onSurfaceVariant, outline, outlineVariant, shadow, scrim;
    QColor inverseSurface, onInverseSurface, inversePrimary;
};

struct Theme {
    Brightness brightness = Brightness::light;
    ColorScheme colors;
    QColor pageBackground;
    QColor snackBarBackground;
    QFont font;
    QPalette palette;
    QString styleSheet;
};

const ColorScheme& colorScheme(Brightness brightness);
// The scheme of the theme in force, told by the window colour of the
// application's palette.
const ColorScheme& currentColorScheme();
Theme buildTheme(Brightness brightness);
// Applies a theme to the running application (palette, style sheet, font).
void applyTheme(const Theme& theme);

// The colours of the theme shown in the widget (by its page's brightness).
const ColorScheme& shownColors(const QWidget* widget);

// `from` moved towards `to` by t (0..1), alpha included.
QColor blended(const QColor& from, const QColor& to, double t);
