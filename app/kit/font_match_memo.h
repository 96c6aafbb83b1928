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
// The requests answered from the memo since it started (for tests).
int fontMatchMemoHits();
