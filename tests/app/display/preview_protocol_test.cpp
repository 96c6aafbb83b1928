// The three formats between the main process and a preview window: the
// start variable, the hello line and the content frames.
#include "display/preview_protocol.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// --- the start variable ------------------------------------------------

struct ArgsCase {
    // Also becomes the test's name suffix, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char* name;
    // No value stands for a variable that is not set, which is a different case from one set to an
    // empty text.
    std::optional<QString> text;
    std::optional<QRectF> rect;  // none: the text must not parse
};
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class PreviewArgsParse : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(PreviewArgsParse, YieldsArgumentsOnlyForACompleteObject) {
    const auto args = PreviewWindowArgs::tryParse(GetParam().text);
    // Has to be fatal: the comparison below dereferences the expected rectangle, which is there
    // only if both sides agree that the text parses.
    ASSERT_EQ(args.has_value(), GetParam().rect.has_value());
    if (args) {
        EXPECT_EQ(args->rect, *GetParam().rect);
    }
}

// Supplies a valid display and token, so that a case varies only the geometry and the port. The
// members go in without a trailing comma, since the closing brace follows directly.
QString object(const char* members) {
    return QStringLiteral(R"({"displayId":"HDMI-1||0,0","token":"tok",)") + QString::fromUtf8(members) +
           QStringLiteral("}");
}

