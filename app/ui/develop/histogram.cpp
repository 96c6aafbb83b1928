#include "ui/develop/histogram.h"

#include "base/async.h"
#include "develop/develop_matrix.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"
#include "state/tether_controller.h"
#include "ui/photos/photo_source.h"

#include <QCoroFuture>

#include <algorithm>
#include <cmath>

namespace {

using Counts = std::array<std::uint32_t, Histogram::binCount>;

// Counts the four channels over any number of pixel runs.
class Binning {
public:
    void add(const std::uint8_t* pixel, std::size_t pixels) {
        for (std::size_t i = 0; i < pixels; ++i, pixel += 4) {
            const unsigned r = pixel[0], g = pixel[1], b = pixel[2];
            ++red_[r];
            ++green_[g];
            ++blue_[b];
            ++luma_[std::lround(0.2126 * r + 0.7152 * g + 0.0722 * b)];
        }
    }

    Histogram result() const { return {scaled(luma_), scaled(red_), scaled(green_), scaled(blue_)}; }

private:
    static Histogram::Bins scaled(const Counts& counts) {
        // The end bins are left out of the scale: a photo with clipped
        // highlights would otherwise show every other level as a flat line.
        std::uint32_t m = *std::max_element(counts.begin() + 1, counts.end() - 1);
        if (m == 0) m = std::max(counts.front(), counts.back());
        Histogram::Bins bins{};
        if (m == 0) return bins;
        for (int i = 0; i < Histogram::binCount; ++i) bins[i] = std::min(double(counts[i]) / m, 1.0);
        return bins;
    }

    Counts luma_{}, red_{}, green_{}, blue_{};
};

}  // namespace

Histogram Histogram::fromRgba(std::span<const std::uint8_t> bytes) {
    Binning binning;
    binning.add(bytes.data(), bytes.size() / 4);
    return binning.result();
}

Histogram Histogram::fromImage(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    Binning binning;
    // Row by row: an image made over outside memory may have a wider stride.
    for (int y = 0; y < rgba.height(); ++y) binning.add(rgba.constScanLine(y), std::size_t(rgba.width()));
    return binning.result();
}

QSize Histogram::renderSize(QSize photo) {
    if (photo.isEmpty()) return {};
    const double s = std::min(256.0 / std::max(photo.width(), photo.height()), 1.0);
    return {std::max(1, int(std::lround(photo.width() * s))), std::max(1, int(std::lround(photo.height() * s)))};
}

