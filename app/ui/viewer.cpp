/*
 * Shows the photos of the tether controller as one large picture, a strip and a grid. Changes
 * arrive as signals and end in a refresh() that reads the controllers' state anew; clicks only
 * call a controller and leave the redraw to its signal. The strip and the grid build a button per
 * photo, and a change of the develop look updates the pictures in those buttons without rebuilding
 * them. The controllers are held by reference and must outlive the views.
 */
#include "ui/viewer.h"

#include "l10n/app_localizations.h"
#include "state/async.h"
#include "ui/material.h"
#include "ui/photo_image.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The photo of a thumbnail button, drawn by the photo view with the current
// look; clicks go through to the button, whose checked frame shows around it.
void addThumbnailPhoto(QToolButton* thumb, const QString& path, int inset, const DevelopController& develop,
                       const TetherController& tether) {
    auto* image = new PhotoImage(thumb);
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The geometry is set once, from the button's present size, so callers must fix that size
    // first. A 96 by 64 button with inset 2 gets a 92 by 60 picture.
    image->setGeometry(thumb->rect().adjusted(inset, inset, -inset, -inset));
    image->setQuarterTurns(tether.rotationOf(path));
    image->setSettings(develop.settings());
    image->setPath(path);
}

void updateThumbnailLooks(QWidget* holder, const DevelopController& develop) {
    if (!holder) return;
    // The pictures are children of the buttons, not of the holder; findChildren() searches all
    // levels by default and so reaches them.
    for (auto* image : holder->findChildren<PhotoImage*>()) image->setSettings(develop.settings());
}

}  // namespace

