#include "ui/photos/photo_image.h"

#include "develop/develop_fallback.h"
#include "develop/develop_lookup.h"
#include "develop/develop_renderer.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"
#include "kit/fonts.h"

#include <QBackingStore>
#include <QCoroFuture>
#include <QDebug>
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

struct Placement {
    QRectF destination;  // in the photo box, canvas units, on the device-pixel grid
    QRectF source;       // in photo pixels
    QSize pixels;        // device pixels of the destination
};

Placement place(QSize image, QSizeF box, PhotoFit fit, double ratio) {
    Placement out;
    if (image.isEmpty() || box.isEmpty()) return out;
    const double sx = box.width() / image.width(), sy = box.height() / image.height();
    QSizeF shown;
    if (fit == PhotoFit::contain) {
        const double s = std::min(sx, sy);
        shown = QSizeF(image.width() * s, image.height() * s);
        out.source = QRectF(QPointF(0, 0), QSizeF(image));
    } else {
        const double s = std::max(sx, sy);
        shown = box;
        const QSizeF part(box.width() / s, box.height() / s);
        out.source = QRectF(QPointF((image.width() - part.width()) / 2, (image.height() - part.height()) / 2), part);
    }
    out.pixels = QSize(std::max(1, int(std::lround(shown.width() * ratio))),
                       std::max(1, int(std::lround(shown.height() * ratio))));
    const QPointF corner(std::round((box.width() - shown.width()) / 2 * ratio) / ratio,
                         std::round((box.height() - shown.height()) / 2 * ratio) / ratio);
    out.destination = QRectF(corner, QSizeF(out.pixels) / ratio);
    return out;
}

