// The own presets file: export and import give the same presets, the bytes
// keep the file's key order, odd entries spoil only themselves, and a file
// half written never replaces a good one.
#include "base/async.h"
#include "develop/luts.h"
#include "presets/preset_files.h"
#include "presets/preset_own_file.h"
#include "presets/readers/preset_text.h"

#include "../support/qt_print.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Tests the presets' own JSON file in both directions: presets are written to text or bytes, and
// texts are read back into presets. The round trips go through PresetFiles with a LUT store in a
// temporary folder, which has to be set up before a sample preset can name a LUT. The byte tests
// hold the writer against the JSON library's own dump, while the read tests feed literal texts to
// OwnPresetsFile::read and compare what survives. Tests outside the fixture need no filled store:
// they pass made-up LUT ids, an empty LutAdder or a lambda. The last tests make a LUT or a write
// fail and check how far the damage goes.
const QString cube = QStringLiteral("TITLE \"Film\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");

// LutStore is reached through static calls, so its contents outlive a single test. Each test here
// therefore starts and ends with a reset store, on a folder of its own.
class OwnPresetsFileTest : public ::testing::Test {
protected:
    // The order matters: the folder must exist before the store is pointed at it, and the reset
    // comes before init so that no LUT of an earlier test is found.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        LutStore::resetForTesting();
        // Waits for the end of init, because sample() adds its LUT right afterwards.
        async::waitFor(LutStore::init(dir.path()));
    }
    // Runs before the fixture's members are destroyed, so the store is reset while its folder
    // still exists.
    void TearDown() override { LutStore::resetForTesting(); }

    // Needs the store from SetUp, since it adds the LUT there. Other tests rely on the mix: the
    // first and third preset share one LUT and one group, the second has neither.
    std::vector<DevelopPreset> sample() {
        // The first of the pair is the LUT's id, which is what withLut keeps; the cube text itself
        // stays in the store.
        const QString lut = LutStore::add(QStringView(cube)).first;
        const DevelopSettings look = DevelopSettings()
                                         .withExposure(0.5)
                                         .withCurve({{0, 0.1}, {0.5, 0.6}, {1, 1}})
                                         .withMixerHue({1, 2, 3, 4, 5, 6, 7, 8})
                                         .withGradeShadows(GradeWheel(20, 12, -3))
                                         .withLut(lut)
                                         .withLutName("Film")
                                         .withLutAmount(70);
        // look is const, so withVignette gives a changed copy and "Warm" keeps the settings
        // without the vignette.
        return {DevelopPreset("Warm", look, "Portraits"), DevelopPreset("Plain", DevelopSettings().withContrast(12)),
                DevelopPreset("Warm too", look.withVignette(-20), "Portraits")};
    }

    QTemporaryDir dir;
};

TEST_F(OwnPresetsFileTest, ExportThenImportGivesEqualPresetsAndTheirLut) {
    // Kept for the whole test as the expected values, because the store they were made with is
    // thrown away halfway.
    const std::vector<DevelopPreset> presets = sample();
    const QString text = async::waitFor(PresetFiles::exportText(presets)).text;
    EXPECT_EQ(text.count(QStringLiteral("LUT_3D_SIZE")), 1);  // one LUT used twice is written once

    // Another installation: a fresh store without the LUT.
    QTemporaryDir other;
    // Without this reset the last check would find the LUT left from sample() and pass even if the
    // import had added nothing.
    LutStore::resetForTesting();
    async::waitFor(LutStore::init(other.path()));
    const PresetImport import = PresetFiles::read({{"Kiravo presets.json", text.toUtf8()}});
    // An assert, not an expect: the loop below indexes both lists by the same i.
    ASSERT_EQ(import.presets.size(), presets.size());
    for (size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(import.presets[i].name(), presets[i].name());
        EXPECT_EQ(import.presets[i].group(), presets[i].group());
        // The settings include the LUT id, so this also demands that the same cube text gets the
        // same id in the other store.
        EXPECT_TRUE(import.presets[i].settings() == presets[i].settings()) << i;
        EXPECT_FALSE(import.presets[i].isStandard());
    }
    EXPECT_FALSE(import.foreignRead);
    // Holds only if the import took the cube text out of the file and added it to the fresh store.
    EXPECT_TRUE(async::waitFor(LutStore::cubeText(presets[0].settings().lut())).has_value());
}

