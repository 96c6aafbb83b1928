/*
 * Turns a brightness into the app's colours, palette, style sheet and font, and puts them in
 * force. buildTheme() copies one of two fixed schemes into a Theme, fills the palette from it and
 * has the colour names in the style sheet replaced; applyTheme() then hands the result to
 * QApplication. The theme in force is not stored here: currentColorScheme() and shownColors() read
 * it back from the lightness of a palette's window colour, so that colour has to stay clearly
 * light or clearly dark in step with its scheme. The two schemes are shared static objects, handed
 * out by const reference.
 */
#include "kit/theme.h"

#include "kit/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyleFactory>
#include <QWidget>

namespace {

// Takes 0xAARRGGBB. fromRgba() keeps the top byte as alpha, where QColor's own QRgb constructor
// would ignore it, so each constant must spell out FF to be opaque: 0xFF4B49AC is red 75, green
// 73, blue 172, alpha 255, while 0x004B49AC would be invisible.
QColor _argb(quint32 v) { return QColor::fromRgba(v); }

// Sets every field of ColorScheme, as _dark() does. A field added to the struct needs a value in
// both: one left out stays an invalid QColor, which raises no error and comes out of _css() as
// black.
ColorScheme _light() {
    ColorScheme c;
    c.primary = _argb(0xFF4B49AC);
    c.onPrimary = Qt::white;
    c.primaryContainer = _argb(0xFFE6E6F7);
    c.onPrimaryContainer = _argb(0xFF2B2A72);
    c.secondary = _argb(0xFF3F3E96);
    c.onSecondary = Qt::white;
    c.secondaryContainer = _argb(0xFFECECFA);
    c.onSecondaryContainer = _argb(0xFF3F3E96);
    c.tertiary = _argb(0xFF248AFD);
    c.onTertiary = Qt::white;
    c.error = _argb(0xFFE03131);
    c.onError = Qt::white;
    c.surface = Qt::white;
    c.onSurface = _argb(0xFF1A1D27);
    c.surfaceContainerLowest = Qt::white;
    // From here to surfaceContainerHighest each step is a little darker than the one before,
    // starting from a white surface; hover and selection backgrounds in the style sheet rely on
    // these steps being distinct.
    c.surfaceContainerLow = _argb(0xFFF7F8FA);
    c.surfaceContainer = _argb(0xFFF0F2F5);
    c.surfaceContainerHigh = _argb(0xFFEAECF1);
    c.surfaceContainerHighest = _argb(0xFFE2E5EB);
    c.onSurfaceVariant = _argb(0xFF6B7280);
    c.outline = _argb(0xFFB0B7C3);
    c.outlineVariant = _argb(0xFFDDE1E9);
    c.shadow = c.scrim = Qt::black;
    c.inverseSurface = _argb(0xFF1A1D27);
    c.onInverseSurface = Qt::white;
    c.inversePrimary = _argb(0xFFBDBCF2);
    return c;
}

// Has the same fields as _light(), but the relations between them differ, so a value can't be
// carried over by itself: the two colours of a pair such as surface and onSurface have to be
// changed together to keep text readable.
ColorScheme _dark() {
    ColorScheme c;
    c.primary = _argb(0xFF7D7BEA);
    c.onPrimary = Qt::white;
    c.primaryContainer = _argb(0xFF2E2D6B);
    c.onPrimaryContainer = _argb(0xFFDDDCFF);
    c.secondary = _argb(0xFFA9A8F5);
    // The secondary colour is a pale tone here, so what is drawn on it is dark; in the light
    // scheme it is a deep tone with white on it. The same goes for tertiary below, but there white
    // is used in the light scheme too.
    c.onSecondary = _argb(0xFF1A1D27);
    c.secondaryContainer = _argb(0xFF2B2B55);
    c.onSecondaryContainer = _argb(0xFFDDDCFF);
    c.tertiary = _argb(0xFF98BDFF);
    c.onTertiary = _argb(0xFF1A1D27);
    c.error = _argb(0xFFFF6B6B);
    c.onError = Qt::white;
    c.surface = _argb(0xFF1A1D27);
    c.onSurface = _argb(0xFFE8EAF0);
    // The steps run the other way from the light scheme: they get lighter from lowest to highest,
    // and the surface itself (1A1D27) lies between surfaceContainerLow (161922) and
    // surfaceContainer (1F2230) instead of at the end.
    c.surfaceContainerLowest = _argb(0xFF0F1117);
    c.surfaceContainerLow = _argb(0xFF161922);
    c.surfaceContainer = _argb(0xFF1F2230);
    c.surfaceContainerHigh = _argb(0xFF262A39);
    c.surfaceContainerHighest = _argb(0xFF2E3244);
    c.onSurfaceVariant = _argb(0xFF9AA1B0);
    c.outline = _argb(0xFF4A5063);
    c.outlineVariant = _argb(0xFF2C3040);
    c.shadow = c.scrim = Qt::black;
    c.inverseSurface = _argb(0xFFE8EAF0);
    c.onInverseSurface = _argb(0xFF1A1D27);
    c.inversePrimary = _argb(0xFF4B49AC);
    return c;
}

// Writes a colour the way Qt style sheets read it: #rrggbb when opaque, otherwise #aarrggbb with
// the alpha first, unlike the web's order. Without the second form a translucent colour would
// silently turn opaque.
QString _css(const QColor& c) { return c.name(c.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb); }

// Fills the template by plain text replacement. It reads colors, pageBackground and
// snackBarBackground from the theme, so these must be set before the call; the palette and the
// font are not used.
QString _styleSheet(const Theme& t) {
    const ColorScheme& c = t.colors;
    // Each %name must have an entry in `roles` below, or it stays in the text as it is and its
    // rule is not valid. Colours written out, such as #57B657 or white, are the same in both
    // themes. Selectors like [kind="filled"] match Qt properties, and a widget whose property
    // changes after it was polished must be polished again to show it. Among rules of equal weight
    // the later one wins, so order matters: OptionButton's :focus border comes after its :hover
    // border and holds while both apply. Frame shapes 4 and 5 are QFrame's HLine and VLine.
    QString s = QStringLiteral(R"(
QWidget { color: %onSurface; }
QMainWindow, QDialog, QWidget#page { background: %page; }
QFrame#card { background: %surface; border: 1px solid %outlineVariant; border-radius: 12px; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { color: %outlineVariant; }
QLabel#title { font-size: 20px; font-weight: 700; }
QLabel#sectionTitle { font-weight: 700; }
QLabel#secondary { color: %onSurfaceVariant; }
QLabel[textStyle="titleLarge"] { font-size: 22px; font-weight: 700; }
QLabel[textStyle="appBarTitle"] { font-size: 20px; font-weight: 700; }
QWidget#bottomPanel { background: %surface; }
QLabel[textStyle="titleSmall"] { font-size: 14px; font-weight: 700; }
QLabel[textStyle="small"] { font-size: 12px; }
QPushButton { border-radius: 8px; padding: 7px 16px; font-weight: 700; letter-spacing: 0.1px;
              border: 1px solid %outline; background: transparent; color: %primary; }
QPushButton:hover { background: %primaryContainer; }
QPushButton:disabled { color: %outline; border-color: %outlineVariant; }
QPushButton[kind="filled"] { background: %primary; color: %onPrimary; border: none; }
QPushButton[kind="filled"]:hover { background: %secondary; }
QPushButton[kind="filled"]:disabled { background: %surfaceContainerHigh; color: %outline; }
QPushButton[kind="text"] { border: none; }
QPushButton[segment="true"] { border-radius: 0; font-size: 13px; }
QPushButton[segment="true"]:checked { background: %primary; color: %onPrimary; border-color: %primary; }
QLineEdit, QPlainTextEdit, QSpinBox, QComboBox {
    border: 1px solid %outline; border-radius: 8px; padding: 6px 8px; background: %surface;
    selection-background-color: %primary; selection-color: %onPrimary; }
QLineEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QComboBox:focus { border: 1.5px solid %primary; }
QMenu { background: %surface; border: 1px solid %outlineVariant; border-radius: 8px; padding: 4px; }
QMenu::item { padding: 6px 18px; border-radius: 6px; }
QMenu::item:selected { background: %primaryContainer; }
QToolTip { color: white; background: %snack; border: none; border-radius: 6px; padding: 4px 8px; font-size: 12px; }
QProgressBar { border: none; background: %surfaceContainerHigh; border-radius: 2px; max-height: 4px; }
QProgressBar::chunk { background: %primary; border-radius: 2px; }
QCheckBox { spacing: 10px; }
QCheckBox::indicator { width: 14px; height: 14px; border-radius: 3px; border: 2px solid %onSurfaceVariant;
    background: transparent; }
QCheckBox::indicator:checked { border-color: %primary; background: %primary; image: url(:/assets/icon/check.png); }
QRadioButton { spacing: 10px; }
QRadioButton::indicator { width: 14px; height: 14px; border-radius: 9px; border: 2px solid %onSurfaceVariant;
    background: transparent; }
QRadioButton::indicator:checked { border-color: %primary; background: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5,
    fx: 0.5, fy: 0.5, stop: 0 %primary, stop: 0.55 %primary, stop: 0.62 transparent, stop: 1 transparent); }
QScrollArea { border: none; background: transparent; }
QPushButton[kind="chip"], QPushButton[kind="choiceChip"] { border-radius: 8px; padding: 5px 12px;
    border: 1px solid %outlineVariant; color: %onSurface; font-weight: 700; }
QPushButton[kind="chip"][highlighted="true"] { color: %primary; border-color: %primary; }
QPushButton[kind="chip"][withIcon="true"] { padding-left: 30px; }
QPushButton[kind="chip"][highlighted="true"] QLabel#chipGlyph { color: %primary; }
QPushButton[kind="choiceChip"]:checked { background: %secondaryContainer; color: %onSecondaryContainer;
    border-color: %secondaryContainer; }
QFrame#banner { background: %primaryContainer; border-bottom: 1px solid %outlineVariant; }
QFrame#snackBar { background: %snack; border-radius: 10px; }
QLabel#snackBarText { color: white; font-weight: 700; }
QToolButton#snackBarClose { color: white; border: none; background: transparent; }
QFrame#bottomSheet { background: %surface; border-top-left-radius: 20px; border-top-right-radius: 20px; }
QFrame#dragHandle { background: %outline; border-radius: 2px; }
QListWidget, QTreeWidget { border: none; background: transparent; }
QListWidget::item { border-radius: 8px; padding: 6px; }
QListWidget::item:selected { background: %primaryContainer; color: %onPrimaryContainer; }
/* Camera controls and saving options. */
QLabel#sheetTitle { font-size: 17px; font-weight: 700; }
QLabel#secondary, QLabel#note, QLabel#tileSubtitle { color: %onSurfaceVariant; }
QLabel#note { font-size: 12px; }
QLabel#tileSubtitle { font-size: 12px; }
QLabel#warningText, QLabel#warningIcon { color: %error; }
QLabel#connectedCheck { color: #57B657; }
QLabel#cameraLine { font-size: 12px; color: %onSurfaceVariant; }
QLabel#fieldLabel { font-size: 12px; font-weight: 700; color: %onSurfaceVariant; }
QLabel#fieldMessage { font-size: 12px; color: %onSurfaceVariant; }
QLabel#fieldMessage[error="true"] { color: %error; }
QLabel#rowIcon { color: %onSurfaceVariant; }
QLabel#switchLabel { font-weight: 700; }
QPushButton[kind="filled"] > QLabel { color: %onPrimary; }
QPushButton[kind="filled"] > QLabel:disabled { color: %outline; }
QPushButton[kind="filled"] ProgressRing#buttonRing { qproperty-color: %outline; }
QPushButton[kind="outlined"] > QLabel { color: %primary; }
QLabel#buttonText { font-weight: 700; }
DeviceTile[kind="deviceTile"] { background: %surfaceContainerLow; border: 1px solid %outlineVariant;
    border-radius: 10px; padding: 0; text-align: left; }
DeviceTile[kind="deviceTile"]:hover { background: %surfaceContainer; }
DeviceTile[kind="deviceTile"][selected="true"] { background: %primaryContainer; border: 1px solid %primary; }
DeviceTile[kind="deviceTile"] QFrame#deviceIconBox { background: %surfaceContainerHighest; border-radius: 8px; }
DeviceTile[kind="deviceTile"][selected="true"] QFrame#deviceIconBox { background: %primary; }
DeviceTile[kind="deviceTile"] QLabel#deviceIcon { color: %onSurfaceVariant; }
DeviceTile[kind="deviceTile"][selected="true"] QLabel#deviceIcon { color: %onPrimary; }
DeviceTile[kind="deviceTile"] QLabel#tileCheck { color: %primary; }
DeviceTile[kind="deviceTile"] QLabel#tileTitle { font-weight: 700; }
DeviceTile[kind="deviceTile"] QLabel#tileTitle:disabled { color: %onSurfaceVariant; }
RescanButton[kind="iconButton"] { border: none; border-radius: 16px; padding: 0; }
RescanButton[kind="iconButton"] QLabel#rescanIcon { color: %onSurfaceVariant; }
RescanButton[kind="iconButton"] QLabel#rescanIcon:disabled { color: %outline; }
ConnectionChip[kind="connectionChip"] { border: 1px solid %outline; border-radius: 20px; padding: 0; background: %surface; }
ConnectionChip[kind="connectionChip"]:hover { background: %surfaceContainerLow; }
ConnectionChip[kind="connectionChip"] QLabel#chipText { font-weight: 700; }
ConnectionChip[kind="connectionChip"] QLabel#chipIcon { color: %onSurfaceVariant; }
ConnectionChip[kind="connectionChip"] QLabel#chipBattery { font-size: 12px; font-weight: 700; }
ConnectionChip { qproperty-idleColor: %outline; qproperty-connectingColor: #FFC100;
    qproperty-connectedColor: #57B657; }
PropertyTile[kind="propertyTile"] { background: %surfaceContainerLow; border: 1px solid %outlineVariant;
    border-radius: 10px; padding: 0; text-align: left; }
PropertyTile[kind="propertyTile"][tappable="true"]:hover { border-color: %primary; }
PropertyTile[kind="propertyTile"]:focus { border: 2px solid %primary; }
PropertyTile[kind="propertyTile"] QLabel#tileLabel { font-size: 11px; font-weight: 700; color: %onSurfaceVariant; }
PropertyTile[kind="propertyTile"] QLabel#unfoldIcon { color: %primary; }
PropertyTile[kind="propertyTile"] QLabel#tileValue { font-size: 17px; font-weight: 700; color: %onSurface; }
OptionButton[kind="option"] { background: %surfaceContainerLow; border: 1px solid %outlineVariant;
    border-radius: 10px; color: %onSurface; padding: 6px 14px; }
OptionButton[kind="option"]:hover { border-color: %primary; }
OptionButton[kind="option"][selected="true"] { background: %primary; color: %onPrimary; border-color: %primary; }
OptionButton[kind="option"]:focus { border: 2px solid %onSurface; }
BarButton[kind="barButton"] { border: none; border-radius: 12px; padding: 0; background: transparent; }
BarButton[kind="barButton"]:hover { background: %surfaceContainer; }
BarButton[kind="barButton"] QLabel#barIcon, BarButton[kind="barButton"] QLabel#barLabel { color: %onSurface; }
BarButton[kind="barButton"] QLabel#barLabel { font-size: 12px; font-weight: 700; }
BarButton[kind="barButton"][active="true"] QLabel#barIcon, BarButton[kind="barButton"][active="true"] QLabel#barLabel { color: %primary; }
BarButton[kind="barButton"] QLabel#barIcon:disabled, BarButton[kind="barButton"] QLabel#barLabel:disabled { color: %disabledText; }
ShutterButton { qproperty-primary: %primary; qproperty-onPrimary: %onPrimary; qproperty-idleRing: %outlineVariant;
    qproperty-idleDisc: %surfaceContainerHighest; qproperty-idleIcon: %onSurfaceVariant; }
ToggleSwitch { qproperty-onTrack: %primary; qproperty-offTrack: %surfaceContainerHighest;
    qproperty-thumb: %onPrimary; qproperty-offThumb: %outline; }
QWidget#propertyStripRow { background: transparent; }
#controlPanel { background: %surface; }
QFrame[kind="card"] { background: %surface; border: 1px solid %outlineVariant; border-radius: 12px; }
QFrame[kind="card"] QFrame#divider { border: none; background: %outlineVariant; max-height: 1px; margin-left: 60px; }
QPushButton#menuTile { border: none; border-radius: 0; background: transparent; padding: 0; }
QPushButton#menuTile:hover { background: %surfaceContainerLow; }
QPushButton#menuTile QLabel#tileTitle { font-weight: 700; }
QLabel#tileIconBox { background: %primaryContainer; border-radius: 10px; }
QLabel#tileIconBox QLabel#tileIcon { color: %onPrimaryContainer; }
QLabel[tone="primary"] { color: %primary; }
QLabel[tone="secondary"] { color: %onSurfaceVariant; }
QLabel[tone="error"] { color: %error; }
QFrame#tabSwitcher { background: %surfaceContainer; border-radius: 12px; }
PanelTabButton { background: transparent; border: none; border-radius: 9px; padding: 0; }
PanelTabButton:hover { background: transparent; }
PanelTabButton[selected="true"], PanelTabButton[selected="true"]:hover { background: %surface; }
PanelTabButton QLabel#tabIcon, PanelTabButton QLabel#tabLabel { color: %onSurfaceVariant; }
PanelTabButton[selected="true"] QLabel#tabIcon { color: %primary; }
PanelTabButton[selected="true"] QLabel#tabLabel { color: %onSurface; }
PanelTabButton QLabel#tabLabel { font-size: 13px; font-weight: 700; }
PanelTabButton QWidget#tabDot { background: %primary; border-radius: 3px; }
#captureButton QLabel#buttonText { font-size: 17px; font-weight: 700; }
#captureButton ProgressRing#buttonRing { qproperty-color: #FFFFFF; }
#liveViewButton[kind="tonal"] { background: %secondaryContainer; border: none; }
#liveViewButton[kind="tonal"]:hover { background: %primaryContainer; }
#liveViewButton[kind="tonal"] QLabel#buttonIcon, #liveViewButton[kind="tonal"] QLabel#buttonText {
    color: %onSecondaryContainer; }
#liveViewButton QLabel#buttonIcon:disabled, #liveViewButton QLabel#buttonText:disabled { color: %disabledText; }
)");
    // Derived here because no scheme has a field for it: the normal text colour at 38 % opacity,
    // which lets the background show through. In the light theme that is alpha 97 of 255, written
    // as #611a1d27.
    QColor disabledText = c.onSurface;
    disabledText.setAlphaF(0.38);
    // Longer names first: a name must not be cut short by another that begins it.
    const std::pair<const char*, QColor> roles[] = {
        {"%surfaceContainerHighest", c.surfaceContainerHighest}, {"%surfaceContainerLow", c.surfaceContainerLow},
        {"%disabledText", disabledText}, {"%error", c.error},
        {"%onSurfaceVariant", c.onSurfaceVariant}, {"%onSurface", c.onSurface}, {"%page", t.pageBackground},
        {"%surfaceContainerHigh", c.surfaceContainerHigh}, {"%surfaceContainer", c.surfaceContainer},
        {"%surface", c.surface},
        {"%outlineVariant", c.outlineVariant}, {"%outline", c.outline}, {"%primaryContainer", c.primaryContainer},
        {"%onPrimaryContainer", c.onPrimaryContainer}, {"%onPrimary", c.onPrimary}, {"%primary", c.primary},
        {"%secondaryContainer", c.secondaryContainer}, {"%onSecondaryContainer", c.onSecondaryContainer},
        {"%secondary", c.secondary}, {"%snack", t.snackBarBackground},
    };
    // Each pass replaces every occurrence, and the inserted colour starts with # and holds no %,
    // so later passes can't alter it. The % also anchors the name: replacing %primary never
    // touches %onPrimary, so only names that share their beginning depend on the order. Were
    // %surface replaced first in the light theme, %surfaceContainerHigh would end as
    // #ffffffContainerHigh.
    for (const auto& [name, color] : roles) s.replace(QLatin1String(name), _css(color));
    return s;
}

}  // namespace

