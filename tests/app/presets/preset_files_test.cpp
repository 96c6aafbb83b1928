// The import pipeline: picked files and bundles read by type, groups from
// folders, LUTs through the store, the report of what held no preset, and
// hostile bundles that must end as one listed file.
#include "presets/preset_files.h"
#include "develop/luts.h"
#include "develop/luts_text.h"
#include "presets/preset_own_file.h"
#include "presets/readers/preset_limits.h"

#include "../support/qt_print.h"
#include "../support/unwritable_folder.h"
#include "../support/zip_writer.h"
#include "base/async.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <map>
#include <cstring>
#include <sys/resource.h>

namespace {

using kiravo::testing::ArchiveWriter;
using kiravo::testing::makeZip;

// LUT_3D_SIZE 2 promises 2 × 2 × 2 = 8 points and eight rows follow, red changing fastest, each
// giving back its own corner, so the LUT changes no colour. The TITLE is what names the preset:
// LOOK.CUBE is expected to come in as "Film".
const QByteArray cube = "TITLE \"Film\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
// Without a TITLE the name falls back to the file's base, so Teal.cube becomes "Teal". The last
// row differs from the one above, so this text cannot be mistaken for the other cube when both lie
// in one bundle.
const QByteArray untitledCube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n0.5 0.5 0.5\n";

// Both arguments are pasted in as they stand: attributes must be finished name="value" pairs for
// the start tag, and elements whole child elements, or the result is no longer well-formed XML.
QByteArray xmp(const char* attributes, const char* elements = "") {
    return QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
                      "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" ") +
           attributes + ">" + elements + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}
// Without a group the crs:Group element is left out altogether, not written empty. A name and
// group held in the file win over its path: Portraits/Named.xmp is expected as "Named (Own
// group)", not under Portraits.
QByteArray named(const char* name, const char* group = nullptr) {
    QByteArray elements = QByteArray("<crs:Name><rdf:Alt><rdf:li>") + name + "</rdf:li></rdf:Alt></crs:Name>";
    if (group) elements += QByteArray("<crs:Group><rdf:Alt><rdf:li>") + group + "</rdf:li></rdf:Alt></crs:Group>";
    return xmp("crs:Exposure2012=\"+0.5\"", elements.constData());
}
// Holds a setting but neither name nor group, so both have to come from the file name, the folder
// or the bundle. That is why most path and group cases use it.
const QByteArray plainXmp = xmp("crs:Contrast2012=\"+10\"");
// The element is never closed. Such a file is expected in the skipped list under its own name,
// while the files beside it still import.
const QByteArray brokenXmp = "<x crs:Contrast2012=\"1\">";
// The name inside wins over the file's: x.lmps and even Set/Cool.Look/template.lmps are expected
// as "Soft".
const QByteArray neo = R"({"name": "Soft", "layers_array": [{"edits_array": [{"effects_array": [
    {"id": "MIPLDevelopCommonEffectID", "params_array": [{"name": "Exposure", "value": 25}]}]}]}]})";
// Refers to its LUT by file name alone and carries none of its data, so the import has to find
// Film.cube among the other members of the bundle. Picked by itself it still imports, with
// missingLut noted.
const QByteArray neoWithLut = R"({"layers_array": [{"edits_array": [{"effects_array": [
    {"id": "MIPLLUTMappingEffect", "params_array": [{"name": "Texture", "opt_data_type": 2, "opt_data_value": "Film.cube"}]}]}]}]})";
// Has no name of its own. In a bundle a template.lmp takes the name of its folder, as Set/Warm
// Look/template.lmp gives "Warm Look"; picked directly there is no folder, and the name stays
// empty.
const QByteArray ai =
    "<plist><dict><key>AdjustmentLayers</key><array><dict><key>Effects</key><array><dict><key>Identifier</key>"
    "<string>MIPLClarityEffect</string><key>Parameters</key><dict><key>Clarity</key><dict><key>Value</key><real>20</real>"
    "</dict></dict></dict></array></dict></array></dict></plist>";
const QByteArray lrtemplate = "s = { title = \"Warm\", value = { settings = { Exposure2012 = 0.5 } } }";

// The entries are not checked, so a caller can pass several separated by commas, or text that is
// broken on purpose. They are read as a C string and end at the first zero byte.
QByteArray ownFile(const char* entries) {
    return QByteArray("{\"format\": \"kiravo-presets\", \"version\": 2, \"presets\": [") + entries + "]}";
}
// The group stands in the entry itself and is kept inside a bundle too: from b.zip this is still
// "Own (Mine)", not "Own (b)".
const QByteArray ownOne = ownFile(R"({"name": "Own", "settings": {"v": 2, "contrast": 12}, "group": "Mine"})");