// A whole library exported as one file (11,959 presets made about 30 MB)
// imports whole: the file is read one entry at a time, so its size in parts
// is no limit, and it holds fewer presets than an own file may.
TEST_F(OwnPresetsFileTest, AnExportedLibraryImportsWhole) {
    std::vector<DevelopPreset> library;
    const std::vector<DevelopPreset> looks = sample();
    for (int i = 0; i < 11'959; ++i) {
        // Goes round the three samples: 0 gives "Warm 0", 1 "Plain 1", 2 "Warm too 2", 3 "Warm 3".
        // The last, 11958, is divisible by 3 and so is a "Warm" with its LUT.
        const DevelopPreset& p = looks[size_t(i) % looks.size()];
        // The number makes each name unique and the exposure makes each look differ, from 0 up to
        // 1.1958, so a preset read in the wrong place does not pass for another.
        library.emplace_back(QStringLiteral("%1 %2").arg(p.name()).arg(i), p.settings().withExposure(i / 10000.0),
                             p.group());
    }
    const QByteArray text = async::waitFor(PresetFiles::exportText(library)).text.toUtf8();
    // 16 << 20 is 16,777,216 bytes. If the written form shrinks below that, the test no longer
    // proves anything about large files and says so here.
    EXPECT_GT(text.size(), 16 << 20) << "a file as large as the one that did not import";
    EXPECT_LT(library.size(), OwnPresetsFile::mostPresets());
    const PresetImport import = PresetFiles::read({{"all.json", text}});
    // Checked before the count, so that a failure tells whether the file was skipped or refused
    // for a limit.
    EXPECT_TRUE(import.skipped.isEmpty()) << import.skipped.join(", ").toStdString();
    EXPECT_TRUE(import.refused.empty());
    ASSERT_EQ(import.presets.size(), library.size());
    // The last preset stands for the rest: with the right count, it shows that the reading reached
    // the end of the file in order.
    EXPECT_EQ(import.presets.back().name(), library.back().name());
    EXPECT_TRUE(import.presets.back().settings() == library.back().settings());
}

TEST_F(OwnPresetsFileTest, WrittenBytesKeepTheKeyOrderAndIndent) {
    const QString text = async::waitFor(PresetFiles::exportText(sample())).text;
    // Compares the first place of each text. Both must be found: indexOf gives -1 for a missing
    // one, which would otherwise count as lying before everything.
    auto before = [&](const char* a, const char* b) {
        const qsizetype i = text.indexOf(QString::fromUtf8(a)), j = text.indexOf(QString::fromUtf8(b));
        return i >= 0 && j >= 0 && i < j;
    };
    // The exact start fixes the two spaces of indent and the place of format and version ahead of
    // the presets.
    EXPECT_TRUE(text.startsWith(QStringLiteral("{\n  \"format\": \"kiravo-presets\",\n  \"version\": 2,\n  \"presets\": [")));
    EXPECT_TRUE(before("\"presets\"", "\"luts\""));
    // The closing quote belongs to the search, so "Warm too" cannot match. The first "settings" in
    // the text is then the one of this first preset.
    EXPECT_TRUE(before("\"name\": \"Warm\"", "\"settings\""));
    EXPECT_TRUE(before("\"settings\"", "\"group\": \"Portraits\""));
    EXPECT_TRUE(before("\"v\": 2", "\"exposure\""));
    EXPECT_TRUE(before("\"grainRoughness\"", "\"lutAmount\""));
    // No group key for a preset without one, no "luts" without LUTs.
    const QString plain = OwnPresetsFile::write({DevelopPreset("Plain", DevelopSettings())}, {});
    // The quotes make this look for a key, so the word inside some other text would not count.
    EXPECT_FALSE(plain.contains(QStringLiteral("\"group\"")));
    EXPECT_FALSE(plain.contains(QStringLiteral("\"luts\"")));
}

// Written a preset at a time, the file is byte for byte what the JSON
// library writes for the whole root at once, with two spaces of indent.
struct WrittenCase {
    const char* name;
    std::vector<DevelopPreset> presets;
    // Pairs of LUT id and cube text, handed to the writer directly so that these cases need no
    // store.
    std::vector<std::pair<QString, QString>> luts;
};

// GoogleTest finds this by the type's namespace and uses it to print a parameter. The name alone
// keeps a failure readable, where the presets and cube texts would flood it.
void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }

class OwnPresetsFileBytes : public ::testing::TestWithParam<WrittenCase> {};