namespace {

QImage scaledTo(const QImage& photo, QSize target) {
    return photo.size() == target ? photo : photo.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The frame drawn by the develop program, filling `target` with the whole
// photo, as the photo view draws it (on the renderer's thread, after the
// frames asked before it); null when the program could not draw.
QFuture<QImage> developedFrame(const QImage& photo, const QImage& lookup, const std::optional<QImage>& lut,
                               const DevelopSettings& settings, QSize target) {
    auto frame = DevelopShader::frame(photo, lookup, lut, settings, QRectF(QPointF(0, 0), QSizeF(target)),
                                      QRectF(QPointF(0, 0), QSizeF(photo.size())), 1.0);
    return frame ? DevelopRenderer::instance().renderLater(std::move(*frame)) : QtFuture::makeReadyFuture(QImage());
}

}  // namespace

QCoro::Task<QImage> Histogram::render(QImage photo, DevelopSettings settings) {
    const QSize target = renderSize(photo.size());
    if (target.isEmpty()) co_return QImage();
    if (settings.isNeutral()) co_return scaledTo(photo, target).convertToFormat(QImage::Format_RGBA8888);
    // Levels of the colour matrix would be replaced as soon as the program
    // is there: wait for it instead.
    co_await DevelopShader::ready();
    if (DevelopShader::isAvailable()) {
        // The same lookup and LUT images as the photo views, from the same
        // caches; the photo's texture stays uploaded between computations.
        QImage lookup = DevelopShader::neutralLookup();
        if (DevelopShader::needsLookup(settings)) {
            auto pending = DevelopShader::lookupImage(settings);
            lookup = co_await pending;
        }
        std::optional<QImage> lut;
        if (settings.hasLut()) {
            auto pending = DevelopShader::lutImage(settings.lut());
            lut = co_await pending;
        }
        auto drawing = developedFrame(photo, lookup, lut, settings, target);
        QImage frame = co_await drawing;
        if (!frame.isNull()) co_return frame.convertToFormat(QImage::Format_RGBA8888);
        // A lost context: the colour matrix still tells most of the look.
    }
    // The fallback without its vignette overlay: darkened corners are not
    // levels of the photo. Scaling first gives the same levels (both steps
    // are linear) on a quarter of the pixels or fewer.
    co_return applyColorMatrix(scaledTo(photo, target), colorMatrix(settings))
        .convertToFormat(QImage::Format_RGBA8888);
}

QCoro::Task<Histogram> Histogram::of(QImage photo, DevelopSettings settings) {
    auto task = render(std::move(photo), std::move(settings));
    const QImage rendered = co_await std::move(task);
    co_return rendered.isNull() ? Histogram() : fromImage(rendered);
}

QPainterPath histogramShape(std::span<const double> bins, double side) {
    QPainterPath path;
    if (bins.empty()) return path;
    const std::size_t n = bins.size();
    path.moveTo(0, side);
    if (n == 1) {
        path.lineTo(0, (1 - 0.9 * bins[0]) * side);
        path.lineTo(side, (1 - 0.9 * bins[0]) * side);
    } else {
        for (std::size_t i = 0; i < n; ++i) path.lineTo(double(i) * side / double(n - 1), (1 - 0.9 * bins[i]) * side);
    }
    path.lineTo(side, side);
    path.closeSubpath();
    return path;
}

CurveHistogram::CurveHistogram(SelectedPhotoNotifier& selectedPhoto, const DevelopSettings& settings, QObject* parent,
                               Decoder decoder, Renderer renderer)
    : QObject(parent), settings_(settings), decoder_(std::move(decoder)), renderer_(std::move(renderer)) {
    if (!decoder_) decoder_ = [](const QString& path) { return decodePhoto(path); };
    if (!renderer_)
        renderer_ = [](const QImage& photo, const DevelopSettings& look) { return Histogram::of(photo, look); };
    timer_.setSingleShot(true);
    timer_.setInterval(debounceMs);
    connect(&timer_, &QTimer::timeout, this, &CurveHistogram::compute);
    // The look's LUT imported after it was found missing: count again with
    // it, as the photo view then shows it (queued, so the program's cache has
    // forgotten the missing one first).
    connect(
        &LutStore::events(), &LutStoreEvents::added, this,
        [this](const QString& id) {
            if (!id.isEmpty() && id == settings_.lut()) compute();
        },
        Qt::QueuedConnection);
    setSelectedPhoto(selectedPhoto);
}

CurveHistogram::~CurveHistogram() = default;

DevelopSettings CurveHistogram::beforeCurves(const DevelopSettings& settings) {
    const CurvePoints& identity = ToneCurve::identity();
    return settings.withCurve(identity)
        .withCurveRed(identity)
        .withCurveGreen(identity)
        .withCurveBlue(identity)
        .withParametricHighlights(0)
        .withParametricLights(0)
        .withParametricDarks(0)
        .withParametricShadows(0);
}

void CurveHistogram::setSettings(const DevelopSettings& settings) {
    settings_ = settings;
    if (computed_ && beforeCurves(settings_) == *computed_) return;
    timer_.start();
}

void CurveHistogram::setSelectedPhoto(SelectedPhotoNotifier& selectedPhoto) {
    if (selectedPhoto_ == &selectedPhoto) return;
    disconnect(listener_);
    selectedPhoto_ = &selectedPhoto;
    listener_ = connect(&selectedPhoto, &SelectedPhotoNotifier::changed, this, &CurveHistogram::photoChanged);
    photoChanged();
}

void CurveHistogram::fireDebounceTimer() {
    timer_.stop();
    compute();
}

void CurveHistogram::photoChanged() {
    std::optional<QString> path = selectedPhoto_ ? selectedPhoto_->value() : std::nullopt;
    if (path == path_) return;
    path_ = path;
    const quint64 generation = ++generation_;
    photo_.reset();
    computed_.reset();
    if (!path_) {
        show(std::nullopt);
        return;
    }
    async::fireAndForget(decode(*path_, generation), "Histogram photo");
}

QCoro::Task<> CurveHistogram::decode(QString path, quint64 generation) {
    QPointer<CurveHistogram> self(this);
    auto task = decoder_(path);
    std::optional<QImage> photo = co_await std::move(task);
    if (!self || generation_ != generation) co_return;
    photo_ = std::move(photo);
    if (!photo_) {
        show(std::nullopt);
        co_return;
    }
    compute();
}

void CurveHistogram::compute() {
    // Whatever was pending is covered by this computation of the current look.
    timer_.stop();
    if (!photo_) return;
    DevelopSettings look = beforeCurves(settings_);
    computed_ = look;
    async::fireAndForget(render(*photo_, std::move(look), ++generation_), "Histogram");
}

QCoro::Task<> CurveHistogram::render(QImage photo, DevelopSettings settings, quint64 generation) {
    QPointer<CurveHistogram> self(this);
    auto task = renderer_(photo, settings);
    Histogram histogram = co_await std::move(task);
    if (!self || generation_ != generation) co_return;
    show(std::move(histogram));
}

void CurveHistogram::show(std::optional<Histogram> histogram) {
    if (histogram == histogram_) return;
    histogram_ = std::move(histogram);
    emit histogramChanged();
}