QImage plainFrame(const QImage& image, const QRectF& source, QSize pixels) {
    const QRect part = source.toRect();
    QImage cut = part == image.rect() ? image : image.copy(part);
    if (cut.size() == pixels) return cut;
    return cut.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QCoro::Task<PhotoFrame> developPhotoFrameLater(QImage photo, QSizeF box, PhotoFit fit, double ratio,
                                               std::optional<DevelopSettings> settings, QImage lookup,
                                               std::optional<QImage> lut, std::function<bool()> wanted) {
    const Placement at = place(photo.size(), box, fit, ratio);
    if (at.pixels.isEmpty()) co_return PhotoFrame{};
    const bool developed = settings && !settings->isNeutral();
    if (developed && DevelopShader::isAvailable()) {
        if (auto frame = DevelopShader::frame(photo, lookup, lut, *settings, at.destination, at.source, ratio)) {
            frame->wanted = wanted;
            QFuture<QImage> drawing = DevelopRenderer::instance().renderLater(std::move(*frame));
            QImage out = co_await drawing;
            if (!out.isNull()) co_return PhotoFrame{std::move(out), at.destination, true};
            if (!wanted()) co_return PhotoFrame{};
        }
    }
    // The photo as it is needs no work when it fits exactly.
    if (!developed && at.source == QRectF(photo.rect()) && at.pixels == photo.size())
        co_return PhotoFrame{std::move(photo), at.destination, false};
    // Scaling a decoded photo to the view's size and the colour matrix take
    // tens of milliseconds at camera sizes.
    QFuture<QImage> making = QtConcurrent::run(&photoWorkers(), [photo = std::move(photo), at, developed, settings,
                                                                  wanted]() -> QImage {
        runBelowTheUiThread();
        if (!wanted()) return {};
        QImage plain = plainFrame(photo, at.source, at.pixels);
        return developed ? DevelopFallback::developed(plain, *settings) : plain;
    });
    QImage out = co_await making;
    co_return PhotoFrame{std::move(out), at.destination, false};
}

PhotoImage::PhotoImage(QWidget* parent) : QWidget(parent), spinner_(new QTimer(this)) {
    spinner_->setInterval(40);
    connect(spinner_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // The look's LUT imported after it was found missing: ask again (queued,
    // so the program's cache has forgotten the missing one first).
    connect(
        &LutStore::events(), &LutStoreEvents::added, this,
        [this](const QString& id) {
            if (id == lutId_ && !lut_ && developed() && DevelopShader::isAvailable())
                async::fireAndForget(fetchLut(id), "LUT image");
        },
        Qt::QueuedConnection);
    // Made after the first frame: a photo shown meanwhile through the
    // colour matrix is drawn again through the program.
    connect(&DevelopShader::events(), &DevelopShaderEvents::loadEnded, this, [this] {
        updateLookImages();
        scheduleRender();
    });
}

PhotoImage::~PhotoImage() = default;

void PhotoImage::setPath(const QString& path) {
    if (path == path_) return;
    path_ = path;
    ++generation_;
    source_.reset();
    decoding_.reset();
    if (path.isEmpty()) {
        image_ = {};
        dropFrame();
        setState(State::empty);
        return;
    }
    if (decodesDirectly(path)) {
        // The previous photo stays on screen, as it is, until this one is
        // decoded.
        source_ = PhotoSource{path, std::nullopt};
        scheduleRender(false);
        return;
    }
    image_ = {};
    dropFrame();
    setState(State::loading);
    async::fireAndForget(fetch(generation_), "Photo preview");
}

void PhotoImage::setCacheWidth(std::optional<int> width) {
    if (width == cacheWidth_) return;
    cacheWidth_ = width;
    scheduleRender();
}

void PhotoImage::setFit(PhotoFit fit) {
    if (fit == fit_) return;
    fit_ = fit;
    scheduleRender();
}

void PhotoImage::setQuarterTurns(int turns) {
    turns = ((turns % 4) + 4) % 4;
    if (turns == turns_) return;
    turns_ = turns;
    scheduleRender();
}

void PhotoImage::setSettings(std::optional<DevelopSettings> settings) {
    if (settings == settings_) return;
    settings_ = std::move(settings);
    updateLookImages();
    scheduleRender();
}

void PhotoImage::setMutedColor(std::optional<QColor> color) {
    muted_ = color;
    update();
}

QColor PhotoImage::mutedColor() const { return muted_.value_or(palette().color(QPalette::PlaceholderText)); }

QSizeF PhotoImage::photoBox() const {
    const QSizeF area = contentsRect().size();
    return turns_ % 2 ? area.transposed() : area;
}

DecodeRequest PhotoImage::decodeRequest() const {
    DecodeRequest request;
    const QSizeF box = photoBox() * devicePixelRatioF();
    request.box = QSize(int(std::ceil(box.width())), int(std::ceil(box.height())));
    request.fit = fit_;
    request.cacheWidth = cacheWidth_;
    // Bounded by what the program can take only where it draws: asking for
    // it makes it.
    request.maxSide = developed() && DevelopShader::isAvailable() ? DevelopRenderer::instance().maxTextureSize() : 0;
    return request;
}

void PhotoImage::setState(State state) {
    state_ = state;
    if (state == State::loading)
        spinner_->start();
    else
        spinner_->stop();
    update();
}

void PhotoImage::dropFrame() {
    shownTicket_ = ++*frameTicket_;
    frame_ = {};
    frameByProgram_ = false;
}

void PhotoImage::scheduleRender(bool frame) {
    frameWanted_ |= frame;
    if (renderPending_) return;
    renderPending_ = true;
    QMetaObject::invokeMethod(this, &PhotoImage::render, Qt::QueuedConnection);
}

void PhotoImage::render() {
    renderPending_ = false;
    // Hidden views do nothing until shown; showing schedules a render.
    if (!isVisible()) {
        frameWanted_ = false;
        return;
    }
    try {
        if (source_ && !decoding_) {
            DecodeRequest request = decodeRequest();
            if (!request.box.isEmpty()) {
                const bool current = !image_.isNull() && decodedGeneration_ == generation_;
                // A new photo is decoded at the size it is shown at, so that
                // its frame is the decoded picture itself, not a second copy.
                // A box grown beyond that needs more pixels, a smaller cache
                // width fewer: those decode at the coarse reduction, so a
                // window being resized decodes once per step of it.
                DecodeRequest exact = request;
                exact.exact = true;
                const bool resized = current && fullSize_.isValid() &&
                                     (decodeSize(fullSize_, exact).width() > image_.width() ||
                                      (cacheWidth_ && image_.width() > *cacheWidth_));
                request.exact = !current;
                if (!current || resized) async::fireAndForget(decode(generation_, request), "Photo decoding");
            }
        }
        if (frameWanted_) renderFrame();
        frameWanted_ = false;
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Photo drawing failed: ") + QString::fromUtf8(e.what());
        dropFrame();
        setState(State::unreadable);
    }
}

QCoro::Task<> PhotoImage::fetch(quint64 generation) {
    QPointer<PhotoImage> self(this);
    const QString path = path_;
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await PreviewCache::instance().get(path);
    } catch (const std::exception&) {
        bytes.reset();
    }
    if (!self || generation != generation_) co_return;
    if (!bytes) {
        setState(State::unreadable);
        co_return;
    }
    source_ = PhotoSource{path, std::move(bytes)};
    scheduleRender();
}

QCoro::Task<> PhotoImage::decode(quint64 generation, DecodeRequest request) {
    QPointer<PhotoImage> self(this);
    decoding_ = request;
    DecodedPhoto decoded = co_await decodeInBackground(*source_, request);
    if (!self || generation != generation_) co_return;
    decoding_.reset();
    if (decoded.image.isNull()) {
        if (decodedGeneration_ != generation) {
            image_ = {};
            dropFrame();
            setState(State::unreadable);
        }
        co_return;
    }
    image_ = std::move(decoded.image);
    fullSize_ = decoded.fullSize;
    decodedGeneration_ = generation;
    setState(State::shown);
    scheduleRender();
}

bool PhotoImage::developed() const { return settings_ && !settings_->isNeutral(); }

void PhotoImage::updateLookImages() {
    // A neutral look shows the photo as it is: it neither needs the program
    // nor asks for it, which would load the driver (a second and some
    // 70 MB on a software renderer) for nothing. The images are fetched
    // once the look is developed.
    if (!developed() || !DevelopShader::isAvailable()) return;
    const DevelopSettings& s = *settings_;
    if (lookup_.isNull()) {
        lookup_ = DevelopShader::neutralLookup();
        lookupKey_ = DevelopLookup::key(DevelopSettings{});
    }
    if (s.lut() != lutId_) {
        lutId_ = s.lut();
        lut_.reset();
        if (!lutId_.isEmpty()) async::fireAndForget(fetchLut(lutId_), "LUT image");
    }
    const QString key = DevelopLookup::key(s);
    if (key != lookupKey_) {
        lookupKey_ = key;
        if (DevelopShader::needsLookup(s))
            async::fireAndForget(fetchLookup(s, key), "Lookup image");
        else
            lookup_ = DevelopShader::neutralLookup();
    }
}

QCoro::Task<> PhotoImage::fetchLookup(DevelopSettings settings, QString key) {
    QPointer<PhotoImage> self(this);
    QImage image = co_await DevelopShader::lookupImage(settings);
    if (!self || key != lookupKey_) co_return;
    lookup_ = std::move(image);
    scheduleRender();
}

QCoro::Task<> PhotoImage::fetchLut(QString id) {
    QPointer<PhotoImage> self(this);
    std::optional<QImage> image = co_await DevelopShader::lutImage(id);
    if (!self || id != lutId_) co_return;
    lut_ = std::move(image);
    scheduleRender();
}

void PhotoImage::renderFrame() {
    if (image_.isNull()) {
        dropFrame();
        update();
        return;
    }
    const quint64 ticket = ++*frameTicket_;
    const double screenRatio = devicePixelRatioF();
    double ratio = screenRatio;
    // A view larger than the bound (a viewer zoomed in twelve times)
    // shows its frame magnified rather than rendering and holding
    // gigabytes.
    const Placement full = place(image_.size(), photoBox(), fit_, screenRatio);
    const double pixels = double(full.pixels.width()) * full.pixels.height();
    // (A hair below, so that rounding to whole pixels stays within.)
    if (pixels > kMaxFramePixels) ratio = screenRatio * std::sqrt(kMaxFramePixels / pixels) * 0.999;
    async::fireAndForget(makeFrame(ticket, ratio, screenRatio), "Photo drawing");
}

QCoro::Task<> PhotoImage::makeFrame(quint64 ticket, double ratio, double screenRatio) {
    QPointer<PhotoImage> self(this);
    const auto latest = frameTicket_;
    auto wanted = [latest, ticket] { return *latest == ticket; };
    PhotoFrame at;
    try {
        auto making = developPhotoFrameLater(image_, photoBox(), fit_, ratio, settings_, lookup_, lut_, wanted);
        at = co_await std::move(making);
    } catch (const std::exception& e) {
        if (!self || !wanted()) co_return;
        qDebug().noquote() << QStringLiteral("Photo drawing failed: ") + QString::fromUtf8(e.what());
        dropFrame();
        setState(State::unreadable);
        co_return;
    }
    // A frame overtaken while it was made is still shown unless a newer
    // one was: the photo drawn by the colour matrix while the program was
    // made, then drawn again by the program.
    if (!self || ticket <= shownTicket_) co_return;
    if (at.image.isNull()) {
        // Dropped undrawn, or nothing to draw.
        if (!wanted()) co_return;
        dropFrame();
        update();
        co_return;
    }
    shownTicket_ = ticket;
    // Drawn at the destination's size whatever the pixels it has.
    at.image.setDevicePixelRatio(ratio);
    frame_ = std::move(at.image);
    frameByProgram_ = at.byProgram;
    frameScreenRatio_ = screenRatio;
    frameRect_ = at.destination;
    ++renders_;
    framePending_ = true;
    update();
}

void PhotoImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scheduleRender();
}

