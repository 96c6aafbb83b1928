#include "kit/fonts.h"

#include "base/safe_file.h"
#include "kit/font_match_memo.h"

#include <QBuffer>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImageReader>
#include <QResource>
#include <QStandardPaths>

#include <fontconfig/fontconfig.h>

#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <utility>

static void _initAssets() { Q_INIT_RESOURCE(assets); }

namespace {

QString _iconFamily;
// The system's font configuration and list being read, started by
// startReadingSystemFonts.
std::future<void> _systemFonts;
// The fonts being registered on a worker, started by startLoadingBundledFonts.
std::future<QString> _fontsLoading;
// The same worker, on after that (_askFallbacks).
std::future<void> _fallbacksAsking;
// The header's application icon, decoded on a worker: given as soon as it
// is decoded, before the copy for the next start is written (and synced,
// which on a busy disk takes from a few to several hundred milliseconds).
std::future<QImage> _appIconLoading;
// That worker, done once the copy is written.
std::future<void> _appIconKeeping;
constexpr int kAppIconSize = 32;

// The icon's asset and its kept copy are PNG, which the toolkit decodes
// itself: told so, the reader does not load every image format plugin to
// ask whether it reads the file (three libraries and their relocations, a
// few milliseconds of a core at every start).
void _readAsPng(QImageReader& reader) {
    reader.setFormat("png");
    reader.setAutoDetectImageFormat(false);
}

// Decodes the application icon at its size in the header: the asset is
// larger (and 16 bits a channel), and scaling while decoding halves the work.
QImage _decodeAppIcon(int size) {
    QImageReader reader(QStringLiteral(":/assets/icon/app_icon.png"));
    _readAsPng(reader);
    const QSize full = reader.size();
    if (full.isValid()) reader.setScaledSize(full.scaled(size, size, Qt::KeepAspectRatio));
    return reader.read();
}

// Registers the bundled fonts and gives the icon font's family. Thread-safe:
// QFontDatabase guards itself, and resources are read-only.
QString _registerFonts() {
    // From the resource's own bytes, not its path: a font registered by
    // path is read again, into a copy of its own, on every thread that
    // draws with it (the icon font is 340 KB), the UI thread's first frame
    // included. The bytes lie in the program, for as long as it runs.
    auto add = [](const char* file) {
        const QResource resource(QString::fromLatin1(file));
        const QByteArray bytes =
            resource.compressionAlgorithm() == QResource::NoCompression
                ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size())
                : resource.uncompressedData();
        return QFontDatabase::addApplicationFontFromData(bytes);
    };
    for (const char* file : {":/fonts/nunito-Regular.ttf", ":/fonts/nunito-Medium.ttf", ":/fonts/nunito-Bold.ttf",
                             ":/fonts/nunito-Extrabold.ttf"})
        add(file);
    int icons = add(":/fonts/MaterialIcons-Regular.ttf");
    // The toolkit's list of every font, system and bundled, is made at its
    // first use: here rather than on the UI thread, which would wait for it
    // at the first text it measures.
    QFontDatabase::families();
    QStringList families = QFontDatabase::applicationFontFamilies(icons);
    return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
}

// The fonts to fall back on for a glyph that a font lacks are asked of the
// system once per family, as the toolkit first uses the family, and kept for
// every thread: about a millisecond each, for the text font and the icon
// font. Asked here, the UI thread finds them. (No glyph is measured that the
// font lacks: that would make an engine of the fall-back font too, which
// only this thread would use, under the toolkit's font lock.)
void _askFallbacks(const QString& iconFamily) {
    const QFont text = textFont();
    (void)QFontMetrics(text).horizontalAdvance(QStringLiteral("Kiravo"));
    QFont icons(iconFamily);
    icons.setPixelSize(20);
    (void)QFontMetrics(icons).height();
}

// Asks how to render each early font on this thread, for the UI thread:
// one engine of each file (a font and weight) through the toolkit, which
// holds its font lock meanwhile, the file's other sizes of fontconfig alone.
void _askEarlyFonts(const QString& iconFamily, const std::vector<EarlyFont>& early) {
    std::map<std::pair<bool, int>, FontRequest> files;
    (void)FontRequest::last();
    for (const EarlyFont& e : early) {
        const std::pair<bool, int> file{e.icon, int(e.weight)};
        if (const auto known = files.find(file); known != files.end() && known->second) {
            known->second.askAt(e.pixelSize);
            continue;
        }
        QFont font = e.icon ? QFont(iconFamily) : textFont();
        font.setPixelSize(e.pixelSize);
        font.setWeight(e.weight);
        (void)QFontMetrics(font).height();
        files[file] = FontRequest::last();
    }
}

}  // namespace