// Both schemes are built together at the first call and live until the program ends, so callers
// may keep the reference. It names one fixed scheme, however: a kept reference does not follow a
// later change of theme.
const ColorScheme& colorScheme(Brightness brightness) {
    static const ColorScheme light = _light(), dark = _dark();
    return brightness == Brightness::dark ? dark : light;
}

// Works because buildTheme() gives the Window role the page background: F0F2F5 has lightness 242
// and 13151D has 24, well to either side of 128. Until applyTheme() has run, the answer follows
// whatever palette the application started with.
const ColorScheme& currentColorScheme() {
    const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    return colorScheme(dark ? Brightness::dark : Brightness::light);
}

// Only builds the value and changes nothing in the running application. The steps depend on each
// other: the colours and the two backgrounds come first, since both the palette and the style
// sheet read them.
Theme buildTheme(Brightness brightness) {
    Theme t;
    t.brightness = brightness;
    t.colors = colorScheme(brightness);
    bool dark = brightness == Brightness::dark;
    // Chosen apart from `surface` so that cards stand out from the page: white on F0F2F5 in the
    // light theme, 1A1D27 on the darker 13151D in the dark one.
    t.pageBackground = dark ? _argb(0xFF13151D) : _argb(0xFFF0F2F5);
    // Dark in both themes (1A1D27 or 2E3244), because the snack bar and tooltip text on it is a
    // fixed white.
    t.snackBarBackground = dark ? t.colors.surfaceContainerHighest : _argb(0xFF1A1D27);
    t.font = textFont();

    const ColorScheme& c = t.colors;
    // A reference into `t`, so the calls below fill the palette that is returned. setColor()
    // without a group sets the active, inactive and disabled colours at once.
    QPalette& p = t.palette;
    // Besides painting backgrounds, this is the role by which currentColorScheme() and
    // shownColors() tell the themes apart.
    p.setColor(QPalette::Window, t.pageBackground);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::AlternateBase, c.surfaceContainerLow);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Button, c.surface);
    p.setColor(QPalette::ButtonText, c.primary);
    p.setColor(QPalette::BrightText, c.onPrimary);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::ToolTipBase, t.snackBarBackground);
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Mid, c.outlineVariant);
    p.setColor(QPalette::Dark, c.outline);
    p.setColor(QPalette::Shadow, c.shadow);
    // These must follow the general calls above, which also write the disabled group and would
    // otherwise overwrite the muted colour with the normal one.
    p.setColor(QPalette::Disabled, QPalette::Text, c.outline);
    p.setColor(QPalette::Disabled, QPalette::WindowText, c.outline);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c.outline);
    t.styleSheet = _styleSheet(t);
    return t;
}

