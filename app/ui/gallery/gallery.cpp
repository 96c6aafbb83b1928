#include "ui/gallery/gallery.h"

#include "base/async.h"
#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "l10n/app_localizations.h"
#include "state/photo_format.h"
#include "ui/gallery/gallery_bars.h"
#include "ui/photos/tile_pictures.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStaticText>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

constexpr double kNameLine = 26;
constexpr int kEaseMs = 120;
const QRectF kCheck(4, 4, 28, 28);  // in the tile

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

}  // namespace

// Paints one tile: the frame, the photo (inset while selected), the check
// mark, the RAW badge and the name line.
class GalleryView::Tiles final : public TilePainter {
public:
    explicit Tiles(GalleryView& view) : view_(view) {}

    void paintTile(QPainter& p, const QRectF& r, int, const QString& path) override {
        const ColorScheme& c = shownColors(&view_);
        const GalleryController& gallery = view_.gallery_;
        const bool selected = gallery.selection().contains(path);
        const bool current = path == current_;
        const double t = view_.grid_->eased(path, selected, kEaseMs);

        // The frame: fill and border ease between the two states. Resting
        // unselected, the photo covers all but the name line, so only that
        // is filled (a grid is mostly such tiles).
        const QColor fill = blended(c.surfaceContainerHighest, c.primaryContainer, t);
        const QRectF picture(r.left(), r.top(), r.width(), std::max(0.0, r.height() - kNameLine));
        const Frame& frame = frameOf(r.size(), t);
        p.translate(r.topLeft());
        p.fillPath(frame.fill, fill);
        p.translate(-r.topLeft());

        // The photo fills the picture area under the frame's rounded top;
        // selected, it sits inset with corners of its own.
        const double inset = 6 * t;
        const QRectF photo = picture.adjusted(inset, inset, -inset, -inset);
        const ThumbnailCache::Thumbnail thumbnail = thumbnailOf(path);
        if (paintCover(p, photo, nullptr, thumbnail, view_.tether_.rotationOf(path), path, c.onSurfaceVariant)) {
            if (waiting_.size() > 4096) waiting_.clear();
            waiting_.insert(thumbnail.image.cacheKey(), path);
        }
        if (inset < 0.5)
            paintCorners(p, picture, 10, 0, view_.palette().color(QPalette::Window));
        else
            paintCorners(p, photo, 6 * t, 6 * t, fill);

        if (isRawFile(path)) paintTypeBadge(p, picture, GalleryView::extensionLabel(path));
        if (selected || gallery.selecting() || view_.grid_->hoveredPath() == path)
            paintCheck(p, kCheck.translated(r.topLeft()), selected, c);

        const QStaticText& line = name(path, r.width() - 16);
        p.setFont(nameFont_);
        p.setPen(selected ? c.onPrimaryContainer : c.onSurfaceVariant);
        p.drawStaticText(QPointF(r.left() + 8, picture.bottom() + (kNameLine - nameHeight_) / 2), line);

        const QColor border = selected ? c.primary : current ? c.outline : c.outlineVariant;
        p.translate(r.topLeft());
        p.fillPath(frame.border, t > 0 && !selected ? blended(border, c.primary, t) : border);
        p.translate(-r.topLeft());
    }

    // Asked for as a paint of the tile asks: the cache serves the tiles in
    // sight in the order the latest paint asked for them, and drops those
    // not asked for a while.
    void skipTile(int, const QString& path) override { thumbnailOf(path); }
    // Nothing is drawn outside a tile but the edge of its border.
    double overhang() const override { return 1; }

    ThumbnailCache::Thumbnail thumbnailOf(const QString& path) const {
        const int width = GalleryView::decodeWidth(view_.gallery_.tileSize() * view_.devicePixelRatioF());
        return ThumbnailCache::instance().get(path, width, &view_.develop_.settings());
    }