struct Expected {
    QString name;
    QString group;
};

// Flattens each preset to one string, so that a failed comparison prints readable lists. A preset
// without a group gets no brackets, which keeps "Teal" apart from a preset with a group.
QStringList describe(const std::vector<DevelopPreset>& presets) {
    QStringList out;
    for (const auto& p : presets) out << (p.group().isEmpty() ? p.name() : p.name() + " (" + p.group() + ")");
    return out;
}

// "many.zip: archiveMembers", "short.cube: LUT values".
QStringList describe(const std::vector<RefusedFile>& refused) {
    using L = PresetLimits::Limit;
    // Looked up with at(), which throws for a limit that is not in the map, so a new limit that a
    // test can reach needs an entry here.
    const std::map<L, const char*> names{{L::pickedFileBytes, "pickedFileBytes"}, {L::presetTextBytes, "presetTextBytes"},
                                         {L::memberBytes, "memberBytes"},         {L::archiveBytes, "archiveBytes"},
                                         {L::archiveMembers, "archiveMembers"},   {L::bundleDepth, "bundleDepth"},
                                         {L::structureDepth, "structureDepth"},   {L::presetParts, "presetParts"},
                                         {L::ownFilePresets, "ownFilePresets"}};
    QStringList out;
    // A refusal without a limit gets the fixed words "LUT values" whatever its cause; a test that
    // cares about the parser's reason has to look at f.lut itself.
    for (const RefusedFile& f : refused)
        out << f.name + ": " + (f.limit ? QString::fromLatin1(names.at(*f.limit)) : QStringLiteral("LUT values"));
    return out;
}