void PhotoImage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleRender();
}

void PhotoImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    switch (state_) {
        case State::empty:
            return;
        case State::loading:
            paintSpinner(painter);
            return;
        case State::unreadable:
            paintPlaceholder(painter);
            return;
        case State::shown:
            break;
    }
    if (frame_.isNull()) return;
    if (!qFuzzyCompare(frameScreenRatio_, devicePixelRatioF())) scheduleRender();
    const QSizeF box = photoBox();
    painter.translate(QRectF(contentsRect()).center());
    painter.rotate(90.0 * turns_);
    painter.translate(-box.width() / 2, -box.height() / 2);
    // Into its destination rectangle: drawn at a point, a frame of fewer
    // pixels than it covers (a viewer zoomed in twelve times) was not drawn
    // at all.
    painter.drawImage(frameRect_, frame_, QRectF(frame_.rect()));
    // Only a paint into the window's backing store goes to the screen; a
    // grab paints into a picture of its own, and the frame is still to come.
    QBackingStore* store = window()->backingStore();
    if (framePending_ && (!store || redirected(nullptr) == store->paintDevice())) {
        framePending_ = false;
        emit framePainted();
    }
}

void PhotoImage::paintSpinner(QPainter& painter) {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(mutedColor(), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring(QRectF(contentsRect()).center() - QPointF(8, 8), QSizeF(16, 16));  // 18 x 18 with the stroke
    const int start = int(clock.elapsed() % 1000 * 360 / 1000);
    painter.drawArc(ring, -start * 16, 270 * 16);
}

void PhotoImage::paintPlaceholder(QPainter& painter) {
    painter.setPen(mutedColor());
    const QString ext = photoExtension(path_);
    QFont icon(iconFontFamily());
    icon.setPixelSize(24);
    const QRectF area = contentsRect();
    const double textHeight = ext.isEmpty() ? 0 : 18;
    const QRectF iconRect(area.center().x() - 12, area.center().y() - (24 + textHeight) / 2, 24, 24);
    painter.setFont(icon);
    painter.drawText(iconRect, Qt::AlignCenter, QStringLiteral("image_not_supported"));
    if (!ext.isEmpty()) {
        QFont label = font();
        label.setPixelSize(11);
        painter.setFont(label);
        painter.drawText(QRectF(area.left(), iconRect.bottom() + 2, area.width(), textHeight), Qt::AlignHCenter | Qt::AlignTop,
                         ext.mid(1).toUpper());
    }
}