// Builds the same root independently of the writer, as one JSON value, and compares the two texts
// byte for byte. A new key in the file has to be added here at the same place.
TEST_P(OwnPresetsFileBytes, AreTheWholeRootsDump) {
    const WrittenCase& c = GetParam();
    // ordered_json keeps keys in the order they are assigned, so the order of the statements below
    // is the expected order in the file. The plain json type would sort them by name.
    nlohmann::ordered_json root;
    root["format"] = "kiravo-presets";
    root["version"] = 2;
    // Set as an array explicitly: with no presets a value never assigned would be dumped as null
    // instead of [].
    root["presets"] = nlohmann::ordered_json::array();
    for (const DevelopPreset& p : c.presets) {
        nlohmann::ordered_json entry;
        entry["name"] = p.name().toStdString();
        entry["settings"] = p.settings().toJson();
        // Comes after settings on purpose, and is left out when empty rather than written as "".
        if (!p.group().isEmpty()) entry["group"] = p.group().toStdString();
        root["presets"].push_back(entry);
    }
    nlohmann::ordered_json luts = nlohmann::ordered_json::object();
    // The outer loop runs over the ids the presets use, so the order is that of lutIds, not of
    // c.luts. An id without a text finds no match and adds no key.
    for (const QString& id : OwnPresetsFile::lutIds(c.presets))
        for (const auto& [lut, text] : c.luts)
            if (lut == id) luts[id.toStdString()] = text.toStdString();
    // Collected apart first, because whether the key appears at all is known only once a used LUT
    // has turned up with its text.
    if (!luts.empty()) root["luts"] = luts;
    EXPECT_EQ(OwnPresetsFile::write(c.presets, c.luts).toStdString(), root.dump(2, ' ', false));
}

