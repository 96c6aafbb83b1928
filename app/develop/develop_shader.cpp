/*
 * Loads the develop program once per process and turns a photo, a look and its two sampler images
 * into a frame for DevelopRenderer. Process-wide flags in one ShaderState link the parts:
 * expectLoad marks a load as pending, a view's first question may start it, and the end of load
 * clears the flags and wakes whoever waits on loadEnded. For drawing, frame packs the settings
 * into floats with uniforms, derives the stage bits from those floats, and fills in neutral images
 * where the caller has none. Call expectLoad before loadOnFirstUse, because questions are recorded
 * only while a load is pending.
 */
#include "develop/develop_shader.h"

#include "base/async.h"
#include "base/pending_cache.h"
#include "develop/develop_lookup.h"
#include "develop/develop_matrix.h"
#include "develop/develop_uniforms.h"
#include "develop/luts.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDebug>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

// The develop program comes with this library (develop/shaders.qrc); the
// resources of a static library are there only once registered.
static void _initShaders() { Q_INIT_RESOURCE(shaders); }

namespace {

// The flags overlap: pending can be true long before loading is, and loading can be true without
// pending when load is called with no expectLoad before it. Code that needs to know whether a load
// has settled has to look at both.
struct ShaderState {
    bool tried = false;
    bool loading = false;  // the renderer is being made
    bool pending = false;
    bool onFirstUse = false;  // loadOnFirstUse: made when first asked for
    bool asked = false;       // a view asked for the program while pending
    bool program = false;
    QImage neutralLookup;
    QImage emptyLut;
    PendingCache<QImage> lookups{DevelopShader::lookupLimit};
    PendingCache<std::optional<QImage>> luts{DevelopShader::lutLimit};
};

// Both statics are made on the first call. The slot calls state() again, which works because it
// runs only when a LUT is added, after both are complete; calling state() inside the initializer
// itself would re-enter it.
ShaderState& state() {
    static ShaderState s;
    static const bool watching = [] {
        // A LUT added after its id was asked for (and remembered as missing)
        // is built anew on the next request.
        QObject::connect(&LutStore::events(), &LutStoreEvents::added, [](const QString& id) { state().luts.remove(id); });
        return true;
    }();
    (void)watching;
    return s;
}

// An image of RGBA8 pixels, rows top to bottom, 4 bytes a pixel.
QImage imageOf(const uchar* pixels, int width, int height) {
    // Copies the rows, so the image owns its pixels and the caller's buffer may go away
    // afterwards. The caller must supply at least width * height * 4 bytes, as nothing here checks
    // it.
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), pixels + size_t(y) * width * 4, size_t(width) * 4);
    return image;
}

// Takes the id by value: the coroutine outlives the call that started it, and a reference could
// dangle after the first co_await.
QCoro::Task<std::optional<QImage>> buildLutImage(QString id) {
    std::optional<LookTable> table = co_await LutStore::load(id);
    if (!table) co_return std::nullopt;
    // 35,937 trilinear samples: on the store's worker, which gets the table
    // and hands back bytes.
    const QByteArray pixels = co_await LutStore::texturePixels(std::move(*table));
    const int extent = LookTable::textureExtent;
    // A buffer of any other size would make imageOf read past its end or give a skewed picture, so
    // it counts as a LUT that cannot be loaded.
    if (pixels.size() != qsizetype(extent) * extent * 4) co_return std::nullopt;
    co_return imageOf(reinterpret_cast<const uchar*>(pixels.constData()), extent, extent);
}

}  // namespace

// Clears asked, so that the first question after this call is the one that counts.
void DevelopShader::expectLoad() {
    ShaderState& s = state();
    s.pending = true;
    s.asked = false;
}

