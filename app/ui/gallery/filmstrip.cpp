#include "ui/gallery/filmstrip.h"

#include "base/async.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"
#include "ui/photos/tile_pictures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kEaseMs = 150;
}  // namespace

// One thumbnail: a black box with rounded corners, the photo cropped to it,
// and a border that glows in the primary colour while it is the selected one.
class Filmstrip::Thumbs final : public TilePainter {
public:
    explicit Thumbs(Filmstrip& strip) : strip_(strip) {}

    void paintTile(QPainter& p, const QRectF& r, int row, const QString& path) override {
        const ColorScheme& c = shownColors(&strip_);
        const TetherController& tether = strip_.tether_;
        const bool selected = !tether.liveView() && tether.selectedIndex() == row;
        const double t = strip_.list_->eased(path, selected, kEaseMs);
        if (t > 0) {
            // The glow: a shadow in the primary colour at 35 %, blurred by 8.
            for (int k = 4; k >= 1; --k) {
                QColor glow = c.primary;
                glow.setAlphaF(float(0.35 * t / (k + 1)));
                p.setPen(QPen(glow, 2.0 * k));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(r, 8, 8);
            }
        }
        QPainterPath box;
        box.addRoundedRect(r, 8, 8);
        paintCover(p, r, &box, ThumbnailCache::instance().get(path, kDecodeWidth, &strip_.develop_.settings()),
                   tether.rotationOf(path), path, c.onSurfaceVariant);
        const double width = 1 + 1.5 * t;
        p.setPen(QPen(blended(c.outlineVariant, c.primary, t), width));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(width / 2, width / 2, -width / 2, -width / 2), 8, 8);
    }

private:
    Filmstrip& strip_;
};

Filmstrip::Filmstrip(TetherController& tether, DevelopController& develop, int height, QWidget* parent)
    : QWidget(parent),
      tether_(tether),
      develop_(develop),
      height_(height),
      stack_(new QStackedWidget(this)),
      model_(new PhotoListModel(this)),
      thumbs_(std::make_unique<Thumbs>(*this)),
      empty_(new QWidget(stack_)),
      emptyText_(new QLabel(empty_)) {
    setObjectName(QStringLiteral("filmstrip"));
    setFixedHeight(height);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    auto* row = new QHBoxLayout(empty_);
    row->addStretch(1);
    const QColor muted = shownColors(this).onSurfaceVariant;
    auto* icon = new MaterialIcon(QStringLiteral("photo_library"), 18, empty_);
    icon->setColor(muted);
    row->addWidget(icon);
    row->addSpacing(8);
    emptyText_->setObjectName(QStringLiteral("filmstripEmptyText"));
    emptyText_->setTextFormat(Qt::PlainText);
    emptyText_->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
    row->addWidget(emptyText_);
    row->addStretch(1);
    stack_->addWidget(empty_);

    // Live view hides the selected border.
    tether_.onChanges({&TetherController::photosChanged, &TetherController::selectionChanged,
                       &TetherController::rotationsChanged, &TetherController::liveViewChanged},
                      this, &Filmstrip::refresh);
    refresh();
}

Filmstrip::~Filmstrip() = default;

TileView* Filmstrip::list() {
    makeList();
    return list_;
}

QPropertyAnimation* Filmstrip::scrollAnimation() {
    makeList();
    return scroll_;
}

// Made with the first photo, or when asked for: a folder without photos
// shows only the line that says so, and the first frame should not wait
// for a hidden list and its scroll bars.
void Filmstrip::makeList() {
    if (list_) return;
    list_ = new TileView(stack_);
    list_->setObjectName(QStringLiteral("filmstripList"));
    list_->setPhotoModel(model_);
    list_->setTilePainter(thumbs_.get());
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    TileView::Layout strip;
    strip.columns = 0;
    strip.tile = QSizeF(itemWidth(), height_ - 2 * kPadding);
    strip.gap = kGap;
    strip.padding = QMarginsF(kPadding, kPadding, kPadding, kPadding);
    list_->setTileLayout(strip);
    connect(list_, &TileView::tapped, this, [this](int row) { tap(row); });
    stack_->addWidget(list_);

    scroll_ = new QPropertyAnimation(list_->horizontalScrollBar(), "value", this);
    scroll_->setDuration(250);
    scroll_->setEasingCurve(QEasingCurve::OutCubic);

    connect(&develop_, &DevelopController::changed, list_->viewport(), qOverload<>(&QWidget::update));
    connect(&ThumbnailCache::instance(), &ThumbnailCache::ready, list_->viewport(), qOverload<>(&QWidget::update));
    connect(&TilePictures::instance(), &TilePictures::ready, list_->viewport(), qOverload<>(&QWidget::update));
}

void Filmstrip::refresh() {
    keepSelectionVisible();
    const QStringList& photos = tether_.photos();
    model_->setPaths(photos);
    if (photos.isEmpty()) {
        emptyText_->setText(currentStrings().pick("No photos in this folder yet", "Nog geen foto's in deze map"));
        stack_->setCurrentWidget(empty_);
    } else {
        makeList();
        stack_->setCurrentWidget(list_);
    }
    if (list_) list_->viewport()->update();
}

double Filmstrip::scrollTarget(qsizetype index) const {
    // No list yet: no photo to scroll to.
    if (!list_) return 0;
    const double w = itemWidth();
    const double shown = list_->viewport()->width();
    const double target = double(index) * (w + kGap) - shown / 2 + w / 2;
    return std::clamp(target, 0.0, double(list_->horizontalScrollBar()->maximum()));
}

void Filmstrip::keepSelectionVisible() {
    const qsizetype n = tether_.photos().size();
    const std::optional<qsizetype> s = tether_.selectedIndex();
    if (n == lastCount_ && s == lastSelected_) return;
    lastCount_ = n;
    lastSelected_ = s;
    if (!s) return;
    // Once the list has taken the new photos in and been laid out.
    QTimer::singleShot(0, this, &Filmstrip::scrollToSelection);
}

void Filmstrip::scrollToSelection() {
    const std::optional<qsizetype> s = tether_.selectedIndex();
    if (!s || tether_.photos().isEmpty() || !list_) return;
    scroll_->stop();
    scroll_->setStartValue(list_->horizontalScrollBar()->value());
    scroll_->setEndValue(int(std::lround(scrollTarget(*s))));
    scroll_->start();
}

void Filmstrip::tap(int row) {
    if (tether_.liveView()) async::fireAndForget(tether_.toggleLiveView(), "live view");
    tether_.selectPhoto(row);
}