    static void paintCheck(QPainter& p, const QRectF& area, bool selected, const ColorScheme& c) {
        const QRectF disc(area.center() - QPointF(11, 11), QSizeF(22, 22));
        p.setPen(QPen(QColor(255, 255, 255, selected ? 255 : 220), 2));
        p.setBrush(selected ? c.primary : QColor(0, 0, 0, 89));
        p.drawEllipse(disc);
        QFont glyph(iconFontFamily());
        glyph.setPixelSize(16);
        p.setFont(glyph);
        p.setPen(selected ? QColor(Qt::white) : QColor(255, 255, 255, 150));
        p.drawText(disc, Qt::AlignCenter, QStringLiteral("check"));
    }

    void paintTypeBadge(QPainter& p, const QRectF& picture, const QString& label) const {
        QFont small = view_.font();
        small.setPixelSize(10);
        small.setBold(true);
        const QFontMetricsF fm(small);
        const QSizeF size(fm.horizontalAdvance(label) + 10, fm.height() + 4);
        const QRectF badge(picture.right() - 8 - size.width(), picture.top() + 8, size.width(), size.height());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 153));
        p.drawRoundedRect(badge, 4, 4);
        p.setFont(small);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, label);
    }

    QString current_;

    // The tile whose picture was made from `thumbnail` is painted again.
    void pictureReady(qint64 thumbnail) {
        const QString path = waiting_.take(thumbnail);
        if (!path.isEmpty()) view_.grid_->updatePath(path);
    }

    // File names cut to the tile's width in the middle, so that the end
    // (the sequence number, the only part that differs within a shoot)
    // stays; laid out once while the width stays; plain text, never markup.
    const QStaticText& name(const QString& path, double width) {
        if (width != namesWidth_ || names_.size() > 4000) {
            names_.clear();
            namesWidth_ = width;
            nameFont_ = view_.font();
            nameFont_.setPixelSize(12);
            nameHeight_ = QFontMetricsF(nameFont_).height();
        }
        auto it = names_.find(path);
        if (it == names_.end()) {
            const QString text = photoFileName(path);
            QStaticText line(QFontMetricsF(nameFont_).elidedText(text, Qt::ElideMiddle, width));
            line.setTextFormat(Qt::PlainText);
            line.prepare(QTransform(), nameFont_);
            it = names_.insert(path, line);
        }
        return *it;
    }

private:
    // The shapes of a tile's frame at the origin: the filled part (the name
    // line's panel at rest, all of it once selected) and the border's
    // outline. Every tile of a grid has the same, so they are made once per
    // size and state and moved to each tile; stroking a rounded border and
    // rounding a panel for every tile of every paint took most of the time
    // a paint of the grid took.
    struct Frame {
        QPainterPath fill;
        QPainterPath border;
    };
    struct FrameKey {
        double width, height, t;
        bool operator==(const FrameKey&) const = default;
    };
    struct FrameKeyHash {
        size_t operator()(const FrameKey& k) const noexcept { return qHashMulti(0, k.width, k.height, k.t); }
    };

    const Frame& frameOf(QSizeF size, double t) {
        const FrameKey key{size.width(), size.height(), t};
        auto it = frames_.find(key);
        if (it != frames_.end()) return it->second;
        // A tile easing between its states asks for another on every frame.
        if (frames_.size() > 32) frames_.clear();
        const QRectF r(QPointF(0, 0), size);
        const double pictureBottom = std::max(0.0, size.height() - kNameLine);
        Frame frame;
        frame.fill = t > 0 ? rounded(r, 10)
                           : rounded(QRectF(0, pictureBottom - 12, size.width(), size.height() - pictureBottom + 12), 10);
        const double borderWidth = 1 + 1.5 * t;
        QPainterPathStroker stroker(QPen(Qt::black, borderWidth));
        frame.border = stroker.createStroke(
            rounded(r.adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2), 10));
        return frames_.emplace(key, std::move(frame)).first->second;
    }

    GalleryView& view_;
    std::unordered_map<FrameKey, Frame, FrameKeyHash> frames_;
    QHash<QString, QStaticText> names_;
    // Tiles drawn from their thumbnails while their pictures are made, by
    // the thumbnail's cache key. Pictures that never come (one too large to
    // keep) leave theirs behind, so it is emptied now and then.
    QHash<qint64, QString> waiting_;
    double namesWidth_ = -1;
    QFont nameFont_;
    double nameHeight_ = 16;
};