// What one call of PresetFiles::read must give for the picked files. The lists are compared in
// order, and extras defaults to empty, so a case that leaves it out still demands that none are
// noted.
struct PipelineCase {
    const char* name;
    std::vector<PickedFile> files;
    QStringList presets;  // "name (group)"
    QStringList skipped;
    bool foreign;
    std::vector<ImportExtra> extras = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes of the struct.
void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class PresetPipeline : public ::testing::TestWithParam<PipelineCase> {
protected:
    // The LUT store outlives a single test. Without the reset, a Film LUT stored by one case could
    // affect a later one, such as the case that expects it to be missing.
    void SetUp() override { LutStore::resetForTesting(); }
};

TEST_P(PresetPipeline, ReadsWhatTheFilesHold) {
    // import.refused is not compared here: for BrokenLut this test shows only that the file gives
    // no preset and is not listed as skipped. The parser's reason is checked in the hostile tests.
    const PipelineCase& c = GetParam();
    const PresetImport import = PresetFiles::read(c.files);
    EXPECT_EQ(describe(import.presets), c.presets);
    EXPECT_EQ(import.skipped, c.skipped);
    EXPECT_EQ(import.foreignRead, c.foreign);
    // The order counts: a.xmp writes its crop before its hue, yet calibration is expected ahead of
    // crop, so the values do not simply follow the order in the file.
    EXPECT_EQ(import.extras.values(), c.extras);
    for (const auto& p : import.presets) EXPECT_FALSE(p.isStandard());
}

using Z = std::vector<kiravo::testing::ZipMember>;

// The cases fix where a group comes from. In Film_Looks__Vol_2.zip the innermost folder wins, so
// Portraits/Soft/Look.xmp is in "Soft"; Top.xmp has no folder and takes the bundle's cleaned name.
// In an .lnpc or .ltc pack the pack's name is used even for members in folders. The last argument
// builds the test names, which GoogleTest requires to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Files, PresetPipeline,
    ::testing::Values(
        PipelineCase{"XmpWithNameAndGroup", {{"a.xmp", named("Warm", "Portraits")}}, {"Warm (Portraits)"}, {}, true},
        PipelineCase{"XmpWithoutNameTakesBase", {{"Soft Look.xmp", plainXmp}}, {"Soft Look"}, {}, true},
        PipelineCase{"LrTemplate", {{"x.lrtemplate", lrtemplate}}, {"Warm"}, {}, true},
        PipelineCase{"LuminarNeo", {{"x.lmps", neo}}, {"Soft"}, {}, true},
        PipelineCase{"LuminarAiTemplatePickedDirectly", {{"template.lmp", ai}}, {""}, {}, true},
        PipelineCase{"LutUpperCaseExtension", {{"LOOK.CUBE", cube}}, {"Film"}, {}, false},
        PipelineCase{"LutWithoutTitleTakesBase", {{"Teal.cube", untitledCube}}, {"Teal"}, {}, false},
        // Refused with the parser's reason, not listed as holding no preset.
        PipelineCase{"BrokenLut", {{"bad.cube", "LUT_3D_SIZE 2\n0 0 zero\n"}}, {}, {}, false},
        PipelineCase{"OwnFile", {{"mine.json", ownOne}}, {"Own (Mine)"}, {}, false},
        PipelineCase{"OtherText", {{"notes.txt", "hello"}}, {}, {"notes.txt"}, false},
        PipelineCase{"NoExtension", {{"README", "x"}}, {}, {"README"}, false},
        PipelineCase{"XmpWithoutSettings", {{"empty.xmp", "<x><y/></x>"}}, {}, {"empty.xmp"}, false},
        PipelineCase{"CreativeProfile", {{"look.xmp", xmp("crs:PresetType=\"Look\" crs:Contrast2012=\"5\"")}}, {},
                     {"look.xmp"}, false},
        PipelineCase{"UnreadableFile", {{"gone.xmp", {}, true}}, {}, {"gone.xmp"}, false},
        PipelineCase{"LuminarLutPickedDirectlyIsMissing", {{"x.lmps", neoWithLut}}, {"x"}, {}, true, {ImportExtra::missingLut}},
        PipelineCase{"FoldersGiveGroups",
                     {{"Film_Looks__Vol_2.zip",
                       makeZip({{"Portraits/Soft/Look.xmp", plainXmp}, {"Top.xmp", plainXmp},
                                {"Portraits/Named.xmp", named("Named", "Own group")}, {"Soft.Looks/Dot.xmp", plainXmp}})}},
                     {"Look (Soft)", "Top (Film Looks Vol 2)", "Named (Own group)", "Dot (Soft)"}, {}, true},
        PipelineCase{"LuminarFoldersAndTemplates",
                     {{"Pack.zip", makeZip({{"Pack/Look.lmp", ai}, {"Set/Warm Look/template.lmp", ai},
                                            {"Set/Cool.Look/template.lmps", neo}})}},
                     {"Look (Pack)", "Warm Look (Set)", "Soft (Set)"}, {}, true},
        PipelineCase{"PackGroupForEveryPreset",
                     {{"Moody_Pack.lnpc", makeZip({{"A/B/One.xmp", plainXmp}, {"Two.lmps", neo}})}},
                     {"One (Moody Pack)", "Soft (Moody Pack)"}, {}, true},
        PipelineCase{"JsonOnlyWithPresetInPath",
                     {{"b.zip", makeZip({{"settings.json", ownOne}, {"My presets.json", ownOne}})}}, {"Own (Mine)"}, {},
                     false},
        PipelineCase{"MacJunkAndResources",
                     {{"b.zip", makeZip({{"__MACOSX/Look.xmp", plainXmp}, {"._Look.xmp", plainXmp},
                                         {"Looks/._Warm.xmp", plainXmp}, {"Looks/resources/Film.cube", cube},
                                         {"Looks/Film.cube", untitledCube}})}},
                     {"Film (Looks)"}, {}, false},
        PipelineCase{"LuminarFindsLutBesideIt",
                     {{"b.zip", makeZip({{"Looks/Warm.lmps", neoWithLut}, {"Looks/resources/Film.cube", cube}})}},
                     {"Warm (b)"}, {}, true},  // a Luminar preset's own folder gives no group
        PipelineCase{"TopLevelLuminarFindsResources",
                     {{"b.zip", makeZip({{"Warm.lmps", neoWithLut}, {"resources/Film.cube", cube}})}}, {"Warm (b)"}, {},
                     true},
        PipelineCase{"LuminarFindsLutAnywhere",
                     {{"b.zip", makeZip({{"Looks/Warm.lmps", neoWithLut}, {"Other/Film.cube", cube}})}},
                     {"Warm (b)", "Film (Other)"}, {}, true},
        PipelineCase{"OneGoodOneBroken", {{"b.zip", makeZip({{"Good.xmp", plainXmp}, {"Bad.xmp", brokenXmp}})}},
                     {"Good (b)"}, {"Bad.xmp"}, true},
        // As Windows zips them: names in Windows-1252, no UTF-8 flag.
        PipelineCase{"Windows1252NamesAreReadAndListed",
                     {{"Looks.zip", kiravo::testing::makeRawZip({{"Caf\xe9/Cr\xe8me.xmp", plainXmp},
                                                                 {"Warm.xmp", plainXmp},
                                                                 {"Na\xefve.xmp", plainXmp},
                                                                 {"Br\xfbl\xe9.xmp", brokenXmp}})}},
                     {QString::fromUtf16(u"Cr\u00e8me (Caf\u00e9)"), "Warm (Looks)",
                      QString::fromUtf16(u"Na\u00efve (Looks)")},
                     {QString::fromUtf16(u"Br\u00fbl\u00e9.xmp")}, true},
        PipelineCase{"ArchiveOfNothingListedAfterItsMembers",
                     {{"b.zip", makeZip({{"Bad.xmp", brokenXmp}, {"readme.txt", "x"}})}}, {}, {"Bad.xmp", "b.zip"}, false},
        PipelineCase{"NestedZipPassedOver", {{"b.zip", makeZip({{"inner.zip", makeZip({{"A.xmp", plainXmp}})}})}}, {},
                     {"b.zip"}, false},
        PipelineCase{"NestedPack",
                     {{"b.zip", makeZip({{"Inner_Pack.ltc", makeZip({{"Deep/A.xmp", plainXmp}})}, {"B.xmp", plainXmp}})}},
                     {"A (Inner Pack)", "B (b)"}, {}, true},
        PipelineCase{"EmptyBundle", {{"empty.zip", makeZip({})}}, {}, {"empty.zip"}, false},
        PipelineCase{"RenamedTar",
                     {{"looks.zip", makeZip({{"A.xmp", plainXmp}}, ArchiveWriter::Format::tar)}, {"B.xmp", plainXmp}},
                     {"B"}, {"looks.zip"}, true},
        PipelineCase{"ExtrasInOrderFirstNoted",
                     {{"a.xmp", xmp("crs:HasCrop=\"True\" crs:RedHue=\"4\"")}, {"b.xmp", xmp("crs:CameraProfile=\"Film\"")}},
                     {"a", "b"}, {}, true, {ImportExtra::calibration, ImportExtra::crop, ImportExtra::profile}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PresetPipeline, LutPresetUsesTheStoredLut) {
    // A plain TEST does not run the fixture's SetUp, although the suite shares its name, so the
    // store has to be reset by hand.
    LutStore::resetForTesting();
    const PresetImport import = PresetFiles::read({{"Film.cube", cube}});
    ASSERT_EQ(import.presets.size(), 1u);
    const DevelopSettings& s = import.presets[0].settings();
    EXPECT_EQ(s.lut(), LutStore::idOf(QString::fromUtf8(cube)));
    EXPECT_EQ(s.lutName(), "Film");
    EXPECT_EQ(s.lutAmount(), 100);
    // Taking out the LUT and its name must leave nothing else set. The amount is not cleared, so
    // 100 has to count as neutral for this to hold.
    EXPECT_TRUE(s.withLut({}).withLutName({}).isNeutral());
}

TEST(PresetPipelineGroups, FileAndFolderGroups) {
    // The folder and extension are dropped, underscores become spaces, a run of them becomes one
    // space, and those at the ends go: "a/_Soft_.lnpc" gives "Soft".
    EXPECT_EQ(PresetFiles::fileGroup("Film_Looks__Vol_2.zip"), "Film Looks Vol 2");
    EXPECT_EQ(PresetFiles::fileGroup("a/_Soft_.lnpc"), "Soft");
    // No folder is told apart from a folder's name by nullopt, which leaves the caller free to
    // fall back to the bundle. Empty and "." segments do not count as folders, so
    // "A//B/./Look.xmp" gives "B".
    EXPECT_EQ(PresetFiles::folderGroup("Look.xmp"), std::nullopt);
    EXPECT_EQ(PresetFiles::folderGroup("./Look.xmp"), std::nullopt);
    EXPECT_EQ(PresetFiles::folderGroup("A//B/./Look.xmp"), QStringLiteral("B"));
    // The folder that directly holds a Luminar preset gives no group. In the case with Pack.zip,
    // "Look (Pack)" therefore gets its group from the bundle's name, not from the Pack folder
    // inside it.
    EXPECT_EQ(PresetFiles::folderGroup("Pack/Look.lmp"), std::nullopt);
    // A leading dot starts a hidden file's name and not an extension, dots in folder names are
    // ignored, and the result is in lower case, dot included.
    EXPECT_EQ(PresetFiles::extension(".hidden"), "");
    EXPECT_EQ(PresetFiles::extension("a.b/Look.XMP"), ".xmp");
    EXPECT_EQ(PresetFiles::extension("a.b/Look"), "");
}

// ---- A full data folder ------------------------------------------------

// An own presets file with the LUT its first preset uses.
QByteArray ownFileWithLut() {
    // The same id goes into the preset's settings and the key under "luts", which is what ties the
    // two together.
    const QString id = LutStore::idOf(QByteArrayView(cube));
    // The cube holds quotes and line ends, so dump() turns it into an escaped JSON string with its
    // own quotation marks; that is why %2 stands bare. Passing both values to one arg() call fills
    // them in a single pass, so a percent sign in the LUT text could not be taken for a
    // placeholder.
    return QStringLiteral(R"({"format": "kiravo-presets", "version": 2, "presets": [
        {"name": "Film look", "settings": {"v": 2, "lut": "%1", "lutName": "Film", "lutAmount": 80}},
        {"name": "Plain", "settings": {"v": 2, "contrast": 5}}], "luts": {"%1": %2}})")
        .arg(id, QString::fromStdString(nlohmann::json(cube.toStdString()).dump()))
        .toUtf8();
}