QImage cachedAppIcon(int size, const std::function<void(const QImage&)>& decoded) {
    _initAssets();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty()) return _decodeAppIcon(size);
    const QResource asset(QStringLiteral(":/assets/icon/app_icon.png"));
    const QByteArray bytes = asset.uncompressedData();
    if (bytes.isEmpty()) return _decodeAppIcon(size);
    const QString path = folder + QStringLiteral("/app-icon-%1-%2-%3.png")
                                      .arg(size)
                                      .arg(bytes.size())
                                      .arg(qHash(bytes), 0, 16);
    // A small PNG of its own, read within a bound and never through a link
    // or from a FIFO planted in its place.
    constexpr int64_t kIconFileBytes = 1 << 20;
    const safe_file::Read cached = safe_file::read(path, kIconFileBytes, safe_file::Links::refuse);
    QImage image;
    if (cached.ok()) {
        QBuffer copy;
        copy.setData(cached.bytes);
        QImageReader reader(&copy);
        _readAsPng(reader);
        image = reader.read();
    }
    if (!image.isNull() && image.width() <= size && image.height() <= size &&
        (image.width() == size || image.height() == size))
        return image;
    image = _decodeAppIcon(size);
    if (decoded) decoded(image);
    // A copy that cannot be written costs the decode again next time, nothing else.
    QByteArray png;
    QBuffer buffer(&png);
    if (!image.isNull() && QDir().mkpath(folder) && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
        (void)safe_file::write(path, png);
    return image;
}

void startReadingSystemFonts() {
    if (_systemFonts.valid()) return;
    // What the toolkit's font database asks first; once done, its own call
    // finds the configuration in place.
    _systemFonts = std::async(std::launch::async, [] { FcInit(); });
}

void startLoadingBundledFonts(std::vector<EarlyFont> early) {
    if (_fontsLoading.valid() || !_iconFamily.isEmpty()) return;
    _initAssets();
    if (!early.empty()) startFontMatchMemo();
    auto family = std::make_shared<std::promise<QString>>();
    _fontsLoading = family->get_future();
    _fallbacksAsking = std::async(std::launch::async, [family, early = std::move(early)] {
        // Not beside it: the toolkit would read the configuration a second time.
        if (_systemFonts.valid()) _systemFonts.wait();
        QString icons;
        try {
            icons = _registerFonts();
        } catch (...) {
            family->set_exception(std::current_exception());
            return;
        }
        family->set_value(icons);
        const FontMatchesKept kept;
        _askFallbacks(icons);
        _askEarlyFonts(icons, early);
    });
    auto icon = std::make_shared<std::promise<QImage>>();
    _appIconLoading = icon->get_future();
    _appIconKeeping = std::async(std::launch::async, [icon] {
        bool given = false;
        const QImage image = cachedAppIcon(kAppIconSize, [&](const QImage& decoded) {
            icon->set_value(decoded);
            given = true;
        });
        if (!given) icon->set_value(image);
    });
}

void finishLoadingBundledAssets() {
    loadBundledFonts();
    if (_fallbacksAsking.valid()) _fallbacksAsking.wait();
    if (_appIconKeeping.valid()) _appIconKeeping.wait();
    endEarlyFonts();
}

void endEarlyFonts() { endFontMatchMemo(); }

QPixmap appIconPixmap(int size) {
    _initAssets();
    QImage image;
    if (size == kAppIconSize && _appIconLoading.valid()) {
        // Decoded once; later calls (each rebuild of the header) use the copy.
        static const QImage decoded = _appIconLoading.get();
        image = decoded;
    } else {
        image = _decodeAppIcon(size);
    }
    return QPixmap::fromImage(image);
}

void loadBundledFonts() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    if (_fontsLoading.valid()) {
        _iconFamily = _fontsLoading.get();
        return;
    }
    _initAssets();
    _iconFamily = _registerFonts();
}

QFont textFont() {
    // The bundled "Nunito" family has two faces, Regular and Bold (its
    // SemiBold and ExtraBold files name families of their own), so every
    // weight from 600 up draws Bold and 500 draws Regular. The style sheet
    // and the screens ask for 400 or 700 only: each weight asked for is a
    // font of its own to load and a glyph cache of its own to fill, for the
    // same pixels.
    QFont font(QStringLiteral("Nunito"));
    font.setFamilies({QStringLiteral("Nunito"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(10);
    return font;
}

QString iconFontFamily() {
    loadBundledFonts();
    return _iconFamily;
}
