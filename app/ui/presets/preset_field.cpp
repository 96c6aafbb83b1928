/*
 * Draws the button that names the active preset and opens the preset browser on a click. Each
 * changed signal of the controller runs refresh, which works out the text and requests a repaint;
 * paintEvent only draws that stored text, cut to fit. The controller and the photo notifier are
 * held by reference and must outlive the field.
 */
#include "ui/presets/preset_field.h"

#include "kit/fonts.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"
#include "ui/presets/preset_browser.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int fieldHeight = 44;  // the outline 40 high, the label over its top edge
constexpr int labelInset = 12;
}  // namespace

PresetField::PresetField(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, QWidget* parent)
    : QPushButton(parent), develop_(develop), selectedPhoto_(selectedPhoto) {
    setObjectName(QStringLiteral("presetField"));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(currentStrings().pick("Choose a preset", "Kies een voorinstelling"));
    setAutoDefault(false);
    connect(&develop_, &DevelopController::changed, this, &PresetField::refresh);
    connect(this, &QPushButton::clicked, this, &PresetField::open);
    refresh();
}

// A closed browser lives on until its host deletes it, so a non-null pointer alone does not mean
// open. The QPointer covers the time after the deletion.
PresetBrowser* PresetField::openBrowser() const { return browser_ && !browser_->isClosed() ? browser_.data() : nullptr; }

void PresetField::refresh() {
    const AppLocalizations& s = currentStrings();
    const std::optional<DevelopPreset> active = develop_.activePreset();
    shown_ = active ? presetName(s, active->name(), active->isStandard()) : s.pick("Custom", "Aangepast");
    // Read by screen readers with the button's name.
    setAccessibleDescription(shown_);
    update();
}

// A click while the browser is open does nothing, so one field never has two open at once.
void PresetField::open() {
    if (openBrowser()) return;
    browser_ = openPresetBrowser(this, develop_, selectedPhoto_, false);
}

QSize PresetField::sizeHint() const { return {220, fieldHeight}; }

QSize PresetField::minimumSizeHint() const { return {96, fieldHeight}; }

void PresetField::paintEvent(QPaintEvent*) {
    const ColorScheme& c = currentColorScheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont label = font();
    label.setPixelSize(11);
    const QFontMetrics lm(label);
    // The top edge runs through the middle of the label: a label 14 high puts it at 7. The half
    // pixels keep a pen 1 wide on whole pixels.
    const QRectF outline = QRectF(rect()).adjusted(0.5, lm.height() / 2.0, -0.5, -0.5);
    const bool lit = hasFocus() || underMouse();
    // The label sits in a gap of the top edge, as on an outlined text field.
    // The gap is left out of the edge rather than painted over: whatever is
    // behind the field shows there (the button's own background is clear).
    const QString title = currentStrings().pick("Preset", "Voorinstelling");
    // The 8 extra leave 4 free on each side of the centred title.
    const QRect labelBox(labelInset, 0, lm.horizontalAdvance(title) + 8, lm.height());
    p.save();
    p.setClipRegion(QRegion(rect()).subtracted(QRegion(labelBox)));
    p.setPen(QPen(lit ? c.primary : c.outline, lit ? 1.5 : 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outline, 8, 8);
    p.restore();

    p.setFont(label);
    p.setPen(lit ? c.primary : c.onSurfaceVariant);
    p.drawText(labelBox, Qt::AlignCenter, title);

    QFont icon(iconFontFamily());
    icon.setPixelSize(22);
    const QRect arrow(width() - 34, int(outline.top()), 30, int(outline.height()));
    p.setFont(icon);
    p.setPen(c.onSurfaceVariant);
    p.drawText(arrow, Qt::AlignCenter, QStringLiteral("arrow_drop_down"));

    // At width 220 the arrow starts at 186 and the text spans 14 to 184, ending 2 before it.
    const QRect text(labelInset + 2, int(outline.top()), arrow.left() - labelInset - 4, int(outline.height()));
    p.setFont(font());
    p.setPen(c.onSurface);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(font()).elidedText(shown_, Qt::ElideRight, text.width()));
}
