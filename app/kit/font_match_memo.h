// fontconfig's answers on how to render a font file at a size, kept through
// start-up so that a worker can ask them ahead of the UI thread.
//
// The toolkit makes a font engine for every family, weight and pixel size
// on every thread that draws it, and for each it asks fontconfig how to
// render that file at that size: the configuration's rules run over the
// request, then the request is matched against every installed font (about
// 2 M instructions, nearly all of an engine's cost). The answer depends on
// the configuration and the request alone, but fontconfig keeps none of it.
// While the memo is on, the program's own definitions of those two calls
// (which take the toolkit's calls in place of the library's) keep the
// answers a thread that asks ahead gets to requests for a given font file,
// and give a request equal to one of those (every value and its binding)
// the same answer without running the rules or the match again. Other
// requests pass straight on: the UI thread pays for no copy it would not use.
#pragma once

#include <memory>

// Starts keeping the answers. Call before the fonts are registered.
void startFontMatchMemo();
// Stops keeping them and frees what was kept: once start-up is over, a
// later change of the font configuration finds nothing stale. Thread-safe.
void endFontMatchMemo();
// While one lives, the answers this thread gets are kept.
class FontMatchesKept {
public:
    FontMatchesKept();
    ~FontMatchesKept();
    FontMatchesKept(const FontMatchesKept&) = delete;
    FontMatchesKept& operator=(const FontMatchesKept&) = delete;
};
// A request for a font file, as the toolkit made it on this thread while
// its answers were kept. The toolkit holds its font lock while it makes an
// engine, and every text the UI thread measures meanwhile waits for it: a
// thread that asks ahead makes one engine of each file through the toolkit
// and asks fontconfig alone for the file's other sizes.
class FontRequest {
public:
    // The request this thread last made while keeping answers, if it made
    // one since the last call (an engine it had already made makes none).
    static FontRequest last();
    explicit operator bool() const { return bool(pattern_); }
    // Asks fontconfig how to render the same file at `pixelSize`, as the
    // toolkit asks for an engine of that size, and keeps the answers (none
    // once the memo has ended: nobody would find them).
    void askAt(double pixelSize) const;

private:
    std::shared_ptr<void> pattern_;
};
// The requests answered from the memo since it started (for tests).
int fontMatchMemoHits();
