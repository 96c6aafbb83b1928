#include "ui/gallery/viewer.h"

#include "base/async.h"
#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/progress_ring.h"
#include "l10n/app_localizations.h"
#include "state/photo_format.h"
#include "state/vindora.h"
#include "ui/gallery/upload_badge.h"
#include "ui/gallery/viewer_overlays.h"
#include "ui/gallery/viewer_zoom.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>

#include <memory>

namespace {

// Photos are judged on this, whatever the theme.
const QColor kBackground(0x11, 0x12, 0x15);
const QColor kAccent(0x4B, 0x49, 0xAC);
const QColor kAccentLight(0x7D, 0x7B, 0xEA);
const QColor kLive(0xE5, 0x38, 0x3B);


}  // namespace

namespace {

// The viewer's rounded corners: what lies outside them is painted in the
// colour behind the viewer (the page's, in every layout), smoothly.
void paintCornerMask(QPainter& p, const QRectF& r, int radius, const QColor& behind) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath outside;
    outside.addRect(r);
    QPainterPath inside;
    inside.addRoundedRect(r, radius, radius);
    p.fillPath(outside.subtracted(inside), behind);
    p.restore();
}

}  // namespace

// The latest live-view frame, fitted whole and turned; the previous frame
// stays on screen while the next one decodes off the UI thread. Frames that
// arrive during a decode are skipped but for the newest. Each decoded frame
// is painted once: a new frame's bytes alone repaint nothing, as the image
// on screen is still the one before. It paints every pixel of its rect (the
// viewer's ground around the frame), so a frame repaints nothing beneath it.
//
// The overlays that lie over the picture (the live marker, the rotate
// buttons, the rounded corners) are painted by the frame too, above the
// picture, from a picture of each overlay made when that overlay changes
// (shown, moved, hovered, pressed). They stay in their places beneath it,
// so that they take the clicks, hovers and tooltips (the frame lets the
// mouse through): a new frame then repaints the frame alone instead of
// every translucent overlay over it as well.
class Viewer::LiveFrame final : public QWidget {
public:
    LiveFrame(QWidget* parent, int cornerRadius)
        : QWidget(parent), watcher_(new QFutureWatcher<QImage>(this)), cornerRadius_(cornerRadius) {
        setObjectName(QStringLiteral("viewerLiveFrame"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        QObject::connect(watcher_, &QFutureWatcher<QImage>::finished, this, [this] {
            QImage image = watcher_->result();
            if (!image.isNull()) {
                image_ = std::move(image);
                update();
            }
            decoding_ = false;
            if (next_) {
                QByteArray bytes = std::move(*next_);
                next_.reset();
                decode(std::move(bytes));
            }
        });
    }

    // Paints `overlay` (a widget of the viewer, stacked beneath this frame)
    // over the picture while it is visible.
    void cover(QWidget* overlay) {
        if (!overlay) return;
        covered_.push_back({overlay, QImage(), true});
        overlay->installEventFilter(this);
    }

    void show(const QByteArray& bytes, int turns) {
        if (turns != turns_) {
            turns_ = turns;
            update();
        }
        // The controller keeps one byte object per frame.
        if (bytes.constData() != shown_.constData() || bytes.size() != shown_.size()) {
            shown_ = bytes;
            if (decoding_)
                next_ = bytes;
            else
                decode(bytes);
        }
    }
    void clear() {
        shown_.clear();
        next_.reset();
        image_ = QImage();
    }
    int turns() const { return turns_; }
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), kBackground);
        if (!image_.isNull()) {
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            const QSizeF box = turns_ % 2 ? QSizeF(size()).transposed() : QSizeF(size());
            const QSizeF shown = QSizeF(image_.size()).scaled(box, Qt::KeepAspectRatio);
            p.translate(QRectF(rect()).center());
            p.rotate(90.0 * turns_);
            p.drawImage(QRectF(QPointF(-shown.width() / 2, -shown.height() / 2), shown), image_);
            p.restore();
        }
        for (Covered& c : covered_) {
            if (!c.overlay->isVisibleTo(parentWidget())) continue;
            if (c.stale) {
                c.picture = pictureOf(c.overlay);
                c.stale = false;
            }
            p.drawImage(placeOf(c.overlay).topLeft(), c.picture);
        }
        if (cornerRadius_ > 0) paintCornerMask(p, QRectF(rect()), cornerRadius_, palette().color(QPalette::Window));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::EnabledChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            for (Covered& c : covered_) {
                if (c.overlay != watched) continue;
                c.stale = true;
                // Where it was and where it is: a move leaves its old place.
                update(c.shownAt);
                c.shownAt = placeOf(c.overlay);
                update(c.shownAt);
            }
            break;
        default: break;
        }
        return false;
    }