// notStored holds the preset's name where a preset refers to the LUT, such as "Film look" or
// "Warm", but the file name with its extension where the cube itself is the file, as "Film.cube".
struct FullDiskCase {
    const char* name;
    std::vector<PickedFile> files;
    QStringList presets;    // "name (group)", imported
    QStringList notStored;  // left out for their LUT
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

// The LUT store's folder on a small disk that is full.
class PresetImportOnAFullDisk : public ::testing::TestWithParam<FullDiskCase> {
protected:
    void SetUp() override {
        // The disk is set up on this folder's path, so the folder has to exist first; the
        // assertion ends SetUp before a disk is made on an invalid one.
        ASSERT_TRUE(dir_.isValid());
        LutStore::resetForTesting();
        disk_ = std::make_unique<kiravo::testing::SmallDisk>(dir_.path(), 256 * 1024);
    }
    void TearDown() override {
        // The store lets go of its folder before the disk under it goes away. The temporary folder
        // is removed last, when the fixture's members are destroyed.
        LutStore::resetForTesting();
        disk_.reset();
    }
    // Has to name the folder the store really uses under dir_: QDir lists a folder that does not
    // exist as empty, so with a wrong name the check for leftovers would pass without looking at
    // anything.
    QString lutFolder() const { return dir_.filePath(QStringLiteral("luts")); }