// Geometry may be written as integers or reals, but the port has to be an integer literal within
// 16 bits: 5000.0 is refused although its value is whole, and 70000 is above 65535. A key that is
// missing or has the wrong type makes the whole text fail, while an unknown extra key does no
// harm.
INSTANTIATE_TEST_SUITE_P(
    Texts, PreviewArgsParse,
    ::testing::Values(
        ArgsCase{"unset", std::nullopt, std::nullopt}, ArgsCase{"empty", QString(), std::nullopt},
        ArgsCase{"not_json", QStringLiteral("{displayId:"), std::nullopt},
        ArgsCase{"array", QStringLiteral("[1,2]"), std::nullopt},
        ArgsCase{"integers_taken_as_reals", object(R"("x":10,"y":-20,"width":1920,"height":1080,"port":5123)"),
                 QRectF(10, -20, 1920, 1080)},
        ArgsCase{"reals_kept", object(R"("x":0.5,"y":0,"width":1280.25,"height":720,"port":1)"),
                 QRectF(0.5, 0, 1280.25, 720)},
        ArgsCase{"other_keys_ignored", object(R"("x":0,"y":0,"width":1,"height":1,"port":1,"extra":[])"),
                 QRectF(0, 0, 1, 1)},
        ArgsCase{"port_with_fraction", object(R"("x":0,"y":0,"width":1,"height":1,"port":5000.5)"), std::nullopt},
        ArgsCase{"port_written_as_real", object(R"("x":0,"y":0,"width":1,"height":1,"port":5000.0)"),
                 std::nullopt},
        ArgsCase{"port_as_text", object(R"("x":0,"y":0,"width":1,"height":1,"port":"5000")"), std::nullopt},
        ArgsCase{"port_past_16_bits", object(R"("x":0,"y":0,"width":1,"height":1,"port":70000)"), std::nullopt},
        ArgsCase{"port_negative", object(R"("x":0,"y":0,"width":1,"height":1,"port":-1)"), std::nullopt},
        ArgsCase{"width_as_text", object(R"("x":0,"y":0,"width":"1","height":1,"port":1)"), std::nullopt},
        ArgsCase{"height_null", object(R"("x":0,"y":0,"width":1,"height":null,"port":1)"), std::nullopt},
        ArgsCase{"without_token",
                 QStringLiteral(R"({"displayId":"a","x":0,"y":0,"width":1,"height":1,"port":1})"), std::nullopt},
        ArgsCase{"display_as_number",
                 QStringLiteral(R"({"displayId":1,"x":0,"y":0,"width":1,"height":1,"port":1,"token":"t"})"),
                 std::nullopt},
        ArgsCase{"old_display_key",
                 QStringLiteral(R"({"display":"a","x":0,"y":0,"width":1,"height":1,"port":1,"token":"t"})"),
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The text is compared byte for byte, so key order and number form are part of the format. Whole
// geometry values are still written as reals, such as 1920.0, but the port is written as 40123,
// because the parser refuses a port with a decimal point.
TEST(PreviewArgsEncode, WritesTheKeysInOrderWithRealsAndReadsBack) {
    const PreviewWindowArgs args{QStringLiteral("DP-2|DELL U2415|1920,0"), QRectF(1920, 0, 1920, 1200), 40123,
                                 QStringLiteral("abc-_DEF")};
    EXPECT_EQ(args.encode(),
              QStringLiteral(R"({"displayId":"DP-2|DELL U2415|1920,0","x":1920.0,"y":0.0,"width":1920.0,)"
                             R"("height":1200.0,"port":40123,"token":"abc-_DEF"})"));
    EXPECT_EQ(PreviewWindowArgs::tryParse(args.encode()), args);
}

// --- the hello line ----------------------------------------------------

TEST(PreviewHello, LineIsTokenThenDisplayThenLineFeed) {
    // The quote in the token has to be escaped on the way out and restored on the way back. The
    // rectangle and the port are filler, as the hello line carries neither.
    const PreviewWindowArgs args{QStringLiteral("screen#2||0,0"), QRectF(), 1, QStringLiteral("T0k\"en")};
    // The line feed is a separate ordinary literal because a raw string would hold a backslash and
    // an n instead.
    EXPECT_EQ(previewHelloLine(args), QByteArray(R"({"token":"T0k\"en","displayId":"screen#2||0,0"})" "\n"));
    // The parser gets the line without its line feed, which chopped(1) removes.
    const auto hello = parsePreviewHello(previewHelloLine(args).chopped(1));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->token, args.token);
    EXPECT_EQ(hello->displayId, args.displayId);
}

TEST(PreviewHello, RefusesLinesThatAreNotAHello) {
    // Both keys must be present and hold text. The \xff byte cannot occur in UTF-8, and the last
    // line shows that text after a complete object spoils it.
    for (const char* line : {"", "not json", "[\"t\",\"d\"]", R"({"token":"t"})", R"({"displayId":"d"})",
                             R"({"token":5,"displayId":"d"})", R"({"token":"t","displayId":null})",
                             "{\"token\":\"\xff\",\"displayId\":\"d\"}", R"({"token":"t","displayId":"d"} x)"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parsePreviewHello(QByteArray(line)));
    }
}

// A prefix is not a match, whichever side is the shorter one, and two null strings count as equal.
TEST(PreviewHello, TokensCompareByEveryByte) {
    EXPECT_TRUE(sameToken(QStringLiteral("abcdef"), QStringLiteral("abcdef")));
    EXPECT_FALSE(sameToken(QStringLiteral("abcdef"), QStringLiteral("abcdeg")));
    EXPECT_FALSE(sameToken(QStringLiteral("abcdef"), QStringLiteral("abcde")));
    EXPECT_FALSE(sameToken(QStringLiteral("abcde"), QStringLiteral("abcdef")));
    EXPECT_FALSE(sameToken(QString(), QStringLiteral("a")));
    EXPECT_TRUE(sameToken(QString(), QString()));
}

// --- content frames ----------------------------------------------------

QByteArray u32(quint32 n) { return PreviewContent::_u32(n); }

// Builds the expected bytes by hand: header length, header, image length, image. The image length
// is written even when there is no image, so the header {} alone gives 4 + 2 + 4 = 10 bytes.
QByteArray frame(const QByteArray& header, const QByteArray& image = {}) {
    return u32(quint32(header.size())) + header + u32(quint32(image.size())) + image;
}

// Each value differs from the neutral look, so one lost on the way shows up in a comparison. The
// quotes in the LUT name need escaping in the JSON header.
DevelopSettings look() { return DevelopSettings().withExposure(0.5).withContrast(-20).withLutName("Film \"A\""); }

TEST(PreviewFrames, U32IsBigEndianOfTheLow32Bits) {
    // The length is passed to QByteArray because the expected bytes may contain zeros, at which a
    // plain C string would end.
    EXPECT_EQ(PreviewContent::_u32(0x01020304), QByteArray("\x01\x02\x03\x04", 4));
    // The value needs 33 bits. The top one is cut off and 5 remains.
    EXPECT_EQ(PreviewContent::_u32(0x1'0000'0005ull), QByteArray("\x00\x00\x00\x05", 4));
    EXPECT_EQ(PreviewContent::_u32(0xFFFFFFF0u), QByteArray("\xff\xff\xff\xf0", 4));
}

TEST(PreviewFrames, EachKindEncodesItsHeaderAndImage) {
    EXPECT_EQ(PreviewContent::empty().encode(), frame(R"({"photo":null,"turns":0,"develop":null})"));
    // A live frame names no photo and carries no look. Its turns travel in the header and its
    // bytes in the image part.
    EXPECT_EQ(PreviewContent::liveFrame("\xff\xd8jpeg", 3).encode(),
              frame(R"({"photo":null,"turns":3,"develop":null})", "\xff\xd8jpeg"));
    // The look exactly as the develop settings write it; the photo as its
    // path only, no bytes.
    EXPECT_EQ(PreviewContent::photoWith(QStringLiteral("/shoot/é.jpg"), 1, look()).encode(),
              frame(QByteArray(R"({"photo":"/shoot/é.jpg","turns":1,"develop":)") +
                    QByteArray::fromStdString(look().toJson().dump()) + "}"));
}

TEST(PreviewFrames, EncodedContentsReadBackEqual) {
    PreviewMessageReader reader;
    // The three frames arrive in one chunk, so a single add has to go on reading after the first
    // complete frame and return the contents in order.
    const auto contents =
        reader.add(PreviewContent::photoWith("/a.jpg", 2, look()).encode() + PreviewContent::liveFrame("img", 1).encode() +
                   PreviewContent::empty().encode());
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_EQ(contents[0].photo, "/a.jpg");
    EXPECT_EQ(contents[0].turns, 2);
    EXPECT_EQ(contents[0].develop, look());
    EXPECT_FALSE(contents[0].image);
    EXPECT_EQ(contents[1].image, QByteArray("img"));
    EXPECT_EQ(contents[1].turns, 1);
    EXPECT_FALSE(contents[1].photo);
    EXPECT_TRUE(contents[2].isEmpty());
}

// One frame of the reader's parse table: what it yields, or nothing when the
// frame is skipped as malformed.
struct FrameCase {
    const char* name;
    QByteArray header;
    QByteArray image;
    // No value means that the frame is skipped, which is different from a frame that yields empty
    // content.
    std::optional<PreviewContent> want;
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class PreviewFrameParse : public ::testing::TestWithParam<FrameCase> {};

TEST_P(PreviewFrameParse, YieldsTheContentOrSkipsTheFrame) {
    // A good frame after it shows that the reader never sticks on a bad one.
    const PreviewContent after = PreviewContent::liveFrame("next", 0);
    PreviewMessageReader reader;
    const auto contents = reader.add(frame(GetParam().header, GetParam().image) + after.encode());
    // The good frame accounts for one content, so a skipped frame leaves 1 and an accepted one
    // makes 2. This must be fatal, as the checks below index the result.
    ASSERT_EQ(contents.size(), GetParam().want ? 2u : 1u);
    if (const auto& want = GetParam().want) {
        EXPECT_EQ(contents[0].photo, want->photo);
        EXPECT_EQ(contents[0].image, want->image);
        EXPECT_EQ(contents[0].turns, want->turns);
        EXPECT_EQ(contents[0].develop, want->develop);
    }
    // The last content is the good frame in both cases. Together with the empty buffer it shows
    // that a malformed frame is consumed by its lengths, so reading resumes exactly at the next
    // one.
    EXPECT_EQ(contents.back().image, after.image);
    EXPECT_TRUE(reader.buffer().isEmpty());
}

// Sets the fields directly, so that a case can expect a photo without a look.
PreviewContent photo(const char* path, int turns, std::optional<DevelopSettings> develop = std::nullopt) {
    PreviewContent c;
    c.photo = QString::fromUtf8(path);
    c.turns = turns;
    c.develop = develop;
    return c;
}

// The turns wrap modulo 4, so -1 becomes 3, and absent or null turns count as 0, but text or a
// fraction makes the frame malformed. A look that is not an object is treated as no look, whereas
// an object with a wrongly typed value inside skips the whole frame. An image takes precedence
// over a named photo and its look. In the header that is not UTF-8, \xc3 announces a second byte
// that \x28 cannot be.
INSTANTIATE_TEST_SUITE_P(
    Headers, PreviewFrameParse,
    ::testing::Values(
        FrameCase{"no_photo_no_image_is_empty_whatever_its_turns", R"({"photo":null,"turns":3,"develop":null})", {},
                  PreviewContent::empty()},
        FrameCase{"bare_object_is_empty", "{}", {}, PreviewContent::empty()},
        FrameCase{"image_wins_over_a_named_photo", R"({"photo":"/a.jpg","turns":1,"develop":{"exposure":1}})",
                  "JPEG", PreviewContent::liveFrame("JPEG", 1)},
        FrameCase{"photo_with_null_look", R"({"photo":"/a.jpg","turns":2,"develop":null})", {}, photo("/a.jpg", 2)},
        FrameCase{"photo_with_a_look_that_is_text", R"({"photo":"/a.jpg","turns":0,"develop":"vivid"})", {},
                  photo("/a.jpg", 0)},
        FrameCase{"photo_with_its_look", R"({"photo":"/a.jpg","turns":1,"develop":{"exposure":0.5,"contrast":-20}})",
                  {}, photo("/a.jpg", 1, DevelopSettings().withExposure(0.5).withContrast(-20))},
        FrameCase{"turns_absent", R"({"photo":"/a.jpg"})", {}, photo("/a.jpg", 0)},
        FrameCase{"turns_null", R"({"photo":"/a.jpg","turns":null})", {}, photo("/a.jpg", 0)},
        FrameCase{"turns_past_three_wrap", R"({"photo":"/a.jpg","turns":-1})", {}, photo("/a.jpg", 3)},
        FrameCase{"header_not_json", "{photo:", {}, std::nullopt},
        FrameCase{"header_not_utf8", "{\"photo\":\"\xc3\x28\"}", {}, std::nullopt},
        FrameCase{"header_an_array", "[]", {}, std::nullopt},
        FrameCase{"header_empty", "", {}, std::nullopt},
        FrameCase{"turns_as_text", R"({"photo":"/a.jpg","turns":"1"})", {}, std::nullopt},
        FrameCase{"turns_with_fraction", R"({"photo":null,"turns":1.5})", "JPEG", std::nullopt},
        FrameCase{"photo_as_number", R"({"photo":5,"turns":0})", {}, std::nullopt},
        FrameCase{"look_with_text_for_a_number", R"({"photo":"/a.jpg","develop":{"exposure":"high"}})", {},
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Three frames of the three kinds, joined.
struct Stream {
    // The 300-byte image makes its length field 00 00 01 2c, with two bytes that are not zero, so
    // a split inside the field would show if the halves were put together wrongly.
    std::vector<QByteArray> frames{PreviewContent::photoWith("/shoot/IMG_0001.CR3", 1, look()).encode(),
                                   PreviewContent::liveFrame(QByteArray(300, 'x'), 2).encode(),
                                   PreviewContent::empty().encode()};
    QByteArray joined() const { return frames[0] + frames[1] + frames[2]; }
    // How many frames end at or before `offset`, and where the last of them ends.
    std::pair<size_t, qsizetype> completeBefore(qsizetype offset) const {
        size_t n = 0;
        qsizetype end = 0;
        for (const auto& f : frames) {
            // A frame that ends exactly at the offset counts as complete. With frames of 10 and 20
            // bytes and an offset of 29, the first fits, the second would end at 30, and the
            // result is one frame ending at 10.
            if (end + f.size() > offset) break;
            end += f.size();
            ++n;
        }
        return {n, end};
    }
    // A failed ASSERT leaves only this function, and gtest requires a void function for it. The
    // calling test goes on with its next line.
    static void expectThree(const std::vector<PreviewContent>& got) {
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].photo, "/shoot/IMG_0001.CR3");
        EXPECT_EQ(got[0].develop, look());
        EXPECT_EQ(got[1].image, QByteArray(300, 'x'));
        EXPECT_EQ(got[1].turns, 2);
        EXPECT_TRUE(got[2].isEmpty());
    }
};

TEST(PreviewStream, ThreeFramesSplitAtEveryPositionGiveTheThreeInOrder) {
    const Stream s;
    const QByteArray all = s.joined();
    // Both ends are included, so the reader is also given an empty chunk before the whole stream
    // and one after it.
    for (qsizetype at = 0; at <= all.size(); ++at) {
        SCOPED_TRACE(at);
        PreviewMessageReader reader;
        auto got = reader.add(all.left(at));
        const auto [complete, end] = s.completeBefore(at);
        ASSERT_EQ(got.size(), complete);
        // What no frame has consumed yet stays buffered: at a boundary, nothing.
        EXPECT_EQ(reader.buffer(), all.mid(end, at - end));
        // The second half goes to the same reader, which has to join it to the bytes it kept from
        // the first.
        for (auto& c : reader.add(all.mid(at))) got.push_back(std::move(c));
        Stream::expectThree(got);
        EXPECT_TRUE(reader.buffer().isEmpty());
    }
}

TEST(PreviewStream, OneByteAtATimeYieldsEachFrameWithItsLastByte) {
    const Stream s;
    const QByteArray all = s.joined();
    PreviewMessageReader reader;
    std::vector<PreviewContent> got;
    std::vector<qsizetype> yieldedAt;
    for (qsizetype i = 0; i < all.size(); ++i) {
        auto contents = reader.add(all.mid(i, 1));
        // A single byte can finish at most one frame, so a second content here would mean that an
        // earlier one had been held back.
        ASSERT_LE(contents.size(), 1u);
        // Stores the number of bytes fed so far, not the index, so it can be compared with the
        // running sums of the frame sizes below.
        if (!contents.empty()) yieldedAt.push_back(i + 1);
        for (auto& c : contents) got.push_back(std::move(c));
    }
    Stream::expectThree(got);
    const qsizetype a = s.frames[0].size(), b = a + s.frames[1].size();
    EXPECT_EQ(yieldedAt, (std::vector<qsizetype>{a, b, all.size()}));
}

TEST(PreviewStream, AChunkOfAnEmptyBufferIsTakenWithoutACopy) {
    // 500 bytes are less than the image alone, so the frame stays incomplete and the chunk has to
    // be kept.
    const QByteArray partial = PreviewContent::liveFrame(QByteArray(1000, 'x'), 0).encode().left(500);
    PreviewMessageReader reader;
    EXPECT_TRUE(reader.add(partial).empty());
    // Equal pointers mean that the buffer shares the chunk's storage. It has to be constData,
    // since data() on a non-const QByteArray detaches shared bytes and would make the copy itself.
    EXPECT_EQ(reader.buffer().constData(), partial.constData());
}

struct CapCase {
    const char* name;
    // Ends right after the length that is too large, with none of the bytes it announces.
    QByteArray bytes;
};
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class PreviewStreamCaps : public ::testing::TestWithParam<CapCase> {};

TEST_P(PreviewStreamCaps, OverACapFailsAtOnceAndKeepsNothing) {
    PreviewMessageReader reader;
    // The good frame before it is read; then the stream fails on the length
    // alone, without waiting for (or making room for) the bytes it announces.
    EXPECT_EQ(reader.add(PreviewContent::empty().encode()).size(), 1u);
    EXPECT_THROW(reader.add(GetParam().bytes), PreviewStreamError);
    EXPECT_TRUE(reader.failed());
    // Looks at the capacity, not the size, so the storage has to be released and not just emptied.
    EXPECT_LT(reader.buffer().capacity(), 64);
    EXPECT_THROW(reader.add(PreviewContent::empty().encode()), PreviewStreamError) << "the failure is sticky";
}

// The image cases start with a complete two-byte header, so that the second length is the one
// refused. The two largest values would be -16 and -1 if read as signed 32-bit numbers, and a
// plain comparison with the cap would then let them through.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PreviewStreamCaps,
    ::testing::Values(CapCase{"header_0xFFFFFFF0", u32(0xFFFFFFF0u)},
                      CapCase{"header_one_past_1MiB", u32(PreviewMessageReader::kHeaderCap + 1)},
                      CapCase{"image_0xFFFFFFFF", u32(2) + "{}" + u32(0xFFFFFFFFu)},
                      CapCase{"image_one_past_64MiB", u32(2) + "{}" + u32(PreviewMessageReader::kImageCap + 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// The caps are inclusive: a length equal to the cap is accepted and the reader waits, while one
// more fails in the table above. The image needs a reader of its own, because the first one would
// take further bytes as part of its header.
TEST(PreviewStreamAtCaps, LengthsAtTheCapsWaitForTheirBytes) {
    PreviewMessageReader reader;
    EXPECT_TRUE(reader.add(u32(PreviewMessageReader::kHeaderCap)).empty());
    EXPECT_FALSE(reader.failed());
    PreviewMessageReader image;
    EXPECT_TRUE(image.add(u32(2) + "{}" + u32(PreviewMessageReader::kImageCap)).empty());
    EXPECT_FALSE(image.failed());
}

}  // namespace