private:
    struct Covered {
        QWidget* overlay;
        QImage picture;
        bool stale;
        QRect shownAt;
    };

    QRect placeOf(QWidget* overlay) const {
        return QRect(overlay->mapTo(parentWidget(), QPoint()) - pos(), overlay->size());
    }

    // The overlay with what it holds, on transparent ground.
    QImage pictureOf(QWidget* overlay) const {
        const qreal ratio = devicePixelRatioF();
        QImage picture(overlay->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        overlay->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        return picture;
    }

    void decode(QByteArray bytes) {
        decoding_ = true;
        // The watcher belongs to this view: a result that arrives after the
        // view has gone reaches nobody.
        auto promise = std::make_shared<QPromise<QImage>>();
        promise->start();
        watcher_->setFuture(promise->future());
        QThreadPool::globalInstance()->start([promise, bytes = std::move(bytes)] {
            promise->addResult(QImage::fromData(bytes));
            promise->finish();
        });
    }

    QFutureWatcher<QImage>* watcher_;
    QByteArray shown_;
    std::optional<QByteArray> next_;
    QImage image_;
    bool decoding_ = false;
    int turns_ = 0;
    const int cornerRadius_;
    std::vector<Covered> covered_;
};

// Paints what lies outside the viewer's rounded corners in the colour behind
// the viewer, smoothly, over everything the viewer holds.
class Viewer::Corners final : public QWidget {
public:
    Corners(QWidget* parent, int radius) : QWidget(parent), radius_(radius) {
        setObjectName(QStringLiteral("viewerCorners"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintCornerMask(p, QRectF(rect()), radius_, palette().color(QPalette::Window));
    }

private:
    int radius_;
};

Viewer::Viewer(TetherController& tether, DevelopController& develop, Options options, QWidget* parent)
    : QWidget(parent),
      tether_(tether),
      develop_(develop),
      options_(std::move(options)),
      zoom_(new ZoomArea(this)),
      live_(new LiveFrame(this, options_.borderRadius)),
      waiting_(whiteRing(28, this)) {
    setObjectName(QStringLiteral("viewer"));
    setMinimumSize(120, 120);
    // It fills its whole rect (paintEvent): nothing behind it repaints with it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    waiting_->setObjectName(QStringLiteral("viewerLiveWaiting"));
    connect(zoom_, &ZoomArea::swiped, this, &Viewer::swipe);
    buildIdle();
    buildUploadBadge();
    if (options_.borderRadius > 0) corners_ = new Corners(this, options_.borderRadius);
    tether_.onChanges({&TetherController::statusChanged, &TetherController::liveViewChanged,
                       &TetherController::captureChanged, &TetherController::photosChanged,
                       &TetherController::selectionChanged, &TetherController::rotationsChanged},
                      this, &Viewer::refresh);
    // A frame changes only the picture: the rest stays as it is.
    connect(&tether_, &TetherController::liveFrameChanged, this, &Viewer::showLive);
    connect(&develop_, &DevelopController::changed, this, &Viewer::refresh);
    refresh();
}

Viewer::~Viewer() = default;

QWidget* Viewer::idleScreen() const { return idle_; }
QWidget* Viewer::liveFrame() const { return live_; }
QWidget* Viewer::spinner() const { return waiting_; }
int Viewer::liveTurns() const { return live_->turns(); }
QWidget* Viewer::cornerMask() const { return corners_; }

void Viewer::buildIdle() {
    idle_ = new QScrollArea(this);
    idle_->setObjectName(QStringLiteral("viewerIdle"));
    idle_->setWidgetResizable(true);
    idle_->setFrameShape(QFrame::NoFrame);
    idle_->setFocusPolicy(Qt::NoFocus);
    idle_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Made in the viewport it is shown in, so that the style sheet matches
    // its labels once.
    auto* page = new QWidget(idle_->viewport());
    auto* column = new QVBoxLayout(page);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(0);
    idleBadge_ = new QLabel(page);
    idleBadge_->setObjectName(QStringLiteral("viewerIdleBadge"));
    idleBadge_->setFixedSize(88, 88);
    idleBadge_->setAlignment(Qt::AlignCenter);
    QFont glyph(iconFontFamily());
    glyph.setPixelSize(40);
    idleBadge_->setFont(glyph);
    idleBadge_->setStyleSheet(QStringLiteral("QLabel { color: #7D7BEA; background: rgba(75, 73, 172, 46);"
                                             " border: 1.5px solid rgba(125, 123, 234, 128); border-radius: 44px; }"));
    column->addWidget(idleBadge_, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    idleTitle_ = new QLabel(page);
    idleTitle_->setObjectName(QStringLiteral("viewerIdleTitle"));
    idleTitle_->setAlignment(Qt::AlignCenter);
    idleTitle_->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 700;"));
    column->addWidget(idleTitle_);
    column->addSpacing(6);
    idleSubtitle_ = new QLabel(page);
    idleSubtitle_->setObjectName(QStringLiteral("viewerIdleSubtitle"));
    idleSubtitle_->setAlignment(Qt::AlignCenter);
    idleSubtitle_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 153);"));
    column->addWidget(idleSubtitle_);
    if (options_.onConnect) {
        column->addSpacing(20);
        connect_ = new QPushButton(page);
        connect_->setObjectName(QStringLiteral("viewerConnect"));
        connect_->setIcon(glyphIcon(QStringLiteral("usb"), 18, Qt::white));
        connect_->setStyleSheet(QStringLiteral("QPushButton { background: #4B49AC; color: white; border: none; }"
                                               "QPushButton:hover { background: #5B59BC; }"));
        connect_->setCursor(Qt::PointingHandCursor);
        connect(connect_, &QPushButton::clicked, this, [this] { options_.onConnect(); });
        column->addWidget(connect_, 0, Qt::AlignHCenter);
    }
    idle_->setWidget(page);
}

// Made once, when first shown or asked for: at start the idle screen is
// shown with none of them, and the first frame should not wait for two
// dozen hidden widgets.
void Viewer::buildOverlays() {
    if (top_) return;
    top_ = new QWidget(this);
    top_->setObjectName(QStringLiteral("viewerTopRow"));
    auto* row = new QHBoxLayout(top_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    nameBadge_ = new ViewerBadge(top_);
    nameText_ = nameBadge_->addText();
    nameText_->setObjectName(QStringLiteral("viewerPhotoName"));
    liveBadge_ = new ViewerBadge(top_);
    liveBadge_->setObjectName(QStringLiteral("viewerLiveBadge"));
    liveBadge_->setColor(kLive);
    auto* dot = new QWidget(liveBadge_);
    dot->setFixedSize(9, 9);
    dot->setStyleSheet(QStringLiteral("background: white; border-radius: 4px;"));
    liveBadge_->row()->setSpacing(6);
    liveBadge_->row()->addWidget(dot);
    auto* liveText = new QLabel(QStringLiteral("LIVE"), liveBadge_);
    liveText->setStyleSheet(QStringLiteral("color: white; font-size: 12px; font-weight: 700;"));
    liveBadge_->row()->addWidget(liveText);
    row->addWidget(nameBadge_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(liveBadge_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    compare_ = new CompareButton(top_);
    compare_->setObjectName(QStringLiteral("viewerCompare"));
    connect(compare_, &CompareButton::heldChanged, this, [this](bool held) {
        comparing_ = held;
        refresh();
    });
    row->addWidget(compare_);
    rotateLeft_ = new OverlayButton(QStringLiteral("rotate_left"), 0.55, top_);
    rotateLeft_->setObjectName(QStringLiteral("viewerRotateLeft"));
    rotateRight_ = new OverlayButton(QStringLiteral("rotate_right"), 0.55, top_);
    rotateRight_->setObjectName(QStringLiteral("viewerRotateRight"));
    connect(rotateLeft_, &QToolButton::clicked, this, [this] { tether_.rotate(-1); });
    connect(rotateRight_, &QToolButton::clicked, this, [this] { tether_.rotate(1); });
    row->addWidget(rotateLeft_);
    row->addWidget(rotateRight_);

    if (options_.showArrows) {
        previous_ = new OverlayButton(QStringLiteral("chevron_left"), 0.40, this);
        previous_->setObjectName(QStringLiteral("viewerPrevious"));
        next_ = new OverlayButton(QStringLiteral("chevron_right"), 0.40, this);
        next_->setObjectName(QStringLiteral("viewerNext"));
        connect(previous_, &QToolButton::clicked, this, [this] { tether_.step(-1); });
        connect(next_, &QToolButton::clicked, this, [this] { tether_.step(1); });
    }

    activity_ = new ViewerBadge(this);
    activity_->setObjectName(QStringLiteral("viewerActivity"));
    auto* ring = whiteRing(12, activity_);
    activity_->row()->addWidget(ring, 0, Qt::AlignVCenter);
    activityText_ = activity_->addText();
    activityText_->setObjectName(QStringLiteral("viewerActivityText"));
    // The activity and upload badges stay over the frame: they move
    // (spinners, progress) by themselves.
    for (QWidget* overlay : std::initializer_list<QWidget*>{liveBadge_, nameBadge_, compare_, rotateLeft_,
                                                            rotateRight_, previous_, next_})
        live_->cover(overlay);
}

void Viewer::overlays() {
    if (top_) return;
    buildOverlays();
    refreshOverlays();
    place();
}

// Made with the viewer: it follows the service's uploads by itself.
void Viewer::buildUploadBadge() {
    if (!options_.vindora) return;
    upload_ = new UploadBadge(*options_.vindora, this);
    // After the badge has taken the change in: its size follows its text.
    connect(options_.vindora, &VindoraController::changed, this, &Viewer::place);
}

void Viewer::swipe(double velocity) {
    if (std::abs(velocity) < kSwipeSpeed) return;
    tether_.step(velocity < 0 ? 1 : -1);
}

void Viewer::refresh() {
    const auto& s = currentStrings();
    const std::optional<QString> selected = tether_.selectedPhoto();
    if (selected != shownPhoto_) {
        // A photo is always first shown whole.
        shownPhoto_ = selected;
        zoom_->setTransform(QTransform());
    }
    const bool live = tether_.liveView();
    const bool photo = !live && selected.has_value();
    idle_->setVisible(!live && !selected);
    zoom_->setVisible(photo);
    showLive();
    if (photo) {
        std::optional<DevelopSettings> look;
        if (!comparing_) look = develop_.preview().value_or(develop_.settings());
        zoom_->setPhoto(*selected, tether_.rotationOf(*selected), look);
    } else if (!selected) {
        zoom_->setPhoto(QString(), 0, std::nullopt);
    }
    // During live view the photo stays decoded for when it ends.
    if (!live && !selected) {
        const bool connected = tether_.status() == ConnectionStatus::connected;
        idleBadge_->setText(connected ? QStringLiteral("photo_camera") : QStringLiteral("no_photography"));
        idleTitle_->setText(connected ? s.pick("Ready to shoot", "Klaar om te fotograferen")
                                      : s.pick("No camera connected", "Geen camera verbonden"));
        idleSubtitle_->setText(connected ? s.pick("Press the shutter to take a photo",
                                                  "Druk op de ontspanknop om een foto te maken")
                                         : s.pick("Connect a camera to start shooting",
                                                  "Verbind een camera om te beginnen"));
        if (connect_) {
            connect_->setText(s.pick("Connect camera", "Camera verbinden"));
            connect_->setVisible(!connected);
        }
    }

    const bool busy = tether_.capturing() || tether_.downloading();
    const bool arrows = !live && tether_.photos().size() >= 2;
    // The overlays are made the first time any of them is shown.
    if (live || selected || busy || arrows) buildOverlays();
    if (top_) refreshOverlays();
    place();
}

void Viewer::refreshOverlays() {
    const auto& s = currentStrings();
    const std::optional<QString> selected = tether_.selectedPhoto();
    const bool live = tether_.liveView();
    top_->setVisible(live || selected);
    liveBadge_->setVisible(live);
    nameBadge_->setVisible(!live);
    if (!live && selected) {
        // The place stays whole; a long name is cut in its middle.
        const QString position = QStringLiteral("   ") + QString::number(*tether_.selectedIndex() + 1) +
                              QStringLiteral(" / ") + QString::number(tether_.photos().size());
        nameText_->setText(photoFileName(*selected) + position);
        nameText_->setElideMode(Qt::ElideMiddle, position.size());
    }
    compare_->setVisible(!live && !develop_.settings().isNeutral());
    compare_->setToolTip(s.pick("Hold to compare with the original",
                                "Ingedrukt houden om met het origineel te vergelijken"));
    rotateLeft_->setToolTip(live ? s.pick("Rotate live view left (Shift+R)", "Liveweergave linksom draaien (Shift+R)")
                                 : s.pick("Rotate preview left (Shift+R)", "Voorvertoning linksom draaien (Shift+R)"));
    rotateRight_->setToolTip(live ? s.pick("Rotate live view right (R)", "Liveweergave rechtsom draaien (R)")
                                  : s.pick("Rotate preview right (R)", "Voorvertoning rechtsom draaien (R)"));
    const bool arrows = !live && tether_.photos().size() >= 2;
    if (previous_) previous_->setVisible(arrows);
    if (next_) next_->setVisible(arrows);

    const bool busy = tether_.capturing() || tether_.downloading();
    activity_->setVisible(busy);
    if (busy) {
        activityText_->setText(tether_.downloading()
                                   ? (s.isDutch() ? *tether_.downloading() + QStringLiteral(" downloaden")
                                                  : QStringLiteral("Downloading ") + *tether_.downloading())
                                   : s.pick("Capturing…", "Opname maken…"));
    }
}

void Viewer::showLive() {
    const bool live = tether_.liveView();
    live_->setVisible(live && tether_.frame());
    waiting_->setVisible(live && !tether_.frame());
    if (live) {
        const int auto_ = tether_.autoRotateLiveView() ? tether_.orientation().value_or(0) : 0;
        const int turns = (((auto_ + tether_.liveViewRotation()) % 4) + 4) % 4;
        if (tether_.frame()) live_->show(*tether_.frame(), turns);
    } else {
        live_->clear();
    }
}

void Viewer::place() {
    const QRect all = rect();
    zoom_->setGeometry(all);
    live_->setGeometry(all);
    idle_->setGeometry(all);
    waiting_->move(all.center() - QPoint(waiting_->width() / 2, waiting_->height() / 2));
    if (top_) top_->setGeometry(8, 8, std::max(0, width() - 16), 48);
    if (previous_) previous_->move(8, height() / 2 - 24);
    if (next_) next_->move(width() - 8 - 48, height() / 2 - 24);

    // The bottom row: the activity badge on the left, the upload badge on
    // the right with 8 before it, each at most half the row.
    const int rowWidth = std::max(0, width() - 24);
    const int half = std::max(0, (rowWidth - 8) / 2);
    int uploadWidth = 0;
    if (upload_ && !upload_->isHidden()) {
        const QSize hint = upload_->sizeHint();
        uploadWidth = std::min(hint.width(), half);
        upload_->setGeometry(12 + rowWidth - uploadWidth, height() - 12 - hint.height(), uploadWidth, hint.height());
    }
    if (activity_ && !activity_->isHidden()) {
        const QSize hint = activity_->sizeHint();
        const int area = rowWidth - 8 - uploadWidth;
        activity_->setGeometry(12, height() - 12 - hint.height(), std::min(hint.width(), std::max(0, area)),
                               hint.height());
    }
    if (top_) top_->raise();
    if (previous_) previous_->raise();
    if (next_) next_->raise();
    if (corners_) {
        corners_->setGeometry(all);
        corners_->raise();
    }
    // The live frame paints what it covers; the badges that move by
    // themselves lie over it (clear of the corners, 12 in from the edges).
    live_->raise();
    if (activity_) activity_->raise();
    if (upload_) upload_->raise();
}

void Viewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void Viewer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
}