namespace {

// Once per run: the program is made on the next turn of the event loop,
// not inside the paint or update that asked for it.
void _startLoad() {
    ShaderState& s = state();
    // The question and the permission may come in either order. Both _asked and loadOnFirstUse
    // call this, and whichever comes second passes the test. Clearing onFirstUse next keeps later
    // calls from scheduling another load.
    if (!s.onFirstUse || !s.asked) return;
    s.onFirstUse = false;
    QTimer::singleShot(0, [] { async::fireAndForget(DevelopShader::load(), "making the develop program"); });
}

// A view asks whether it can draw with the program.
void _asked() {
    ShaderState& s = state();
    if (!s.pending || s.asked) return;
    s.asked = true;
    _startLoad();
}

// Has no side effect, unlike isAvailable, so hasFailed can use it without starting a load.
bool _usable() {
    const auto& s = state();
    return s.program && !s.pending && DevelopRenderer::instance().isLoaded() && !s.neutralLookup.isNull() &&
           !s.emptyLut.isNull();
}

}  // namespace

void DevelopShader::loadOnFirstUse() {
    state().onFirstUse = true;
    _startLoad();
}

bool DevelopShader::isPending() { return state().pending; }

DevelopShaderEvents& DevelopShader::events() {
    static DevelopShaderEvents e;
    return e;
}

// Asks before waiting: with loadOnFirstUse in force, the load might otherwise never start and
// loadEnded never come.
QCoro::Task<> DevelopShader::ready() {
    _asked();
    if (isPending()) co_await qCoro(&events(), &DevelopShaderEvents::loadEnded);
}

// Three kinds of call: one during a running load waits for that same load, one after an attempt
// only settles a pending flag set since, and the first does the work.
QCoro::Task<> DevelopShader::load() {
    auto& s = state();
    if (s.loading) {
        co_await qCoro(&events(), &DevelopShaderEvents::loadEnded);
        co_return;
    }
    if (s.tried) {
        // expectLoad may have been called again after the attempt. Without this, pending would
        // stay set, the program would stay unusable and waiters in ready() would hang.
        if (s.pending) {
            s.pending = false;
            emit events().loadEnded();
        }
        co_return;
    }
    s.tried = true;
    s.loading = true;
    // Declared outside the try block, so it runs on success and after the catch alike. The flags
    // are cleared before the signal, so a slot that asks isAvailable or hasFailed gets the final
    // answer.
    struct Ended {
        ShaderState& s;
        ~Ended() {
            s.loading = false;
            s.pending = false;
            emit events().loadEnded();
        }
    } ended{s};
    try {
        _initShaders();
        QFile file(QStringLiteral(":/shaders/develop.frag"));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("shaders/develop.frag: " + file.errorString().toStdString());
        // The floats' and stages' names come from the table the floats are
        // written by, ahead of the program's own text.
        // Made off this thread: meanwhile views draw with the colour matrix.
        // (Named first: GCC 12 destroys a temporary argument of an awaited
        // call twice.)
        const QByteArray source = uniformDefines() + file.readAll();
        auto loading = DevelopRenderer::instance().load(source);
        // A reported failure becomes an exception, so that it ends in the same catch as a file
        // that cannot be opened.
        if (auto failure = co_await std::move(loading)) throw std::runtime_error(failure->toStdString());
        s.neutralLookup = makeLookupImage(DevelopSettings{});
        const uchar transparent[4] = {0, 0, 0, 0};
        s.emptyLut = imageOf(transparent, 1, 1);
        s.program = true;
    } catch (const std::exception& e) {
        s.program = false;
        qDebug().noquote() << QStringLiteral("Develop shader unavailable, using the colour matrix: ") +
                                  QString::fromUtf8(e.what());
    }
}

// Asking counts as a view's first use: while pending it returns false, but may schedule the load.
bool DevelopShader::isAvailable() {
    _asked();
    return _usable();
}

// loading is tested as well as pending, since a load started without expectLoad is under way with
// pending false.
bool DevelopShader::hasFailed() { return !isPending() && !state().loading && !_usable(); }

// Null until a load has succeeded. The references point into the process-wide state, so they stay
// valid.
const QImage& DevelopShader::neutralLookup() { return state().neutralLookup; }
const QImage& DevelopShader::emptyLut() { return state().emptyLut; }

bool DevelopShader::needsLookup(const DevelopSettings& settings) { return settings.hasCurves() || settings.hasMixer(); }

QImage DevelopShader::makeLookupImage(const DevelopSettings& settings) {
    const auto pixels = DevelopLookup::pixels(settings);
    return imageOf(reinterpret_cast<const uchar*>(pixels.data()), 256, 2);
}