GalleryView::GalleryView(TetherController& tether, GalleryController& gallery, DevelopController& develop,
                         QWidget* parent)
    : QWidget(parent),
      tether_(tether),
      gallery_(gallery),
      develop_(develop),
      bar_(new GalleryBar(this)),
      area_(new QStackedWidget(this)),
      model_(new PhotoListModel(this)),
      grid_(new TileView(area_)),
      tiles_(std::make_unique<Tiles>(*this)),
      empty_(new QWidget(area_)),
      emptyIcon_(new MaterialIcon(QStringLiteral("photo_library"), 18, empty_)),
      emptyText_(new QLabel(empty_)) {
    setObjectName(QStringLiteral("galleryView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(bar_);
    column->addWidget(area_, 1);

    grid_->setObjectName(QStringLiteral("galleryGrid"));
    grid_->setPhotoModel(model_);
    grid_->setTilePainter(tiles_.get());
    // Always there, so the columns never change as the bar comes and goes.
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->viewport()->installEventFilter(this);
    connect(grid_, &TileView::tapped, this, &GalleryView::tap);
    connect(grid_, &TileView::longPressed, this, [this](int row) { gallery_.toggle(model_->path(row)); });
    area_->addWidget(grid_);

    auto* emptyRow = new QHBoxLayout(empty_);
    emptyRow->addStretch(1);
    emptyRow->addWidget(emptyIcon_);
    emptyRow->addSpacing(8);
    emptyText_->setObjectName(QStringLiteral("galleryEmptyText"));
    emptyText_->setTextFormat(Qt::PlainText);
    emptyRow->addWidget(emptyText_);
    emptyRow->addStretch(1);
    const QColor muted = shownColors(this).onSurfaceVariant;
    emptyIcon_->setColor(muted);
    emptyText_->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
    area_->addWidget(empty_);

    connect(&gallery_, &GalleryController::changed, this, &GalleryView::refresh);
    tether_.onChanges(
        {&TetherController::photosChanged, &TetherController::selectionChanged, &TetherController::rotationsChanged},
        this, &GalleryView::refresh);
    connect(&develop_, &DevelopController::changed, grid_->viewport(), qOverload<>(&QWidget::update));
    // A thumbnail or picture that comes in repaints its own tile; thumbnails
    // of a new look (no path) all of them.
    connect(&ThumbnailCache::instance(), &ThumbnailCache::ready, this, [this](const QString& path) {
        if (path.isEmpty())
            grid_->viewport()->update();
        else
            grid_->updatePath(path);
    });
    connect(&TilePictures::instance(), &TilePictures::ready, this,
            [this](qint64 thumbnail) { tiles_->pictureReady(thumbnail); });
    grid_->setBackground(palette().color(QPalette::Window));
    refresh();
}

GalleryView::~GalleryView() = default;

QString GalleryView::shownName(const QString& path) const {
    return tiles_->name(path, grid_->tileLayout().tile.width() - 16).text();
}

GalleryFilterBar* GalleryView::filterBar() const { return qobject_cast<GalleryFilterBar*>(bar_->content()); }

GallerySelectionBar* GalleryView::selectionBar() const { return qobject_cast<GallerySelectionBar*>(bar_->content()); }

TileView::Layout GalleryView::gridLayout(double width, double tileSize) {
    TileView::Layout layout;
    layout.columns = std::max(1, int(std::ceil(width / (tileSize + kGap))));
    layout.gap = kGap;
    const double w = std::max(1.0, (width - kGap * (layout.columns - 1)) / layout.columns);
    layout.tile = QSizeF(w, w / kAspect);
    return layout;
}

int GalleryView::decodeWidth(double devicePixels) {
    return std::clamp(int(std::ceil(devicePixels / 128)) * 128, 128, 1024);
}

QString GalleryView::extensionLabel(const QString& path) {
    const QString name = photoFileName(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1).toUpper() : QString();
}

void GalleryView::refresh() {
    // The tether controller notifies for every live-view frame too: the
    // list is worked out again only when what it depends on changed.
    const Filter filter{tether_.photos(), gallery_.query(), gallery_.format(), gallery_.newestFirst()};
    if (!filtered_ || !(*filtered_ == filter)) {
        visible_ = gallery_.visible(filter.photos);
        filtered_ = filter;
    }
    selectedVisible_.clear();
    if (gallery_.selecting())
        for (const QString& p : visible_)
            if (gallery_.selection().contains(p)) selectedVisible_.append(p);
    model_->setPaths(visible_);
    tiles_->current_ = tether_.selectedPhoto().value_or(QString());

    const bool selection = !selectedVisible_.isEmpty();
    if (!barMade_ || selection != selectionShown_) {
        // A filter bar is made anew each time it shows, with the current search.
        barMade_ = true;
        selectionShown_ = selection;
        if (selection) {
            const ColorScheme& c = shownColors(this);
            bar_->setContent(new GallerySelectionBar(tether_, gallery_, bar_),
                             c.secondaryContainer.isValid() ? c.secondaryContainer : c.secondary);
        } else {
            bar_->setContent(new GalleryFilterBar(gallery_, bar_), std::nullopt);
        }
    }
    if (auto* filter = filterBar()) filter->refresh(visible_);
    if (auto* chosen = selectionBar()) chosen->refresh(visible_, selectedVisible_);

    if (visible_.isEmpty()) {
        const auto& s = currentStrings();
        const bool none = tether_.photos().isEmpty();
        emptyIcon_->setIcon(none ? QStringLiteral("photo_library") : QStringLiteral("filter_alt_off"));
        emptyText_->setText(none ? s.pick("No photos in this folder yet", "Nog geen foto's in deze map")
                                 : s.pick("No photos match the filter", "Geen foto's die aan het filter voldoen"));
        area_->setCurrentWidget(empty_);
    } else {
        area_->setCurrentWidget(grid_);
    }
    relayout();
    grid_->viewport()->update();
}

void GalleryView::relayout() { grid_->setTileLayout(gridLayout(grid_->viewport()->width(), gallery_.tileSize())); }

bool GalleryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_->viewport() && event->type() == QEvent::Resize) relayout();
    // The grid stands on the window's colour, as the tiles' corners do.
    if (watched == grid_->viewport() && event->type() == QEvent::PaletteChange)
        grid_->setBackground(palette().color(QPalette::Window));
    return QWidget::eventFilter(watched, event);
}

void GalleryView::tap(int row, Qt::KeyboardModifiers modifiers, QPointF inTile) {
    const QString path = model_->path(row);
    if (path.isEmpty()) return;
    // Shift first: while anything is selected every tile shows its check
    // mark, and a Shift+click there means the range as much as anywhere else.
    if (modifiers & Qt::ShiftModifier) {
        gallery_.selectRange(visible_, path);
        return;
    }
    const bool checkShown = gallery_.selection().contains(path) || gallery_.selecting() || grid_->hoveredPath() == path;
    if (checkShown && kCheck.contains(inTile)) {
        gallery_.toggle(path);
    } else if (!(modifiers & (Qt::ControlModifier | Qt::MetaModifier)) && gallery_.selection().isEmpty()) {
        open(path);
    } else {
        gallery_.toggle(path);
    }
}

void GalleryView::open(const QString& path) {
    const qsizetype i = tether_.photos().indexOf(path);
    if (i < 0) return;
    if (tether_.liveView()) async::fireAndForget(tether_.toggleLiveView(), "live view");
    tether_.selectPhoto(i);
    // Last: closing the grid lets the home page remove this view.
    gallery_.close();
}
