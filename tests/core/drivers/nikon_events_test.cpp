/*
 * Builds Nikon event replies and live view frames byte by byte and checks what the parsers make of
 * them. The event tests hold each parser to two results, the events it returns and the log records
 * it leaves, since a damaged reply must still yield the complete entries before the damage. The
 * live view test checks the offset of the JPEG and the number of turns read from the header before
 * it.
 */
#include "drivers/nikon_events.h"

#include "log.h"
#include "ptp/data.h"

#include <gtest/gtest.h>

namespace kiravo::drivers::nikon {
namespace {

using ptp::Bytes;

struct EventListCase {
    const char* name;
    Bytes data;
    std::vector<Event> events;
    // True when parsing must leave exactly one warning, however many entries are missing; false
    // demands none.
    bool warned;
};

// Writes a 32-bit count, then per event a 16-bit code, a 16-bit parameter count and the 32-bit
// parameters. The count is independent of the events, so a case can announce 3 and supply 2.
Bytes event_ex(uint32_t count, std::vector<Event> events) {
    ptp::Writer w;
    w.u32(count);
    for (const auto& e : events) {
        w.u16(e.code).u16(uint16_t(e.params.size()));
        for (uint32_t p : e.params) w.u32(p);
    }
    return w.take();
}

// Drops bytes from the end; drop must not exceed the size, or the unsigned subtraction wraps.
// Cutting 1 byte leaves a last parameter with 3 of its 4 bytes, while cutting 2 from a
// parameterless entry leaves only its code.
Bytes cut(Bytes b, size_t drop) {
    b.resize(b.size() - drop);
    return b;
}

TEST(NikonEventEx, ReadsCompleteEntriesAndWarnsOnACut) {
    const Event added{0x4002, {7}};
    const Event changed{0x4006, {0x5007}};
    const Event sdram{0xC101, {}};
    const Event many{0x4002, {1, 2, 3, 4, 5, 6}};
    const EventListCase cases[] = {
        {"TwoEvents", event_ex(2, {added, changed}), {added, changed}, false},
        {"EventWithoutParameters", event_ex(1, {sdram}), {sdram}, false},
        {"MoreThanFiveParametersKept", event_ex(1, {many}), {many}, false},
        {"ZeroEvents", event_ex(0, {}), {}, false},
        {"CountBeyondEntries", event_ex(3, {added, changed}), {added, changed}, true},
        {"LastEntryCutInItsParameters", cut(event_ex(2, {added, changed}), 1), {added}, true},
        {"LastEntryCutInItsHeader", cut(event_ex(2, {added, sdram}), 2), {added}, true},
        {"HugeCountSmallData", event_ex(0xFFFFFFFF, {added}), {added}, true},
        {"TwoBytes", Bytes{1, 0}, {}, false},
        {"Empty", Bytes{}, {}, false},
    };
    log::Capture capture(log::Level::Warn);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a warning from one case would be counted against the next.
        capture.clear();
        EXPECT_EQ(parse_event_ex(c.data), c.events);
        EXPECT_EQ(capture.records(log::target::nikon).size(), c.warned ? 1u : 0u);
    }
}

TEST(NikonEventEx, WarningNamesTheBytes) {
    log::Capture capture(log::Level::Warn);
    // The count says 2, but after the entry 0x4002 with parameter 7 only the byte AB is left, too
    // little for another header.
    parse_event_ex(Bytes{0x02, 0, 0, 0, 0x02, 0x40, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0xAB});
    auto records = capture.records(log::target::nikon);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].text, "nikon: malformed GetEventEx data [02, 00, 00, 00, 02, 40, 01, 00, 07, 00, 00, 00, AB]");
}

TEST(NikonEventList, ReadsSixByteEntriesSilently) {
    auto list = [](uint16_t count, std::vector<std::pair<uint16_t, uint32_t>> entries) {
        ptp::Writer w;
        w.u16(count);
        for (auto [code, p] : entries) w.u16(code).u32(p);
        return w.take();
    };
    const EventListCase cases[] = {
        {"TwoEntries", list(2, {{0x4002, 9}, {0x4006, 0x500D}}), {{0x4002, {9}}, {0x4006, {0x500D}}}, false},
        {"CountBeyondEntries", list(5, {{0x4002, 9}}), {{0x4002, {9}}}, false},
        {"EntryCut", cut(list(2, {{0x4002, 9}, {0x4006, 1}}), 3), {{0x4002, {9}}}, false},
        {"OneByte", Bytes{1}, {}, false},
    };
    // Captures from Trace up, so the emptiness check below rules out quieter records too, not just
    // warnings.
    log::Capture capture(log::Level::Trace);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        EXPECT_EQ(parse_event_list(c.data), c.events);
        EXPECT_TRUE(capture.records(log::target::nikon).empty());
    }
}

TEST(NikonLiveView, JpegStartAndOrientationFromTheKnownHeader) {
    auto image_at = [](size_t offset, uint8_t orientation) {
        Bytes b(offset, 0);
        // An offset of 0 leaves the buffer empty, so this write needs the guard.
        if (offset > 0x25) b[0x25] = orientation;
        Bytes jpeg{0xFF, 0xD8, 0xFF, 0xDB, 0x00};
        b.insert(b.end(), jpeg.begin(), jpeg.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes data;
        std::optional<LiveViewImage> image;
    };
    // Orientation counts only when the JPEG starts at 0x180: the 0x200 case also has 1 at byte
    // 0x25, yet expects none. The marker is three bytes, so FF D8 at the very end is no match.
    const Case cases[] = {
        {"UprightAtKnownHeader", image_at(0x180, 0), LiveViewImage{0x180, 0}},
        {"OrientationOneIsThreeTurns", image_at(0x180, 1), LiveViewImage{0x180, 3}},
        {"OrientationTwoIsOneTurn", image_at(0x180, 2), LiveViewImage{0x180, 1}},
        {"UnknownOrientation", image_at(0x180, 3), LiveViewImage{0x180, std::nullopt}},
        {"OtherHeaderHasNoOrientation", image_at(0x200, 1), LiveViewImage{0x200, std::nullopt}},
        {"JpegAtStart", image_at(0, 0), LiveViewImage{0, std::nullopt}},
        {"FirstMarkerWins", [] { Bytes b{0xFF, 0xD8, 0xFF}; b.resize(0x180, 0); b.insert(b.end(), {0xFF, 0xD8, 0xFF}); return b; }(),
         LiveViewImage{0, std::nullopt}},
        {"MarkerCutAtTheEnd", Bytes{0, 0, 0xFF, 0xD8}, std::nullopt},
        {"NoMarker", Bytes(1000, 0xFF), std::nullopt},
        {"TooShort", Bytes{0xFF, 0xD8}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_live_view_image(c.data), c.image);
    }
}

}  // namespace
}  // namespace kiravo::drivers::nikon