// Looks with the same DevelopLookup::key share one image, so a setting that changes the lookup
// pixels must also change the key.
QFuture<QImage> DevelopShader::lookupImage(const DevelopSettings& settings) {
    // Small (512 pixels), so made at once on this thread.
    return state().lookups.get(DevelopLookup::key(settings), [&] { return readyFuture(makeLookupImage(settings)); });
}

QFuture<std::optional<QImage>> DevelopShader::lutImage(const QString& id) {
    return state().luts.get(id, [&] { return shareTask(buildLutImage(id), std::optional<QImage>{}, "LUT image"); });
}

QStringList DevelopShader::cachedLookups() { return state().lookups.keys(); }
QStringList DevelopShader::cachedLuts() { return state().luts.keys(); }

// Turns hue into a tint with no luma of its own, scaled by saturation, with luminance as the
// fourth float. Hue 210 and saturation 50: sector 3.5, x 0.5, so g is 128/255 and b is 1; l is
// about 0.431 and k 0.15, giving roughly -0.065, 0.011, 0.085.
std::array<float, 4> DevelopShader::grade(const GradeWheel& wheel) {
    double h = std::fmod(wheel.hue(), 360.0);
    // fmod keeps the sign of its first argument, so a hue of -30 stays -30 until this makes it
    // 330.
    if (h < 0) h += 360.0;
    // Full saturation and value: one component 1, one 0, one between.
    const double sector = h / 60.0;
    const double x = 1.0 - std::abs(std::fmod(sector, 2.0) - 1.0);
    double r = 0, g = 0, b = 0;
    switch (int(sector) % 6) {
        case 0: r = 1, g = x; break;
        case 1: r = x, g = 1; break;
        case 2: g = 1, b = x; break;
        case 3: g = x, b = 1; break;
        case 4: r = x, b = 1; break;
        default: r = 1, b = x; break;
    }
    auto eight = [](double v) { return std::round(v * 255.0) / 255.0; };
    r = eight(r), g = eight(g), b = eight(b);
    // The weights add up to 1, so subtracting l leaves a tint whose weighted sum is zero. At
    // saturation 0 all three floats are zero, which stages relies on to leave the grade out.
    const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double k = wheel.saturation() * 0.3 / 100.0;
    return {float((r - l) * k), float((g - l) * k), float((b - l) * k), float(wheel.luminance() / 100.0)};
}

