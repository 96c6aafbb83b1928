// The histogram behind the tone-curve editor: the selected photo as the user
// sees it, but before its tone curves, in four channels of 256 bins. The
// curves are left out on purpose: the user shapes them against the levels
// they act on, and moving a curve point never recomputes anything.
//
// `Histogram` is a value: binning and the render size are plain functions,
// tested without a display. `CurveHistogram` keeps the histogram of the
// selected photo current: it decodes the photo once per selection (at most
// 512 pixels wide), renders it at most 256 pixels on its longer side with the
// look by the same route as the photo view (unchanged, the develop program,
// or the colour-matrix fallback), and recomputes 120 ms after the last change
// of the look. UI thread only.
#pragma once

#include "develop/develop_settings.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

class SelectedPhotoNotifier;

// Four channels, each 256 reals in 0..1; bin i stands for the 8-bit level i.
// Each channel is scaled on its own so that its tallest bin among levels 1 to
// 254 is 1: clipped shadows and highlights (levels 0 and 255) would otherwise
// flatten everything else. They are capped at 1 instead.
class Histogram {
public:
    static constexpr int binCount = 256;
    using Bins = std::array<double, binCount>;

    Histogram() = default;
    Histogram(const Bins& luma, const Bins& red, const Bins& green, const Bins& blue)
        : luma_(luma), red_(red), green_(green), blue_(blue) {}

    const Bins& luma() const { return luma_; }
    const Bins& red() const { return red_; }
    const Bins& green() const { return green_; }
    const Bins& blue() const { return blue_; }
    bool operator==(const Histogram&) const = default;

    // The histogram of RGBA8 pixel bytes (red, green, blue, alpha; alpha is
    // not used). A trailing partial pixel is ignored. Luma is the Rec. 709
    // weighting 0.2126 R + 0.7152 G + 0.0722 B, rounded half away from zero.
    static Histogram fromRgba(std::span<const std::uint8_t> bytes);
    // The same for an image of any format (converted to straight RGBA8).
    static Histogram fromImage(const QImage& image);

    // The size a photo is rendered at for binning: at most 256 on its longer
    // side, never enlarged, each side rounded and at least 1. Empty for an
    // empty photo.
    static QSize renderSize(QSize photo);

    // The photo at `renderSize` with the look, as straight RGBA8: unchanged
    // for neutral settings, else through the develop program, or through the
    // settings' colour matrix when the program is unavailable (no vignette
    // overlay there). A LUT that cannot be loaded is left out. A null photo
    // gives a null image.
    static QCoro::Task<QImage> render(QImage photo, DevelopSettings settings);
    // `render` binned; the empty histogram for a null photo.
    static QCoro::Task<Histogram> of(QImage photo, DevelopSettings settings);

private:
    Bins luma_{};
    Bins red_{};
    Bins green_{};
    Bins blue_{};
};

// The closed outline of a channel drawn in a square of `side` pixels: from
// the bottom-left corner through (i·side/(n−1), (1 − 0.9·vᵢ)·side) for each of
// the n bins to the bottom-right corner. A bin of 1 reaches 90 % of the
// height; taller values leave the square (the painter clips). Empty for no
// bins.
QPainterPath histogramShape(std::span<const double> bins, double side);

// Keeps the histogram of the selected photo current for the current look.
// The owner passes every new look to `setSettings`; the histogram follows
// 120 ms after the last change that matters (any but the point curves and the
// parametric curve amounts) and is announced by `histogramChanged`. Until a
// new one is ready the previous one stays. A photo that cannot be decoded, or
// no selection, gives no histogram. Results of work started before a later
// photo change or computation are dropped.
class CurveHistogram : public QObject {
    Q_OBJECT
public:
    // A small decoded copy of a photo, none when it cannot be had; never
    // throws.
    using Decoder = std::function<QCoro::Task<std::optional<QImage>>(const QString& path)>;
    // The histogram of a decoded photo under a look.
    using Renderer = std::function<QCoro::Task<Histogram>(const QImage& photo, const DevelopSettings& settings)>;

    static constexpr int debounceMs = 120;

    // Empty functions stand for the app's own: the photo view's decoding and
    // `Histogram::of`. Starts on the notifier's photo at once.
    CurveHistogram(SelectedPhotoNotifier& selectedPhoto, const DevelopSettings& settings, QObject* parent = nullptr,
                   Decoder decoder = {}, Renderer renderer = {});
    ~CurveHistogram() override;

    // A new look from the owner. Restarts the debounce unless the look
    // before its curves is the one already shown or being computed.
    void setSettings(const DevelopSettings& settings);
    // Follows another selected-photo notifier from now on.
    void setSelectedPhoto(SelectedPhotoNotifier& selectedPhoto);

    const std::optional<Histogram>& histogram() const { return histogram_; }
    const DevelopSettings& settings() const { return settings_; }

    // The look the histogram is computed with: the four point curves at the
    // identity and the four parametric amounts at 0; the splits and all else
    // stay.
    static DevelopSettings beforeCurves(const DevelopSettings& settings);

    // The debounce timer, and what it does when it fires, for tests that
    // drive it instead of waiting.
    const QTimer& debounceTimer() const { return timer_; }
    void fireDebounceTimer();

signals:
    // `histogram()` is another one, or none.
    void histogramChanged();

private:
    void photoChanged();
    void compute();
    void show(std::optional<Histogram> histogram);
    QCoro::Task<> decode(QString path, quint64 generation);
    QCoro::Task<> render(QImage photo, DevelopSettings settings, quint64 generation);

    QPointer<SelectedPhotoNotifier> selectedPhoto_;
    QMetaObject::Connection listener_;
    DevelopSettings settings_;
    Decoder decoder_;
    Renderer renderer_;

    std::optional<QString> path_;
    std::optional<QImage> photo_;
    // The before-curves look of the latest computation started (its result
    // shown or on the way); none after a photo change.
    std::optional<DevelopSettings> computed_;
    std::optional<Histogram> histogram_;
    QTimer timer_;
    quint64 generation_ = 0;
};