// Needs an existing QApplication and belongs on the GUI thread. It can be called again for each
// change of theme; the style is set only the first time, while the palette and the style sheet are
// set on every call.
void applyTheme(const Theme& theme) {
    static bool styled = false;
    if (!styled) {
        // Fusion draws every control from the palette, so both themes look
        // the same on every desktop.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Later calls skip the style, as it takes its colours from the palette and needs no
        // replacement when the theme changes. QApplication owns the style object it was given.
        styled = true;
    }
    // Set before the style sheet, so that code run while the sheet is applied to the widgets
    // already gets the new scheme from currentColorScheme().
    QApplication::setPalette(theme.palette);
    qApp->setStyleSheet(theme.styleSheet);
    // Parsing the style sheet needs no font: at start it is done while the
    // fonts are still being registered.
    loadBundledFonts();
    // Both themes share the font: a change of theme sends no font change
    // through every widget.
    if (QApplication::font() != theme.font) QApplication::setFont(theme.font);
}

// Uses the same test as currentColorScheme(), but on the widget's own palette, so a page given a
// dark palette inside a light app yields the dark scheme for itself and the children that inherit
// it. `widget` must not be null.
const ColorScheme& shownColors(const QWidget* widget) {
    return colorScheme(widget->palette().color(QPalette::Window).lightness() < 128 ? Brightness::dark
                                                                                   : Brightness::light);
}

// Each channel moves in a straight line, and t is not clamped, so callers keep it within 0..1. The
// colour is not weighted by alpha: halfway from transparent black to opaque white gives a mid grey
// at half opacity, not a half-transparent white. To fade a colour in cleanly, start from the same
// colour with alpha 0. The sums run in double because t is one, and the casts narrow the results.
QColor blended(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}
