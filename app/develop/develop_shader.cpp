#include "develop/develop_shader.h"

#include "base/pending_cache.h"
#include "develop/develop_lookup.h"
#include "develop/develop_matrix.h"
#include "develop/luts.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

// The develop program comes with this library (develop/shaders.qrc); the
// resources of a static library are there only once registered.
static void _initShaders() { Q_INIT_RESOURCE(shaders); }

namespace {

struct ShaderState {
    bool tried = false;
    bool pending = false;
    bool program = false;
    QImage neutralLookup;
    QImage emptyLut;
    PendingCache<QImage> lookups{DevelopShader::lookupLimit};
    PendingCache<std::optional<QImage>> luts{DevelopShader::lutLimit};
};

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
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), pixels + size_t(y) * width * 4, size_t(width) * 4);
    return image;
}

QCoro::Task<std::optional<QImage>> buildLutImage(QString id) {
    std::optional<LookTable> table = co_await LutStore::load(id);
    if (!table) co_return std::nullopt;
    // 35,937 trilinear samples: on the store's worker, which gets the table
    // and hands back bytes.
    const QByteArray pixels = co_await LutStore::texturePixels(std::move(*table));
    const int extent = LookTable::textureExtent;
    if (pixels.size() != qsizetype(extent) * extent * 4) co_return std::nullopt;
    co_return imageOf(reinterpret_cast<const uchar*>(pixels.constData()), extent, extent);
}

}  // namespace

void DevelopShader::expectLoad() { state().pending = true; }

bool DevelopShader::isPending() { return state().pending; }

DevelopShaderEvents& DevelopShader::events() {
    static DevelopShaderEvents e;
    return e;
}

QCoro::Task<> DevelopShader::ready() {
    if (isPending()) co_await qCoro(&events(), &DevelopShaderEvents::loadEnded);
}

