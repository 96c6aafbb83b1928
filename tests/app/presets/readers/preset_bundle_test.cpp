// Zip bundles: what members come out, and hostile archives made here that
// must fail as one file without filling the memory.
#include "presets/readers/preset_bundle.h"
#include "presets/readers/preset_limits.h"
#include "presets/readers/preset_text.h"

#include "../../support/zip_writer.h"

#include "../../support/qt_print.h"

#include <gtest/gtest.h>

#include <locale.h>

namespace {

using kiravo::testing::ArchiveWriter;
using kiravo::testing::makeZip;

std::vector<BundleMember> readAll(const QByteArray& zip) {
    BundleBudget budget;
    return PresetBundle::read(zip, budget);
}

QStringList paths(const std::vector<BundleMember>& members) {
    QStringList out;
    for (const auto& m : members) out << m.path;
    return out;
}

TEST(PresetBundle, MembersInArchiveOrderWithoutFoldersAndMacJunk) {
    ArchiveWriter w;
    w.folder("Looks/")
        .add("Looks/Warm.xmp", "warm")
        .add("__MACOSX/Looks/._Warm.xmp", "junk")
        .add("._Top.xmp", "junk")
        .add("Looks/._Cold.xmp", "junk")
        .add(QString::fromUtf16(u"Looks/Zacht \u00e9.xmp"), "soft")
        .add("empty.cube", "")
        .add("Looks/Warm.xmp", "again");
    std::vector<BundleMember> members = readAll(w.finish());
    EXPECT_EQ(paths(members), (QStringList{"Looks/Warm.xmp", QString::fromUtf16(u"Looks/Zacht \u00e9.xmp"), "empty.cube"}));
    EXPECT_EQ(members[0].bytes, QByteArray("again"));  // a repeated path keeps its place, takes the later content
    EXPECT_EQ(members[2].bytes, QByteArray());
}

// Member names as Windows, old DOS tools and macOS store them.
struct NameCase {
    const char* name;
    QByteArray stored;
    bool utf8Flag;
    QString read;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class PresetBundleNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PresetBundleNames, AreReadNotDropped) {
    const NameCase& c = GetParam();
    const QByteArray zip = kiravo::testing::makeRawZip({{"plain.xmp", "a"}, {c.stored, "b", c.utf8Flag}});
    std::vector<BundleMember> members = readAll(zip);
    EXPECT_EQ(paths(members), (QStringList{"plain.xmp", c.read}));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].bytes, QByteArray("b"));
}

