#include "kit/font_match_memo.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <QFileInfo>

#include <memory>
#include <string>
#include <thread>

namespace {

constexpr const char* kFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// What the toolkit asks for each font engine: the file at a pixel size,
// through the configuration's rules, then matched.
struct Asked {
    Pattern substituted;
    Pattern match;
};
Asked askRendering(const char* family, const char* file, double pixelSize) {
    Pattern p(FcPatternCreate());
    FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    if (file) {
        FcPatternAddString(p.get(), FC_FILE, reinterpret_cast<const FcChar8*>(file));
        FcPatternAddInteger(p.get(), FC_INDEX, 0);
    }
    FcPatternAddDouble(p.get(), FC_PIXEL_SIZE, pixelSize);
    FcConfigSubstitute(nullptr, p.get(), FcMatchPattern);
    FcDefaultSubstitute(p.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, p.get(), &result));
    EXPECT_EQ(result, FcResultMatch);
    return {std::move(p), std::move(match)};
}

class FontMatchMemo : public testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo::exists(kFile)) GTEST_SKIP() << kFile << " is not installed";
        FcInit();
        // The answers of the library itself, with nothing kept.
        endFontMatchMemo();
        plain_ = askRendering("DejaVu Sans", kFile, 29);
        startFontMatchMemo();
        kept_ = std::make_unique<FontMatchesKept>();
    }
    void TearDown() override {
        kept_.reset();
        endFontMatchMemo();
    }

    Asked plain_;
    std::unique_ptr<FontMatchesKept> kept_;
};

// A request asked again is answered from the memo, with what the library
// gave: the request after the rules (every value and binding) and the match.
TEST_F(FontMatchMemo, ARepeatedRequestGetsTheLibrarysAnswerWithoutAskingIt) {
    const Asked first = askRendering("DejaVu Sans", kFile, 29);
    const int hits = fontMatchMemoHits();
    const Asked again = askRendering("DejaVu Sans", kFile, 29);
    EXPECT_EQ(fontMatchMemoHits(), hits + 2);
    for (const Asked* asked : {&first, &again}) {
        EXPECT_TRUE(FcPatternEqual(asked->substituted.get(), plain_.substituted.get()));
        EXPECT_TRUE(FcPatternEqual(asked->match.get(), plain_.match.get()));
    }
    // The rules give the size's own answers: the memo gives no other size's.
    const Asked other = askRendering("DejaVu Sans", kFile, 30);
    EXPECT_EQ(fontMatchMemoHits(), hits + 2);
    EXPECT_FALSE(FcPatternEqual(other.substituted.get(), plain_.substituted.get()));
}

// A thread that asks ahead takes the toolkit's request for a file and asks
// for the file's other sizes itself; the toolkit's request for one of them,
// on another thread, gets the library's own answers from the memo.
TEST_F(FontMatchMemo, ASizeAskedAheadAnswersTheToolkitsRequestOnAnotherThread) {
    endFontMatchMemo();
    const Asked plain = askRendering("DejaVu Sans", kFile, 31);
    startFontMatchMemo();

    (void)FontRequest::last();
    (void)askRendering("DejaVu Sans", kFile, 29);
    const FontRequest request = FontRequest::last();
    ASSERT_TRUE(request);
    EXPECT_FALSE(FontRequest::last()) << "taken once";
    request.askAt(31);
    EXPECT_FALSE(FontRequest::last()) << "asking ahead is no request of the toolkit's";

    const int hits = fontMatchMemoHits();
    Asked other;
    std::thread([&] { other = askRendering("DejaVu Sans", kFile, 31); }).join();
    EXPECT_EQ(fontMatchMemoHits(), hits + 2);
    EXPECT_TRUE(FcPatternEqual(other.substituted.get(), plain.substituted.get()));
    EXPECT_TRUE(FcPatternEqual(other.match.get(), plain.match.get()));
}

// Only requests for a font file are kept, only while the memo is on, and
// only those of a thread that asks ahead.
struct Unkept {
    const char* name;
    const char* family;
    const char* file;
    bool ended;
    bool keeping = true;
};
class FontMatchMemoPasses : public FontMatchMemo, public testing::WithParamInterface<Unkept> {};

TEST_P(FontMatchMemoPasses, ToTheLibrary) {
    const Unkept c = GetParam();
    if (!c.keeping) kept_.reset();
    (void)askRendering(c.family, c.file, 29);
    if (c.ended) endFontMatchMemo();
    const int hits = fontMatchMemoHits();
    const Asked again = askRendering(c.family, c.file, 29);
    EXPECT_EQ(fontMatchMemoHits(), hits);
    if (c.file) EXPECT_TRUE(FcPatternEqual(again.match.get(), plain_.match.get()));
}

INSTANTIATE_TEST_SUITE_P(Requests, FontMatchMemoPasses,
                         testing::Values(Unkept{"WithoutAFile", "DejaVu Sans", nullptr, false},
                                         Unkept{"OnceItHasEnded", "DejaVu Sans", kFile, true},
                                         Unkept{"OnAThreadThatDoesNotAskAhead", "DejaVu Sans", kFile, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