DevelopRenderer::Uniforms DevelopShader::uniforms(const QRectF& destination, QSize photo,
                                                  const DevelopSettings& s, double pixelRatio, const QRectF& source,
                                                  bool withLut) {
    namespace U = DevelopUniform;
    DevelopRenderer::Uniforms u{};
    // At least 1, so an empty photo size does not divide by zero below.
    const double w = std::max(photo.width(), 1), h = std::max(photo.height(), 1);
    const double shorter = std::min(w, h);
    u[U::destWidth] = float(destination.width());
    u[U::destHeight] = float(destination.height());
    u[U::destLeft] = float(destination.left());
    u[U::destTop] = float(destination.top());
    // Photo pixels become fractions of the photo: a left edge of 1500 in a photo 6000 wide gives
    // 0.25.
    u[U::sourceLeft] = float(source.left() / w);
    u[U::sourceTop] = float(source.top() / h);
    u[U::sourceWidth] = float(source.width() / w);
    u[U::sourceHeight] = float(source.height() / h);
    // At least one photo pixel, also when zoomed in past 1:1.
    u[U::devicePixel] = float(std::max(source.width() / w / (destination.width() * pixelRatio), 1.0 / w));
    u[U::devicePixel + 1] = float(std::max(source.height() / h / (destination.height() * pixelRatio), 1.0 / h));
    u[U::photoPixel] = float(1.0 / w);
    u[U::photoPixel + 1] = float(1.0 / h);
    u[U::sharpness] = float(s.sharpness() / 100);
    u[U::sharpenRadius] = float(s.sharpenRadius());
    u[U::sharpenMasking] = float(s.sharpenMasking() / 100);
    u[U::noiseReduction] = float(s.noiseReduction() / 100);
    u[U::texture] = float(s.texture() / 100);
    u[U::clarity] = float(s.clarity() / 100);
    // Both radii follow the photo's shorter side: 4000 pixels give 12 and 60. The floor of 1.5
    // takes over below 500 pixels, the floor of 4 below about 267.
    u[U::smallRadius] = float(std::max(0.003 * shorter, 1.5));
    u[U::largeRadius] = float(std::max(0.015 * shorter, 4.0));
    // Exposure is in stops, so +1 gives 2 and the neutral value is 1, not 0.
    u[U::exposure] = float(std::exp2(s.exposure()));
    u[U::contrast] = float(s.contrast() * 0.5 / 100);
    u[U::highlights] = float(s.highlights() / 100);
    u[U::shadows] = float(s.shadows() / 100);
    u[U::whites] = float(s.whites() / 100);
    u[U::blacks] = float(s.blacks() / 100);
    u[U::dehaze] = float(s.dehaze() / 100);
    u[U::useCurves] = s.hasCurves() ? 1.0f : 0.0f;
    const WhiteBalanceGains gains = whiteBalanceGains(s);
    u[U::whiteBalance] = float(gains.red);
    u[U::whiteBalance + 1] = float(gains.green);
    u[U::whiteBalance + 2] = float(gains.blue);
    u[U::vibrance] = float(s.vibrance() / 100);
    // Dehaze also raises saturation, by a quarter of its amount: saturation 20 and dehaze 40 give
    // 1.2 * 1.1 = 1.32. At saturation -100 the product is 0 whatever the dehaze.
    u[U::saturation] = float((1 + s.saturation() / 100) * (1 + s.dehaze() * 0.25 / 100));
    u[U::useMixer] = s.hasMixer() ? 1.0f : 0.0f;
    u[U::gradeBlending] = float(s.gradeBlending() / 100);
    u[U::gradeBalance] = float(s.gradeBalance() / 100);
    const std::pair<const GradeWheel*, int> wheels[] = {{&s.gradeShadows(), U::gradeShadows},
                                                        {&s.gradeMidtones(), U::gradeMidtones},
                                                        {&s.gradeHighlights(), U::gradeHighlights},
                                                        {&s.gradeGlobal(), U::gradeGlobal}};
    for (const auto& [wheel, offset] : wheels) {
        const auto g = grade(*wheel);
        // Writes four floats in a row from the wheel's offset, so the uniform table must keep four
        // slots there for each wheel.
        std::copy(g.begin(), g.end(), u.begin() + offset);
    }
    u[U::vignette] = float(s.vignette() / 100);
    u[U::vignetteMidpoint] = float(s.vignetteMidpoint() / 100);
    u[U::vignetteRoundness] = float(s.vignetteRoundness() / 100);
    u[U::vignetteFeather] = float(s.vignetteFeather() / 100);
    u[U::grain] = float(s.grain() / 100);
    u[U::grainRoughness] = float(s.grainRoughness() / 100);
    // Grain size is in photo pixels and grows with the photo: a shorter side of 3000 and size 25
    // give 2 * 1.6 = 3.2, so a width of 4500 holds about 1406 cells. No cell is smaller than 0.75.
    const double cell = std::max(shorter / 1500 * (s.grainSize() / 25 + 0.6), 0.75);
    u[U::grainCells] = float(w / cell);
    u[U::grainCells + 1] = float(h / cell);
    // Needs a bound image, a LUT named by the look and an amount above zero. Otherwise the grid,
    // tiles and extent of 1 fit the 1 x 1 empty image. The 33 and 6 must match the atlas the store
    // builds.
    const bool lut = withLut && !s.lut().isEmpty() && s.lutAmount() > 0;
    u[U::lutAmount] = lut ? float(s.lutAmount() / 100) : 0.0f;
    u[U::lutGrid] = lut ? 33.0f : 1.0f;
    u[U::lutTiles] = lut ? 6.0f : 1.0f;
    u[U::lutExtent] = lut ? float(LookTable::textureExtent) : 1.0f;
    return u;
}