Viewer::Viewer(TetherController& tether, DevelopController& develop, Options options, QWidget* parent)
    : QWidget(parent),
      tether_(tether),
      develop_(develop),
      options_(std::move(options)),
      image_(new QLabel(this)),
      photo_(new PhotoImage(this)) {
    setObjectName(QStringLiteral("viewer"));
    // Photos are always judged on a neutral dark background.
    setAttribute(Qt::WA_StyledBackground);
    // The #viewer selector matches the object name set above, which keeps the background and
    // radius off the child widgets.
    setStyleSheet(QStringLiteral("#viewer { background: #1b1b1b; border-radius: %1px; }").arg(options_.borderRadius));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    image_->setAlignment(Qt::AlignCenter);
    // A label showing a pixmap asks for at least the pixmap's size. The explicit minimum lets the
    // viewer shrink below the last frame.
    image_->setMinimumSize(1, 1);
    image_->setTextFormat(Qt::PlainText);
    image_->setStyleSheet(QStringLiteral("color: #9e9e9e; background: transparent;"));
    grid->addWidget(image_, 0, 0, 1, 3);
    // The selected photo, developed with the current look; the live view
    // frame stays a plain picture in the label above.
    photo_->setObjectName(QStringLiteral("viewerPhoto"));
    photo_->setMinimumSize(1, 1);
    // Its placeholder and spinner in the viewer's muted grey, which reads on
    // the dark background in both themes.
    photo_->setMutedColor(QColor(0x9e, 0x9e, 0x9e));
    // Same cell as the label: refresh() shows exactly one of the two.
    grid->addWidget(photo_, 0, 0, 1, 3);
    if (options_.onConnect) {
        connect_ = new QPushButton(this);
        connect_->setObjectName(QStringLiteral("viewerConnect"));
        connect(connect_, &QPushButton::clicked, this, [this] { options_.onConnect(); });
        // Under the photo, so it never covers the photo's name.
        grid->addWidget(connect_, 1, 0, 1, 3, Qt::AlignHCenter | Qt::AlignTop);
        // All spare height goes to the photo's row, so the button's row stays as low as the
        // button.
        grid->setRowStretch(0, 1);
    }
    if (options_.showArrows) {
        // Created after the picture widgets, so the arrows stack above them in the shared row.
        previous_ = new QPushButton(QStringLiteral("chevron_left"), this);
        next_ = new QPushButton(QStringLiteral("chevron_right"), this);
        for (auto* b : {previous_, next_}) {
            b->setFont(QFont(iconFontFamily(), 24));
            b->setFlat(true);
            b->setFocusPolicy(Qt::NoFocus);
            b->setStyleSheet(QStringLiteral("color: white;"));
        }
        connect(previous_, &QPushButton::clicked, this, [this] { tether_.step(-1); });
        connect(next_, &QPushButton::clicked, this, [this] { tether_.step(1); });
        grid->addWidget(previous_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(next_, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    }
    connect(&tether_, &TetherController::changed, this, &Viewer::refresh);
    connect(&develop_, &DevelopController::changed, this, &Viewer::refresh);
    refresh();
}

void Viewer::refresh() {
    auto path = tether_.selectedPhoto();
    // Until the first frame has arrived, live view still shows the selected photo.
    const bool live = tether_.liveView() && tether_.frame();
    image_->setVisible(live);
    photo_->setVisible(!live);
    if (live) {
        QPixmap frame;
        frame.loadFromData(*tether_.frame());
        image_->setPixmap(frame.scaled(image_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        photo_->setPath(path.value_or(QString()));
        photo_->setQuarterTurns(path ? tether_.rotationOf(*path) : 0);
        // The preset under the pointer in the preset browser, while there is one.
        photo_->setSettings(develop_.preview().value_or(develop_.settings()));
    }
    if (connect_) {
        connect_->setText(currentStrings().pick("Connect camera", "Camera verbinden"));
        connect_->setVisible(tether_.status() != ConnectionStatus::connected);
    }
    // The arrows go by liveView() alone, so they are hidden even while live view waits for its
    // first frame.
    bool arrows = !tether_.liveView() && tether_.photos().size() >= 2;
    if (previous_) previous_->setVisible(arrows);
    if (next_) next_->setVisible(arrows);
}

Filmstrip::Filmstrip(TetherController& tether, DevelopController& develop, int height, QWidget* parent)
    : QScrollArea(parent), tether_(tether), develop_(develop), row_(new QWidget), height_(height) {
    setObjectName(QStringLiteral("filmstrip"));
    setFixedHeight(height);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(row_);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);
    // Keeps the thumbnails to the left. It must stay the last item, because refresh() clears the
    // row down to one item and inserts before it.
    layout->addStretch();
    setWidget(row_);
    connect(&tether_, &TetherController::changed, this, &Filmstrip::refresh);
    connect(&develop_, &DevelopController::changed, this, [this] { updateThumbnailLooks(row_, develop_); });
    refresh();
}

void Filmstrip::refresh() {
    // Spares a rebuild when a signal changed neither the list nor the selection. On the first call
    // without photos or selection this returns too, leaving the row with just its stretch.
    if (tether_.photos() == shown_ && tether_.selectedIndex() == shownSelected_) return;
    shown_ = tether_.photos();
    shownSelected_ = tether_.selectedIndex();
    auto* layout = static_cast<QHBoxLayout*>(row_->layout());
    while (layout->count() > 1) delete layout->takeAt(0)->widget();
    // A strip 80 high gives a side of 64 and buttons of 96 by 64; the 16 includes the layout's 6
    // above and 6 below.
    int side = height_ - 16;
    for (qsizetype i = 0; i < shown_.size(); ++i) {
        auto* thumb = new QToolButton(row_);
        thumb->setFocusPolicy(Qt::NoFocus);
        thumb->setFixedSize(side * 3 / 2, side);
        addThumbnailPhoto(thumb, shown_[i], 2, develop_, tether_);
        thumb->setCheckable(true);
        // Without a selection the optional equals no index, so no button is checked.
        thumb->setChecked(shownSelected_ == i);
        thumb->setToolTip(QFileInfo(shown_[i]).fileName());
        connect(thumb, &QToolButton::clicked, this, [this, i] { tether_.selectPhoto(i); });
        layout->insertWidget(int(i), thumb);
    }
}

GalleryView::GalleryView(TetherController& tether, GalleryController& gallery, DevelopController& develop,
                         QWidget* parent)
    : QScrollArea(parent), tether_(tether), gallery_(gallery), develop_(develop) {
    setObjectName(QStringLiteral("galleryView"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    connect(&gallery_, &GalleryController::changed, this, &GalleryView::refresh);
    connect(&develop_, &DevelopController::changed, this, [this] { updateThumbnailLooks(widget(), develop_); });
    refresh();
}

void GalleryView::refresh() {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setSpacing(6);
    int tile = gallery_.tileSize();
    // A viewport 700 wide with tiles of 160 gives 688 / 166, so 4 columns. At least one is kept,
    // since the placement below divides by this number.
    int columns = std::max(1, (viewport()->width() - 12) / (tile + 6));
    QStringList photos = tether_.photos();
    if (gallery_.newestFirst()) std::reverse(photos.begin(), photos.end());
    int n = 0;
    for (const QString& path : photos) {
        // Skipped photos do not advance n, so the grid has no gaps. With 4 columns, the sixth
        // photo kept has n = 5 and lands in row 1, column 1.
        if (!keeps(gallery_.format(), path)) continue;
        auto* thumb = new QToolButton(grid);
        thumb->setFocusPolicy(Qt::NoFocus);
        thumb->setFixedSize(tile, tile);
        addThumbnailPhoto(thumb, path, 4, develop_, tether_);
        thumb->setCheckable(true);
        thumb->setChecked(gallery_.selection().contains(path));
        connect(thumb, &QToolButton::clicked, this, [this, path] { gallery_.toggleSelected(path); });
        layout->addWidget(thumb, n / columns, n % columns);
        ++n;
    }
    // An empty row and column past the tiles take the spare room, which keeps the tiles together
    // at the top left. Five photos in 4 columns fill rows 0 and 1, and row 2 stretches.
    layout->setRowStretch(n / columns + 1, 1);
    layout->setColumnStretch(columns, 1);
    setWidget(grid);
}
