/*
 * Paints the chip by hand and opens the develop panel in a bottom sheet. The controller's change
 * signal runs the refresh, which sets the name at once and sends the fade towards its new end;
 * each fade step stores the mix and repaints. Painting takes its colours from the mix alone, not
 * from the highlighted flag. Size hints, eliding and painting share the same paddings and bold
 * font, so a change to one must reach the others.
 */
#include "ui/develop/develop_sheet.h"

#include "kit/fonts.h"
#include "kit/overlays.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"
#include "ui/develop/develop_panel.h"

#include <QApplication>
#include <QPainter>
#include <QScrollArea>
#include <QVariantAnimation>

namespace {

constexpr int kChipHeight = 48;
constexpr int kIconSize = 20;
constexpr int kPadLeft = 14;
constexpr int kPadRight = 18;
constexpr int kGap = 8;

// Mixes each channel linearly, alpha included: t = 0 gives a, t = 1 gives b. t is not clamped, so
// callers keep it within 0..1.
QColor blend(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QFont boldFont(QFont f) {
    f.setBold(true);
    return f;
}

// Asks for the whole height of the panel, so the sheet grows up to its limit
// before the panel scrolls.
class SheetScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        const QSize inner = widget() ? widget()->sizeHint() : QSize();
        return {inner.width(), inner.height() + 2 * frameWidth()};
    }
};

}  // namespace

DevelopChip::DevelopChip(DevelopController& develop, SelectedPhotoNotifier& selectedPhoto, QWidget* parent)
    : QAbstractButton(parent), develop_(develop), selectedPhoto_(selectedPhoto), fade_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("developChip"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // The width may shrink to the minimum hint, where the name is elided; the height stays at 48.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    fade_->setDuration(fadeMs);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        mix_ = v.toDouble();
        update();
    });
    connect(&develop_, &DevelopController::changed, this, &DevelopChip::refresh);
    connect(this, &QAbstractButton::clicked, this, [this] { showDevelopSheet(this, develop_, selectedPhoto_); });
    refresh();
    mix_ = highlighted_ ? 1 : 0;
}

// The name is set before the early return, so going from one non-neutral preset to another renames
// the chip without a fade.
void DevelopChip::refresh() {
    const auto& s = currentStrings();
    const auto preset = develop_.activePreset();
    const QString name = preset ? presetName(s, preset->name(), preset->isStandard()) : s.pick("Custom", "Aangepast");
    if (name != text()) setText(name);
    const bool highlighted = !develop_.settings().isNeutral();
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    fade_->stop();
    // A hidden chip takes its end colours directly, so it does not fade when it next appears.
    if (!isVisible()) {
        mix_ = highlighted ? 1 : 0;
        update();
        return;
    }
    // Starts from the current mix, so a fade turned back at 0.4 runs from 0.4 to 0 without a jump.
    fade_->setStartValue(mix_);
    fade_->setEndValue(highlighted ? 1.0 : 0.0);
    fade_->start();
}

QString DevelopChip::shownText() const {
    ensurePolished();
    // The fixed parts take 14 + 20 + 8 + 18 = 60 pixels: a chip 100 wide leaves 40 for the name,
    // and one under 60 leaves none.
    const int room = width() - kPadLeft - kIconSize - kGap - kPadRight;
    return QFontMetrics(boldFont(font())).elidedText(text(), Qt::ElideRight, std::max(0, room));
}

QSize DevelopChip::sizeHint() const {
    ensurePolished();  // the style sheet sets the font
    // The spare pixel keeps rounding of the text width from eliding a name at its own hinted size.
    const int text = QFontMetrics(boldFont(font())).horizontalAdvance(this->text()) + 1;
    return {kPadLeft + kIconSize + kGap + text + kPadRight, kChipHeight};
}

QSize DevelopChip::minimumSizeHint() const {
    const int dots = QFontMetrics(boldFont(font())).horizontalAdvance(QStringLiteral("…"));
    return {kPadLeft + kIconSize + kGap + dots + kPadRight, kChipHeight};
}

void DevelopChip::paintEvent(QPaintEvent*) {
    const ColorScheme& c = currentColorScheme();
    const QColor background = blend(c.surfaceContainer, c.secondaryContainer, mix_);
    const QColor foreground = blend(c.onSurfaceVariant, c.onSecondaryContainer, mix_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Pressed is tested first, since a pressed chip is usually under the mouse as well.
    p.setBrush(isDown() ? blend(background, foreground, 0.12) : underMouse() ? blend(background, foreground, 0.06)
                                                                             : background);
    // A pill: the corner radius is 24, half the height.
    p.drawRoundedRect(QRectF(rect()), 24, 24);
    QFont icon(iconFontFamily());
    icon.setPixelSize(kIconSize);
    p.setFont(icon);
    p.setPen(foreground);
    // The icon font draws this name as a single glyph.
    p.drawText(QRect(kPadLeft, 0, kIconSize, height()), Qt::AlignCenter, QStringLiteral("auto_awesome"));
    p.setFont(boldFont(font()));
    const int x = kPadLeft + kIconSize + kGap;
    p.drawText(QRect(x, 0, width() - x - kPadRight, height()), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

BottomSheet* showDevelopSheet(QWidget* context, DevelopController& develop, SelectedPhotoNotifier& selectedPhoto) {
    auto* scroll = new SheetScroll;
    scroll->setObjectName(QStringLiteral("developSheetScroll"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(new DevelopControls(develop, selectedPhoto));
    scroll->viewport()->setAutoFillBackground(false);
    // Must follow setWidget, which turns the panel's background filling on.
    scroll->widget()->setAutoFillBackground(false);
    BottomSheet::Options options;
    options.maxWidth = 640;
    options.maxHeightFraction = 0.7;
    options.barrierOpacity = 0.26;
    return BottomSheet::open(context, scroll, options);
}
