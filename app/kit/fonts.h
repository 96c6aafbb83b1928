// The fonts and the application icon bundled with the program: registered
// once (on a worker at start-up), and the icon font's family that every
// glyph of the kit is drawn in.
#pragma once

#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <functional>
#include <vector>

// Registers the bundled fonts (text and icons) once; waits for the worker
// that startLoadingBundledFonts started, if any.
void loadBundledFonts();
// Starts reading the system's font configuration and list on a worker
// thread (fontconfig's own start, a few milliseconds of parsing), before the
// application object exists: the toolkit would otherwise do it when the
// first font is registered, and the window waits for that.
void startReadingSystemFonts();
// A font the first frame draws in: the text font or the icon font, at a
// pixel size and a weight.
struct EarlyFont {
    bool icon = false;
    int pixelSize = 0;
    QFont::Weight weight = QFont::Normal;
};
// Starts registering the fonts on a worker thread, so that start-up can go
// on meanwhile (reading fontconfig's list of system fonts comes with it).
// Call once the application object exists, before any text is measured.
// The application icon of the header is decoded on a worker alongside, or
// read from the copy an earlier start kept (cachedAppIcon).
// The same worker then asks fontconfig how to render each of `early`, in
// that order, and keeps the answers until endEarlyFonts (see
// font_match_memo.h): the UI thread, making those fonts' engines, finds them.
void startLoadingBundledFonts(std::vector<EarlyFont> early = {});
// Drops the kept answers: start-up is over. Thread-safe.
void endEarlyFonts();
// Waits for the workers startLoadingBundledFonts started: they use the
// toolkit, so they must end before the application object does.
void finishLoadingBundledAssets();
// The application icon, `size` pixels square; null when the asset is missing.
QPixmap appIconPixmap(int size);
// The application icon at `size` as an earlier start decoded it, from the
// user's cache folder, or decoded and kept there for the next start:
// decoding the large asset takes a few milliseconds of a core at every
// start, reading the small copy next to nothing. The copy's name holds the
// asset's size and hash, so another asset is decoded anew. Thread-safe.
// Where the asset is decoded, `decoded` (if given) has the image before the
// copy is written and synced, so that a caller waiting for it does not wait
// for the disk.
QImage cachedAppIcon(int size, const std::function<void(const QImage&)>& decoded = {});
// The family of the icon font.
QString iconFontFamily();
// The font every text of the program is drawn in, unless a style or the
// widget says otherwise.
QFont textFont();