QCoro::Task<> DevelopShader::load() {
    auto& s = state();
    if (s.tried) {
        if (s.pending) {
            s.pending = false;
            emit events().loadEnded();
        }
        co_return;
    }
    s.tried = true;
    struct Ended {
        ShaderState& s;
        ~Ended() {
            s.pending = false;
            emit events().loadEnded();
        }
    } ended{s};
    try {
        _initShaders();
        QFile file(QStringLiteral(":/shaders/develop.frag"));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("shaders/develop.frag: " + file.errorString().toStdString());
        if (auto failure = DevelopRenderer::instance().load(file.readAll()))
            throw std::runtime_error(failure->toStdString());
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

bool DevelopShader::isAvailable() {
    const auto& s = state();
    return s.program && !s.pending && DevelopRenderer::instance().isLoaded() && !s.neutralLookup.isNull() && !s.emptyLut.isNull();
}

const QImage& DevelopShader::neutralLookup() { return state().neutralLookup; }
const QImage& DevelopShader::emptyLut() { return state().emptyLut; }

bool DevelopShader::needsLookup(const DevelopSettings& settings) { return settings.hasCurves() || settings.hasMixer(); }

QImage DevelopShader::makeLookupImage(const DevelopSettings& settings) {
    const auto pixels = DevelopLookup::pixels(settings);
    return imageOf(reinterpret_cast<const uchar*>(pixels.data()), 256, 2);
}

QFuture<QImage> DevelopShader::lookupImage(const DevelopSettings& settings) {
    // Small (512 pixels), so made at once on this thread.
    return state().lookups.get(DevelopLookup::key(settings), [&] { return readyFuture(makeLookupImage(settings)); });
}

QFuture<std::optional<QImage>> DevelopShader::lutImage(const QString& id) {
    return state().luts.get(id, [&] { return shareTask(buildLutImage(id), std::optional<QImage>{}, "LUT image"); });
}

QStringList DevelopShader::cachedLookups() { return state().lookups.keys(); }
QStringList DevelopShader::cachedLuts() { return state().luts.keys(); }

std::array<float, 4> DevelopShader::grade(const GradeWheel& wheel) {
    double h = std::fmod(wheel.hue(), 360.0);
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
    const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double k = wheel.saturation() * 0.3 / 100.0;
    return {float((r - l) * k), float((g - l) * k), float((b - l) * k), float(wheel.luminance() / 100.0)};
}

DevelopRenderer::Uniforms DevelopShader::uniforms(const QRectF& destination, QSize photo,
                                                  const DevelopSettings& s, double pixelRatio, const QRectF& source,
                                                  bool withLut) {
    DevelopRenderer::Uniforms u{};
    const double w = std::max(photo.width(), 1), h = std::max(photo.height(), 1);
    const double shorter = std::min(w, h);
    u[0] = float(destination.width());
    u[1] = float(destination.height());
    u[2] = float(destination.left());
    u[3] = float(destination.top());
    u[4] = float(source.left() / w);
    u[5] = float(source.top() / h);
    u[6] = float(source.width() / w);
    u[7] = float(source.height() / h);
    u[8] = float(std::max(source.width() / w / (destination.width() * pixelRatio), 1.0 / w));
    u[9] = float(std::max(source.height() / h / (destination.height() * pixelRatio), 1.0 / h));
    u[10] = float(1.0 / w);
    u[11] = float(1.0 / h);
    u[12] = float(s.sharpness() / 100);
    u[13] = float(s.sharpenRadius());
    u[14] = float(s.sharpenMasking() / 100);
    u[15] = float(s.noiseReduction() / 100);
    u[16] = float(s.texture() / 100);
    u[17] = float(s.clarity() / 100);
    u[18] = float(std::max(0.003 * shorter, 1.5));
    u[19] = float(std::max(0.015 * shorter, 4.0));
    u[20] = float(std::exp2(s.exposure()));
    u[21] = float(s.contrast() * 0.5 / 100);
    u[22] = float(s.highlights() / 100);
    u[23] = float(s.shadows() / 100);
    u[24] = float(s.whites() / 100);
    u[25] = float(s.blacks() / 100);
    u[26] = float(s.dehaze() / 100);
    u[27] = s.hasCurves() ? 1.0f : 0.0f;
    const WhiteBalanceGains gains = whiteBalanceGains(s);
    u[28] = float(gains.red);
    u[29] = float(gains.green);
    u[30] = float(gains.blue);
    u[31] = float(s.vibrance() / 100);
    u[32] = float((1 + s.saturation() / 100) * (1 + s.dehaze() * 0.25 / 100));
    u[33] = s.hasMixer() ? 1.0f : 0.0f;
    u[34] = float(s.gradeBlending() / 100);
    u[35] = float(s.gradeBalance() / 100);
    const GradeWheel* wheels[] = {&s.gradeShadows(), &s.gradeMidtones(), &s.gradeHighlights(), &s.gradeGlobal()};
    for (int i = 0; i < 4; ++i) {
        const auto g = grade(*wheels[i]);
        std::copy(g.begin(), g.end(), u.begin() + 36 + 4 * i);
    }
    u[52] = float(s.vignette() / 100);
    u[53] = float(s.vignetteMidpoint() / 100);
    u[54] = float(s.vignetteRoundness() / 100);
    u[55] = float(s.vignetteFeather() / 100);
    u[56] = float(s.grain() / 100);
    u[57] = float(s.grainRoughness() / 100);
    const double cell = std::max(shorter / 1500 * (s.grainSize() / 25 + 0.6), 0.75);
    u[58] = float(w / cell);
    u[59] = float(h / cell);
    const bool lut = withLut && !s.lut().isEmpty() && s.lutAmount() > 0;
    u[60] = lut ? float(s.lutAmount() / 100) : 0.0f;
    u[61] = lut ? 33.0f : 1.0f;
    u[62] = lut ? 6.0f : 1.0f;
    u[63] = lut ? float(LookTable::textureExtent) : 1.0f;
    return u;
}

int DevelopShader::stages(const DevelopRenderer::Uniforms& u) {
    // Bit numbers as in develop.frag; each stage is in use when its amount
    // is, exactly as the program itself tests it.
    auto any = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            if (u[i] != 0) return true;
        return false;
    };
    const bool on[] = {
        u[15] > 0,          // noise reduction
        u[12] > 0,          // sharpening
        u[16] != 0,         // texture
        u[17] != 0,         // clarity
        u[26] != 0,         // dehaze
        any(22, 25),        // highlights, shadows, whites, blacks
        u[31] != 0,         // vibrance
        u[27] > 0.5f,       // curves
        u[33] > 0.5f,       // mixer
        any(36, 51),        // colour grading
        u[60] > 0,          // LUT
        u[52] != 0,         // vignette
        u[56] > 0,          // grain
    };
    int bits = 0;
    for (int i = 0; i < int(std::size(on)); ++i)
        if (on[i]) bits |= 1 << i;
    return bits;
}

QImage DevelopShader::render(const QImage& photo, const QImage& lookup, const std::optional<QImage>& lut,
                             const DevelopSettings& settings, const QRectF& destination, const QRectF& source,
                             double pixelRatio) {
    if (!isAvailable() || photo.isNull()) return {};
    DevelopRenderer::Frame frame;
    frame.photo = photo;
    frame.lookup = lookup.isNull() ? neutralLookup() : lookup;
    const bool withLut = lut && !lut->isNull();
    frame.lut = withLut ? *lut : emptyLut();
    frame.uniforms = uniforms(destination, photo.size(), settings, pixelRatio, source, withLut);
    frame.stages = stages(frame.uniforms);
    // Mipmaps for a photo shown at less than half its size, or blurred by
    // texture and clarity (stage bits 2 and 3); see develop.frag.
    const auto& u = frame.uniforms;
    frame.mipmaps = u[8] / u[10] > 2.001f || u[9] / u[11] > 2.001f || (frame.stages & 0xC) != 0;
    frame.destination = destination;
    frame.pixels = QSize(int(std::lround(destination.width() * pixelRatio)),
                         int(std::lround(destination.height() * pixelRatio)));
    return DevelopRenderer::instance().render(frame);
}