// A desktop started with LANG=C: libarchive converts names to the locale's
// character set, which then has no accents.
TEST_P(PresetBundleNames, AreReadUnderTheCLocaleToo) {
    const NameCase& c = GetParam();
    const QByteArray zip = kiravo::testing::makeRawZip({{c.stored, "b", c.utf8Flag}});
    struct CLocale {
        locale_t plain = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        locale_t before = uselocale(plain);
        ~CLocale() {
            uselocale(before);
            freelocale(plain);
        }
    } inForce;
    EXPECT_EQ(paths(readAll(zip)), QStringList{c.read});
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, PresetBundleNames,
    ::testing::Values(
        NameCase{"Windows1252Accent", "Looks/Caf\xe9.xmp", false, QString::fromUtf16(u"Looks/Caf\u00e9.xmp")},
        NameCase{"Windows1252QuotesAndEuro", "\x93Warm\x94 \x80.xmp", false,
                 QString::fromUtf16(u"\u201cWarm\u201d \u20ac.xmp")},
        NameCase{"ByteWindows1252LeavesUndefined", "a\x81.xmp", false, QString::fromUtf16(u"a\ufffd.xmp")},
        // By the zip rules CP437; read as Windows-1252 it is at least kept.
        NameCase{"Cp437Accent", "Caf\x82.xmp", false, QString::fromUtf16(u"Caf\u201a.xmp")},
        NameCase{"Utf8WithoutTheFlag", "Looks/Caf\xc3\xa9.xmp", false, QString::fromUtf16(u"Looks/Caf\u00e9.xmp")},
        NameCase{"Utf8WithTheFlag", "Looks/Caf\xc3\xa9.xmp", true, QString::fromUtf16(u"Looks/Caf\u00e9.xmp")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PresetBundle, EmptyZipHasNoMembers) { EXPECT_TRUE(readAll(makeZip({})).empty()); }

class PresetBundleRefuses : public ::testing::TestWithParam<std::pair<const char*, QByteArray>> {};

TEST_P(PresetBundleRefuses, AsNoZip) { EXPECT_THROW(readAll(GetParam().second), PresetFormatError); }

INSTANTIATE_TEST_SUITE_P(
    NotZip, PresetBundleRefuses,
    ::testing::Values(
        std::pair{"RenamedTar", makeZip({{"Look.xmp", "x"}}, ArchiveWriter::Format::tar)},
        std::pair{"Renamed7z", makeZip({{"Look.xmp", "x"}}, ArchiveWriter::Format::sevenZip)},
        std::pair{"Text", QByteArray("{\"format\": \"kiravo-presets\"}")},
        std::pair{"NoBytes", QByteArray()},
        std::pair{"Truncated", makeZip({{"Look.xmp", QByteArray(5000, 'a')}}).left(200)}),
    [](const auto& info) { return std::string(info.param.first); });

TEST(PresetBundle, DamagedMemberIsUnreadableOthersStay) {
    QByteArray zip = makeZip({{"a.xmp", QByteArray(4000, 'a')}, {"b.xmp", "bee"}});
    // Flip bytes inside the first member's compressed data, which follows
    // its 30-byte local header, name and extra field.
    auto u16 = [&](int at) { return uint8_t(zip[at]) | uint8_t(zip[at + 1]) << 8; };
    const int data = 30 + u16(26) + u16(28);
    for (int i = 2; i < 8; ++i) zip[data + i] = char(zip[data + i] ^ 0x5a);
    std::vector<BundleMember> members = readAll(zip);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_FALSE(members[0].bytes);
    EXPECT_EQ(members[1].bytes, QByteArray("bee"));
}

// 1 GiB of zeros compresses to about a megabyte. Whether the header tells
// the size or lies about it, reading stops at the member limit.
QByteArray zeroBomb() {
    ArchiveWriter w(ArchiveWriter::Format::zip, 9);
    w.add("before.xmp", "x").zeros("zeros.xmp", int64_t{1} << 30).add("after.xmp", "y");
    return w.finish();
}

// Rewrites every stored uncompressed size of the zero member to 100 bytes.
QByteArray withLyingSizes(QByteArray zip) {
    const uint32_t real = uint32_t{1} << 30;
    const char realBytes[4] = {char(real & 0xff), char(real >> 8 & 0xff), char(real >> 16 & 0xff), char(real >> 24)};
    const char lie[4] = {100, 0, 0, 0};
    for (qsizetype at = zip.indexOf(QByteArray(realBytes, 4)); at >= 0; at = zip.indexOf(QByteArray(realBytes, 4), at + 4))
        zip.replace(at, 4, QByteArray(lie, 4));
    return zip;
}

TEST(PresetBundle, ZeroBombMemberStopsAtTheLimitAndOthersStay) {
    const QByteArray honest = zeroBomb();
    ASSERT_LT(honest.size(), 4 << 20);
    for (bool lying : {false, true}) {
        BundleBudget budget;
        std::vector<BundleMember> members = PresetBundle::read(lying ? withLyingSizes(honest) : honest, budget);
        ASSERT_EQ(paths(members), (QStringList{"before.xmp", "zeros.xmp", "after.xmp"})) << lying;
        // The liar is either cut at its claimed size or refused; neither
        // gets past the member limit.
        if (lying && members[1].bytes) { EXPECT_LE(members[1].bytes->size(), 100); }
        if (!lying) { EXPECT_FALSE(members[1].bytes); }
        EXPECT_EQ(members[2].bytes, QByteArray("y")) << lying;
        EXPECT_LE(PresetLimits::archiveBytes - budget.bytesLeft, PresetLimits::memberBytes + 2);
    }
}

TEST(PresetBundle, TooManyMembersFailsTheArchive) {
    ArchiveWriter w;
    for (int i = 0; i < 20'000; ++i) w.add(QStringLiteral("m%1.xmp").arg(i), "x");
    EXPECT_THROW(readAll(w.finish()), PresetFormatError);
    ArchiveWriter atLimit;
    for (int i = 0; i < PresetLimits::archiveMembers; ++i) atLimit.add(QStringLiteral("m%1.xmp").arg(i), "x");
    EXPECT_EQ(readAll(atLimit.finish()).size(), size_t(PresetLimits::archiveMembers));
}

TEST(PresetBundle, BudgetIsSharedAndExhaustionFailsTheArchive) {
    const QByteArray zip = makeZip({{"a.cube", QByteArray(1000, 'a')}, {"b.cube", QByteArray(1000, 'b')}});
    BundleBudget budget{1500};
    EXPECT_THROW(PresetBundle::read(zip, budget), PresetFormatError);
    budget = BundleBudget{2000};
    EXPECT_EQ(PresetBundle::read(zip, budget).size(), 2u);
    EXPECT_EQ(budget.bytesLeft, 0);
}

// Every header counts, a folder or a member left out too: an empty member
// costs no bytes, but a report line and time.
TEST(PresetBundle, MembersAreCountedAgainstTheBudgetLeft) {
    ArchiveWriter w;
    w.folder("Looks/").add("Looks/a.xmp", "x").add("__MACOSX/._a.xmp", "x").add("b.xmp", "");
    const QByteArray zip = w.finish();
    BundleBudget budget;
    budget.membersLeft = 7;
    EXPECT_EQ(PresetBundle::read(zip, budget).size(), 2u);
    EXPECT_EQ(budget.membersLeft, 3);
    EXPECT_THROW(PresetBundle::read(zip, budget), PresetFormatError);
    // Refused as too many, the archive uses up what was left: even a pack
    // of one member is refused now, unread.
    EXPECT_EQ(budget.membersLeft, 0);
    EXPECT_THROW(PresetBundle::read(makeZip({{"one.xmp", "x"}}), budget), PresetFormatError);
}

TEST(PresetBundle, ACancelStopsTheRead) {
    const std::atomic<bool> cancelled{true};
    BundleBudget budget;
    budget.cancelled = &cancelled;
    EXPECT_THROW(PresetBundle::read(makeZip({{"a.xmp", "x"}}), budget), PresetFormatError);
}

}  // namespace