    QTemporaryDir dir_;
    std::unique_ptr<kiravo::testing::SmallDisk> disk_;
};

// A LUT that cannot be stored would be missing after a restart: the preset
// that uses it is left out and named with the store's error, never counted
// as imported and never listed as a file without presets.
TEST_P(PresetImportOnAFullDisk, APresetWhoseLutCannotBeStoredIsNamedAndLeftOut) {
    KIRAVO_REQUIRE_MOUNTED(disk_->available());
    const FullDiskCase& c = GetParam();
    // The store is opened and waited for while there is still room, and the disk is filled only
    // afterwards. What then fails is the writing of the LUT, not the making of its folder.
    async::waitFor(LutStore::init(dir_.path()));
    ASSERT_TRUE(LutStore::folder().has_value());
    disk_->fill();

    const PresetImport import = PresetFiles::read(c.files);
    EXPECT_EQ(describe(import.presets), c.presets);
    QStringList notStored;
    for (const LutNotStored& p : import.lutNotStored) {
        notStored << p.name;
        // The message must hold both the place and the system's own words for a full disk.
        // strerror gives these in the local encoding, hence fromLocal8Bit.
        EXPECT_TRUE(p.error.startsWith(QStringLiteral("Cannot write ") + lutFolder())) << p.error.toStdString();
        EXPECT_TRUE(p.error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << p.error.toStdString();
    }
    EXPECT_EQ(notStored, c.notStored);
    EXPECT_TRUE(import.skipped.isEmpty()) << import.skipped.join(", ").toStdString();
    EXPECT_FALSE(import.extras.contains(ImportExtra::missingLut)) << "the LUT was in the file";
    // Hidden files are asked for as well, since a temporary file with a leading dot would
    // otherwise go unnoticed.
    EXPECT_TRUE(QDir(lutFolder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "nothing half written is left in the store";
}

// Each case has at least one LUT that cannot be stored. The first two also hold a preset without a
// LUT, which must still come in; in the two bundles nothing is left to import, and b.zip must
// still not be listed as skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresetImportOnAFullDisk,
    ::testing::Values(
        FullDiskCase{"OwnFileWithItsLut", {{"Kiravo presets.json", ownFileWithLut()}}, {"Plain"}, {"Film look"}},
        FullDiskCase{"CubeFile", {{"Film.cube", cube}, {"ok.xmp", plainXmp}}, {"ok"}, {"Film.cube"}},
        FullDiskCase{"CubeInABundle", {{"b.zip", makeZip({{"Looks/Film.cube", cube}})}}, {}, {"Film.cube"}},
        FullDiskCase{"LuminarPresetWithItsLut",
                     {{"b.zip", makeZip({{"Looks/Warm.lmps", neoWithLut}, {"Looks/resources/Film.cube", cube}})}},
                     {},
                     {"Warm"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Hostile bundles ---------------------------------------------------

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux this is the highest resident size so far, in kilobytes. It never falls, so a
    // difference of two readings shows only growth past the earlier peak.
    return usage.ru_maxrss;
}

TEST(PresetPipelineHostile, EachEndsAsOneListedFileAndNothingElseIsLost) {
    // 1 << 30 zeros are 1 GiB that deflate packs about a thousand to one, into roughly a megabyte.
    // Good.xmp stands in the same archive to show that only the oversized member is refused.
    ArchiveWriter bomb(ArchiveWriter::Format::zip, 9);
    bomb.add("Good.xmp", plainXmp).zeros("zeros.xmp", int64_t{1} << 30);
    ArchiveWriter many;
    // Here the archive as a whole is refused: although each member is a valid preset, none of them
    // may appear in the result.
    for (int i = 0; i < 20'000; ++i) many.add(QStringLiteral("m%1.xmp").arg(i), plainXmp);
    QByteArray nested = makeZip({{"Deepest.xmp", plainXmp}});
    // Built from the inside out: the first pass wraps Deepest.xmp as L9.ltc, the last puts L1.ltc
    // beside At1.xmp. Counting nested.zip as the first level, L1, L2 and L3 are the second to
    // fourth and L4 is the fifth. At4.xmp lies beside L4.ltc inside L3.ltc, hence "At4 (L3)".
    for (int level = 9; level >= 1; --level)
        nested = makeZip({{QStringLiteral("L%1.ltc").arg(level), nested}, {QStringLiteral("At%1.xmp").arg(level), plainXmp}});
    // A hundred thousand opening brackets and no closing one: a parser that calls itself for each
    // level could run out of stack before it noticed that the text is broken.
    const QByteArray deepJson = ownFile(QByteArray(100'000, '[').constData());

    const long before = peakKilobytes();
    const PresetImport import = PresetFiles::read({{"bomb.zip", bomb.finish()},
                                                   {"many.zip", many.finish()},
                                                   {"nested.zip", nested},
                                                   {"deep presets.json", deepJson},
                                                   {"After.xmp", plainXmp}});
    // Four levels of bundles are read (a member is read where it stands, so
    // the deeper presets come first); the fifth level is refused and listed.
    EXPECT_EQ(describe(import.presets),
              (QStringList{"Good (bomb)", "At4 (L3)", "At3 (L2)", "At2 (L1)", "At1 (nested)", "After"}));
    // A file that went over a limit is listed as refused only; skipped is kept for files that were
    // read and held no preset.
    EXPECT_TRUE(import.skipped.isEmpty()) << import.skipped.join(", ").toStdString();
    EXPECT_EQ(describe(import.refused), (QStringList{"zeros.xmp: memberBytes", "many.zip: archiveMembers",
                                                     "L4.ltc: bundleDepth", "deep presets.json: structureDepth"}))
        << "each is named with the limit it went over";
    // 300 * 1024 kilobytes are 300 MiB, well below the 1 GiB the zeros would take if held whole.
    // The finish() calls fall between the two readings, so their memory counts here too.
    EXPECT_LT(peakKilobytes() - before, 300 * 1024) << "the bomb was decompressed beyond the member limit";
}

// Packs inside a pack, each under the member limit, together far past it:
// the members of one picked file share one count.
TEST(PresetPipelineHostile, EmptyMembersOfNestedPacksShareOneCount) {
    // Half the limit lets each pack pass by itself. Three of them make one and a half times the
    // limit, so the last cannot fit, whatever the outer archive's own members add.
    const int perPack = PresetLimits::archiveMembers / 2;
    ArchiveWriter empties;
    for (int i = 0; i < perPack; ++i) empties.add(QStringLiteral("e%1.xmp").arg(i), {});
    const QByteArray pack = empties.finish();
    const QByteArray outer = makeZip({{"Good.xmp", plainXmp}, {"P1.ltc", pack}, {"P2.ltc", pack}, {"P3.ltc", pack}});
    const PresetImport import = PresetFiles::read({{"packs.zip", outer}, {"After.xmp", plainXmp}});
    EXPECT_EQ(describe(import.presets), (QStringList{"Good (packs)", "After"}));
    // The empty members hold no preset and are listed as skipped. Only an upper bound is checked:
    // the shared count must also keep this list from growing with the number of packs.
    EXPECT_LE(import.skipped.size(), PresetLimits::archiveMembers);
    // Has to be an ASSERT, since back() on an empty vector is undefined.
    ASSERT_FALSE(import.refused.empty());
    EXPECT_EQ(describe({import.refused.back()}), QStringList{"P3.ltc: archiveMembers"});
}

// Structures a reader would keep part by part are refused at a count of
// parts, long before their bytes reach a limit.
TEST(PresetPipelineHostile, FilesOfManyEmptyPartsAreListed) {
    // One more part than the limit allows, in each of the structures below. At four bytes for an
    // empty element and three for an empty table, the count is passed while the text is still
    // small for its kind.
    const int past = int(PresetLimits::presetParts) + 1;
    const QByteArray manyElements = xmp("crs:Contrast2012=\"+10\"", QByteArray("<a/>").repeated(past).constData());
    const QByteArray manyTables =
        "s = { value = { settings = { Exposure2012 = 0.5, " + QByteArray("{},").repeated(past) + " } } }";
    // An own presets file is parsed one entry at a time: what counts is the
    // parts of one entry, and how many entries there are.
    const QByteArray manyLists = R"({"name": "Lists", "settings": {"v": 2, "x": [[])" +
                                 QByteArray(",[]").repeated(past) + "]}}";
    // mostPresets() entries that end in a comma and one that does not: exactly one too many, and
    // still a valid JSON list. Each entry is tiny, so only their number can be the reason for the
    // refusal.
    const QByteArray manyEntries = QByteArray(R"({"name": "x", "settings": {}},)")
                                       .repeated(int(OwnPresetsFile::mostPresets())) +
                                   R"({"name": "x", "settings": {}})";
    const PresetImport import =
        PresetFiles::read({{"elements.xmp", manyElements},
                           {"tables.lrtemplate", manyTables},
                           {"lists presets.json", ownFile(manyLists.constData())},
                           {"many presets.json", ownFile(manyEntries.constData())},
                           {"bundle.zip", makeZip({{"inner.xmp", manyElements}, {"Fine.xmp", plainXmp}})}});
    // inner.xmp is refused inside the bundle without taking Fine.xmp with it, and bundle.zip
    // itself is listed nowhere.
    EXPECT_EQ(describe(import.presets), QStringList{"Fine (bundle)"});
    EXPECT_TRUE(import.skipped.isEmpty()) << import.skipped.join(", ").toStdString();
    EXPECT_EQ(describe(import.refused),
              (QStringList{"elements.xmp: presetParts", "tables.lrtemplate: presetParts", "lists presets.json: presetParts",
                           "many presets.json: ownFilePresets", "inner.xmp: presetParts"}));
}

// A cube that claims more points than it holds (here the most a LUT may
// have, 256 a side) is refused as such, not reported as holding no preset;
// so is one cut in the middle of a line.
TEST(PresetPipelineHostile, ACubeCutShortIsNamedAsSuch) {
    // 256 × 256 × 256 is 16,777,216 points claimed, against 1000 rows held. In mid.cube a lone
    // "0.5247" without a line end follows, one number of a row that needs three.
    const QByteArray claims256 = "LUT_3D_SIZE 256\n" + QByteArray("0 0 0\n").repeated(1000);
    const PresetImport import = PresetFiles::read({{"short.cube", claims256},
                                                   {"mid.cube", claims256 + "0.5247"},
                                                   {"b.zip", makeZip({{"Looks/cut.cube", claims256}, {"Looks/Fine.cube", cube}})}});
    // Fine.cube, beside the cut one, still imports. It shows as "Film" because its TITLE wins over
    // the file name.
    EXPECT_EQ(describe(import.presets), QStringList{"Film (Looks)"});
    EXPECT_TRUE(import.skipped.isEmpty()) << import.skipped.join(", ").toStdString();
    EXPECT_EQ(describe(import.refused),
              (QStringList{"short.cube: LUT values", "mid.cube: LUT values", "cut.cube: LUT values"}));
}

// A cube the LUT parser refuses says why, as Load .cube… of the same file
// does: one line as long as a 200 MB file, a word where a number belongs,
// also inside a bundle.
TEST(PresetPipelineHostile, ACubeTheParserRefusesKeepsTheParsersWords) {
    const QByteArray oneLine = "LUT_3D_SIZE 2 " + QByteArray(int(luts_text::kMaxLineBytes) + 1, '1');
    const PresetImport import =
        PresetFiles::read({{"oneline.cube", oneLine},
                           {"word.cube", "LUT_3D_SIZE 2\n0 0 zero\n"},
                           {"b.zip", makeZip({{"Looks/long.cube", oneLine}, {"Looks/Fine.cube", cube}})}});
    EXPECT_EQ(describe(import.presets), QStringList{"Film (Looks)"});
    EXPECT_TRUE(import.skipped.isEmpty()) << import.skipped.join(", ").toStdString();
    QStringList told;
    for (const RefusedFile& f : import.refused) {
        EXPECT_FALSE(f.limit);
        // Falls back to "no reason" when no parser error is attached, so that such a file fails
        // the comparison below instead of reading an empty optional. Lines count from 1: the word
        // "zero" stands on the second line of word.cube.
        told << f.name + ": " + (f.lut ? f.lut->message() + " at " + QString::number(f.lut->line()) : "no reason");
    }
    EXPECT_EQ(told, (QStringList{"oneline.cube: Line too long at 1", "word.cube: Invalid double at 2",
                                 "long.cube: Line too long at 1"}));
}

TEST(PresetPipelineHostile, OversizedPickedFileIsListedUnread) {
    // One byte over the limit, and nothing but spaces. Had the content been looked at, the file
    // would count as holding no preset and be skipped; being refused by size shows that the size
    // is checked first.
    PickedFile big{"big.xmp", QByteArray(int(PresetLimits::pickedFileBytes) + 1, ' ')};
    const PresetImport import = PresetFiles::read({big, {"ok.xmp", plainXmp}});
    EXPECT_TRUE(import.skipped.isEmpty());
    EXPECT_EQ(describe(import.refused), QStringList{"big.xmp: pickedFileBytes"});
    EXPECT_EQ(import.presets.size(), 1u);
}

// ---- Every real test preset --------------------------------------------

TEST(PresetPipelineRealFiles, EveryFileImportsOrIsListed) {
    const QString root = QStringLiteral(KIRAVO_TESTDATA_DIR "/presets");
    // The test presets may be absent from a checkout, in which case the test is skipped and does
    // not fail.
    if (!QDir(root).exists()) GTEST_SKIP() << "test presets not found at " << root.toStdString();
    std::vector<PickedFile> files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Only the bare file name is passed on, so the subfolders of the test data have no
        // influence on names or groups.
        files.push_back({QFileInfo(f.fileName()).fileName(), f.readAll()});
    }
    // A floor for the number of files: with a partly filled folder the sum below could still add
    // up.
    ASSERT_GE(files.size(), 456u);
    const PresetImport import = PresetFiles::read(files);
    QStringList expectedSkipped{"example-preset2.xmp", "Iris_Enhance.lrtemplate", "Sky_enhancer.lrtemplate",
                                "Soften_Skin.lrtemplate", "Teeth_Whitening.lrtemplate", "SOURCES.txt"};
    QStringList skipped = import.skipped;
    // QDirIterator promises no order, so both lists are sorted before they are compared.
    skipped.sort();
    expectedSkipped.sort();
    EXPECT_EQ(skipped, expectedSkipped);
    // Each file must end as exactly one preset or one skipped entry. Refused files are in neither
    // number, so a single refusal breaks the sum, as would a file that gives two presets.
    EXPECT_EQ(import.presets.size() + size_t(import.skipped.size()), files.size());
    for (const DevelopPreset& p : import.presets) EXPECT_TRUE(p.settings().isFinite()) << p.name().toStdString();
}

}  // namespace