int DevelopShader::stages(const DevelopRenderer::Uniforms& u) {
    namespace U = DevelopUniform;
    // Each stage is in use when its amount is, exactly as the program itself
    // tests it.
    auto any = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            if (u[i] != 0) return true;
        return false;
    };
    std::array<bool, DevelopStage::count> on{};
    on[DevelopStage::noise] = u[U::noiseReduction] > 0;
    on[DevelopStage::sharpen] = u[U::sharpness] > 0;
    // Tested against zero, not for being above it, so a negative amount also turns the stage on.
    on[DevelopStage::texture] = u[U::texture] != 0;
    on[DevelopStage::clarity] = u[U::clarity] != 0;
    on[DevelopStage::dehaze] = u[U::dehaze] != 0;
    on[DevelopStage::tone] = any(U::highlights, U::blacks);
    on[DevelopStage::vibrance] = u[U::vibrance] != 0;
    on[DevelopStage::curves] = u[U::useCurves] > 0.5f;
    on[DevelopStage::mixer] = u[U::useMixer] > 0.5f;
    on[DevelopStage::grade] = any(U::gradeShadows, U::gradeGlobalLast_);
    on[DevelopStage::lut] = u[U::lutAmount] > 0;
    on[DevelopStage::vignette] = u[U::vignette] != 0;
    on[DevelopStage::grain] = u[U::grain] > 0;
    int bits = 0;
    // Bit i stands for stage i, so a look using only texture and grain gives those two bits. frame
    // tests its blur bits by the same numbering.
    for (int i = 0; i < DevelopStage::count; ++i)
        if (on[i]) bits |= 1 << i;
    return bits;
}

QImage DevelopShader::render(const QImage& photo, const QImage& lookup, const std::optional<QImage>& lut,
                             const DevelopSettings& settings, const QRectF& destination, const QRectF& source,
                             double pixelRatio) {
    const auto drawn = frame(photo, lookup, lut, settings, destination, source, pixelRatio);
    return drawn ? DevelopRenderer::instance().render(*drawn) : QImage();
}

std::optional<DevelopRenderer::Frame> DevelopShader::frame(const QImage& photo, const QImage& lookup,
                                                           const std::optional<QImage>& lut,
                                                           const DevelopSettings& settings,
                                                           const QRectF& destination, const QRectF& source,
                                                           double pixelRatio) {
    // isAvailable comes first, so even a call with a null photo counts as asking for the program.
    if (!isAvailable() || photo.isNull()) return std::nullopt;
    DevelopRenderer::Frame frame;
    frame.photo = photo;
    // useCurves and useMixer come from the settings, not from this image, so with a null lookup
    // those stages still run, on the neutral table.
    frame.lookup = lookup.isNull() ? neutralLookup() : lookup;
    // One flag picks the image and feeds uniforms, so the LUT floats never describe an atlas while
    // the empty image is bound.
    const bool withLut = lut && !lut->isNull();
    frame.lut = withLut ? *lut : emptyLut();
    frame.uniforms = uniforms(destination, photo.size(), settings, pixelRatio, source, withLut);
    // Must follow the uniforms, as the bits are read from the finished floats.
    frame.stages = stages(frame.uniforms);
    // Mipmaps for a photo shown at less than half its size, or blurred by
    // texture and clarity; see develop.frag.
    namespace U = DevelopUniform;
    const auto& u = frame.uniforms;
    const int blurs = (1 << DevelopStage::texture) | (1 << DevelopStage::clarity);
    // The ratio is photo pixels per device pixel: 6000 across 2000 gives 3 and needs mipmaps, 4000
    // across 2000 gives 2 and does not. The extra 0.001 keeps float rounding from tipping an exact
    // half size over.
    frame.mipmaps = u[U::devicePixel] / u[U::photoPixel] > 2.001f ||
                    u[U::devicePixel + 1] / u[U::photoPixel + 1] > 2.001f || (frame.stages & blurs) != 0;
    frame.destination = destination;
    // Rounds to whole device pixels: a width of 333.5 at ratio 1.5 is 500.25, so 500.
    frame.pixels = QSize(int(std::lround(destination.width() * pixelRatio)),
                         int(std::lround(destination.height() * pixelRatio)));
    return frame;
}