// The lambda at the end turns each case's name into part of the test's name, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnPresetsFileBytes,
    ::testing::Values(
        WrittenCase{"NoPresets", {}, {}},
        WrittenCase{"OnePlain", {DevelopPreset("Plain", DevelopSettings())}, {}},
        WrittenCase{"GroupsCurvesAndTextsToEscape",
                    {DevelopPreset("Warm \"soft\"\n", DevelopSettings().withCurve({{0, 0.1}, {1, 1}}), "Portraits"),
                     DevelopPreset("Grün\\Blau", DevelopSettings().withMixerHue({1, 2, 3, 4, 5, 6, 7, 8}), "Ä/Ö")},
                    {}},
        // Two presets of one LUT, one of a LUT the store lost: the text
        // once, the lost one left out.
        WrittenCase{"LutsOnceAndOnlyThoseWithTexts",
                    {DevelopPreset("A", DevelopSettings().withLut("00000000000000aa").withLutName("Film")),
                     DevelopPreset("B", DevelopSettings().withLut("00000000000000bb")),
                     DevelopPreset("C", DevelopSettings().withLut("00000000000000aa"))},
                    {{"00000000000000aa", cube}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Written for an export on its worker: it stops at a cancel, and refuses a
// file larger than an import reads before it is larger.
TEST(OwnPresetsFileWriteTo, StopsWhenCancelledAndPastTheMostBytes) {
    std::vector<DevelopPreset> presets;
    for (int i = 0; i < 1000; ++i) presets.emplace_back(QStringLiteral("P%1").arg(i), DevelopSettings().withContrast(i % 90));
    // A lookup that knows no LUT; the presets here use none.
    const OwnPresetsFile::LutText none = [](const QString&) { return std::nullopt; };
    QBuffer whole;
    whole.open(QIODevice::WriteOnly);
    WorkControl control;
    // The uncancelled run comes first because its size is the measure for both runs below.
    EXPECT_FALSE(OwnPresetsFile::writeTo(whole, presets, none, &control).cancelled);
    EXPECT_EQ(control.progress(), 1);

    QBuffer stopped;
    stopped.open(QIODevice::WriteOnly);
    // Cancelled before the call, so the writer has to notice it early. It reports this in its
    // result and does not throw.
    control.cancel();
    EXPECT_TRUE(OwnPresetsFile::writeTo(stopped, presets, none, &control).cancelled);
    // A tenth leaves room for what may be written before the first look at the cancel, yet shows
    // that the bulk was not.
    EXPECT_LT(stopped.size(), whole.size() / 10);

    QBuffer capped;
    capped.open(QIODevice::WriteOnly);
    // One byte less than the whole file needs is the tightest cap that must still fail. An
    // off-by-one in the check would let this through.
    EXPECT_THROW(OwnPresetsFile::writeTo(capped, presets, none, nullptr, whole.size() - 1), OwnPresetsFile::TooLarge);
    EXPECT_LT(capped.size(), whole.size());
}

struct ReadCase {
    const char* name;
    const char* text;
    QStringList presets;  // "name|group|contrast"
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class OwnPresetsFileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(OwnPresetsFileRead, TakesWhatIsSound) {
    // The cases carry no LUTs, so the store is only cleared and the empty LutAdder is enough.
    // "Folder" is the group offered to presets that name none.
    LutStore::resetForTesting();
    QStringList got;
    for (const DevelopPreset& p : OwnPresetsFile::read(GetParam().text, "Folder", LutAdder()).presets)
        got << QStringLiteral("%1|%2|%3").arg(p.name(), p.group()).arg(p.settings().contrast());
    // A file of another format or shape is expected to give an empty list here, not an exception.
    EXPECT_EQ(got, GetParam().presets);
}

// Group 3 is no text, so A falls back to "Folder", while the empty text in B is a valid answer and
// gives "B||0". A contrast of "x" drops its whole entry, but 1e999, too large for a double, and
// NaN only leave their fields at the default, so that preset stays as "A|Folder|0".
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnPresetsFileRead,
    ::testing::Values(
        ReadCase{"VersionOne", R"({"format":"kiravo-presets","version":1,"presets":[{"name":"A","settings":{}}]})", {"A|Folder|0"}},
        ReadCase{"NoVersion", R"({"format":"kiravo-presets","presets":[{"name":"A","settings":{"contrast":5}}]})", {"A|Folder|5"}},
        ReadCase{"Empty", R"({"format":"kiravo-presets","presets":[]})", {}},
        ReadCase{"OtherFormat", R"({"format":"kiravo-preset","presets":[{"name":"A","settings":{}}]})", {}},
        ReadCase{"NotAnObject", R"([1, 2])", {}},
        ReadCase{"GroupNumberTakesTheFiles",
                 R"({"format":"kiravo-presets","presets":[{"name":"A","settings":{},"group":3},{"name":"B","settings":{},"group":""}]})",
                 {"A|Folder|0", "B||0"}},
        ReadCase{"WrongTypeSkipsOnlyThatEntry",
                 R"({"format":"kiravo-presets","presets":[{"name":"A","settings":{"contrast":"x"}},{"name":"B","settings":{"contrast":7}}]})",
                 {"B|Folder|7"}},
        ReadCase{"BadShapesSkipped",
                 R"({"format":"kiravo-presets","presets":[{"name":1,"settings":{}},{"name":"B","settings":[]},7,{"name":"C","settings":{}}]})",
                 {"C|Folder|0"}},
        ReadCase{"NonFiniteNumbersAreNoNumbers",
                 R"({"format":"kiravo-presets","presets":[{"name":"A","settings":{"contrast":1e999,"exposure":NaN}}]})",
                 {"A|Folder|0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is walked in place, not parsed whole: text that is no JSON
// fails wherever it is, also in the parts the reader passes over.
TEST(OwnPresetsFileReadFails, OnTextThatIsNoFile) {
    // Several of these have a sound presets array and break only in a part no preset needs, such
    // as the missing comma in [1 2], the leading zero in [01] or the raw tab in a string.
    const char* const texts[] = {
        "{",
        "",
        R"({"format":"kiravo-presets","presets":{}})",
        R"({"format":"kiravo-presets"})",
        R"({"format":"kiravo-presets","presets":[]} x)",
        R"({"format":"kiravo-presets","presets":[],"other":[1 2]})",
        R"({"format":"kiravo-presets","presets":[],"other":{"a" 1}})",
        R"({"format":"kiravo-presets","presets":[],"other":"tab	inside"})",
        R"({"format":"kiravo-presets","presets":[],"other":"\q"})",
        R"({"format":"kiravo-presets","presets":[],"other":[01]})",
        R"({"format":"kiravo-presets","presets":[{},]})",
        R"({"format":"kiravo-presets","presets":[{"name":"A","settings":{}}}})",
        R"({"format":"kiravo-presets",,"presets":[]})",
        R"({"format":"kiravo-presets","luts":{"a":"x",},"presets":[]})",
    };
    for (const char* text : texts) EXPECT_THROW(OwnPresetsFile::read(text, {}, LutAdder()), PresetFormatError) << text;
}

// What the walk takes from a file: entries that are objects, empty ones
// passed over; the last "presets" and "format" of a file that names them
// twice, as a parsed object keeps them; keys and names written with
// escapes.
TEST(OwnPresetsFileReadWalk, TakesWhatAParsedFileHolds) {
    const auto names = [](const char* text) {
        QStringList out;
        for (const DevelopPreset& p : OwnPresetsFile::read(text, {}, LutAdder()).presets) out << p.name();
        return out;
    };
    // The format comes after the presets here, so the reader must not depend on meeting it first.
    EXPECT_EQ(names(R"( {"presets": [{}, { }, 7, null, {"name":"A","settings":{}}, [], {"name":"B","settings":{}}],
                        "format": "kiravo-presets"} )"),
              (QStringList{"A", "B"}));
    EXPECT_EQ(names(R"({"form\u0061t":"kiravo-presets","pre\u0073ets":[{"name":"\u00e9t\u00e9","settings":{}}]})"),
              QStringList{QString::fromUtf8("\xc3\xa9t\xc3\xa9")});
    EXPECT_EQ(names(R"({"format":"other","format":"kiravo-presets","presets":[{"name":"A","settings":{}}]})"),
              QStringList{"A"});
    // The mirror of the case above: the presets were sound when met, but the last format is
    // foreign, so none of them may be given.
    EXPECT_EQ(names(R"({"format":"kiravo-presets","presets":[{"name":"A","settings":{}}],"format":"other"})"),
              QStringList{});
    // The second presets replaces the first, and being an object it fails the file like a single
    // one would.
    EXPECT_THROW(names(R"({"format":"kiravo-presets","presets":[],"presets":{}})"), PresetFormatError);
    // Nesting past the import's depth fails the file wherever it is.
    const std::string deep = R"({"format":"kiravo-presets","presets":[],"x":)" + std::string(256, '[') +
                             std::string(256, ']') + "}";
    // Caught by hand instead of with EXPECT_THROW, because the limit inside the error has to be
    // checked too.
    try {
        // The view is given its length explicitly and points into deep, which lives until the end
        // of the test.
        OwnPresetsFile::read(QByteArrayView(deep.data(), qsizetype(deep.size())), {}, LutAdder());
        ADD_FAILURE() << "read";
    } catch (const PresetLimitError& e) {
        EXPECT_EQ(e.limit(), PresetLimits::Limit::structureDepth);
    }
}

TEST(OwnPresetsFileReadLuts, RefusedTextsArePassedOver) {
    QStringList added;
    // Refuses "bad" the way a store would refuse a text that is no LUT, and records every text it
    // accepts.
    LutAdder adder = [&](QByteArrayView utf8, const QString&) -> std::pair<QString, QString> {
        const QString text = QString::fromUtf8(utf8);
        if (text == u"bad") throw std::runtime_error("Not a .cube file");
        added << text;
        return {text, {}};
    };
    // "b" comes after the refused "a", so its arrival shows that the exception did not end the
    // loop. The number under "c" is no text and must not turn up among the added ones.
    OwnPresetsFile::read(R"({"format":"kiravo-presets","presets":[],"luts":{"a":"bad","b":"good","c":5}})", {}, adder);
    EXPECT_EQ(added, QStringList{"good"});
}

TEST(OwnPresetsFileWrite, AHalfWrittenFileNeverReplacesAGoodOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Kiravo presets.json");
    // The first write leaves a good file in place, so the second has something it could destroy.
    OwnPresetsFile::writeAtomically(path, [](QIODevice& out) { out.write("good"); });
    // The callback fails after it has already written, and its exception has to reach the caller.
    EXPECT_THROW(OwnPresetsFile::writeAtomically(path,
                                                 [](QIODevice& out) {
                                                     out.write("half");
                                                     throw std::runtime_error("disk full");
                                                 }),
                 std::runtime_error);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("good"));
    // QDir::Hidden lists dot files as well, so a temporary file left behind by the failed write
    // would show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Kiravo presets.json"});
    // A folder that does not exist is an error, not a silent loss.
    EXPECT_THROW(OwnPresetsFile::writeAtomically(dir.filePath("no/such/x.json"), [](QIODevice&) {}), std::runtime_error);
}

}  // namespace
