// The peak memory of an import of a huge own presets file: one preset and
// some 200 MB of empty objects took an import to 750 MB, as the file was
// copied whole (made ready for the JSON parser, or repaired as UTF-8) beside
// its own bytes. The import runs in a child process of its own, so that its
// peak resident memory (VmHWM) is the import's alone; it may hold the file
// once, as every picked file is read whole, and little beside it.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr qint64 MiB = qint64(1) << 20;

struct HugeFileCase {
    const char* name;
    QByteArray head;
    QByteArray unit;  // repeated until the file holds about 200 MB
    QByteArray tail;
    const char* first;  // the one preset's name as imported
};

void PrintTo(const HugeFileCase& c, std::ostream* os) { *os << c.name; }

class ImportPeakMemory : public ::testing::TestWithParam<HugeFileCase> {};

// Streamed to the file, a megabyte at a time.
bool writeHugeFile(const QString& path, const HugeFileCase& c, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(c.head) != c.head.size()) return false;
    const QByteArray block = c.unit.repeated(int(MiB / c.unit.size()));
    for (qint64 written = c.head.size(); written < size - c.tail.size(); written += block.size())
        if (f.write(block) != block.size()) return false;
    return f.write(c.tail) == c.tail.size();
}

TEST_P(ImportPeakMemory, StaysNearTheFileItself) {
    const HugeFileCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Library presets.json"));
    ASSERT_TRUE(writeHugeFile(path, c, 200 * MiB)) << "could not write the file";
    const qint64 fileBytes = QFile(path).size();

    QProcess child;
    child.start(QStringLiteral(KIRAVO_IMPORT_PEAK_CHILD), {path});
    ASSERT_TRUE(child.waitForFinished(110'000)) << "the import did not end";
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    // "before KB peak KB presets N listed N first NAME"
    const QList<QByteArray> said = child.readAllStandardOutput().trimmed().split(' ');
    ASSERT_GE(said.size(), 10) << QByteArray(said.join(' ')).toStdString();
    const qint64 before = said[1].toLongLong() * 1024, peak = said[3].toLongLong() * 1024;
    EXPECT_EQ(said[5], "1") << "the one preset is imported";
    EXPECT_EQ(said[7], "0");
    EXPECT_EQ(QString::fromUtf8(said.mid(9).join(' ')), QString::fromUtf8(c.first));
    RecordProperty("peakMB", int(peak / MiB));
    // The file's bytes once, and room for the parser and the libraries'
    // own allocations; a copy of the file would be another 200 MB.
    EXPECT_LT(peak - before, fileBytes + 48 * MiB)
        << "grew by " << (peak - before) / MiB << " MB for a file of " << fileBytes / MiB << " MB";
    EXPECT_LT(peak, 300 * MiB) << "peak " << peak / MiB << " MB";
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportPeakMemory,
    ::testing::Values(
        HugeFileCase{"OnePresetAndEmptyObjects",
                     R"({"format": "kiravo-presets", "version": 2, "presets": [{"name": "Kept", "settings": {"contrast": 5}}, )",
                     "{}, ", "{}]}", "Kept"},
        // Words the parser is given as null, and a byte that is not UTF-8,
        // which makes the whole text read as repaired: neither is a copy.
        HugeFileCase{"WordsAndABadByteUnderAKeyOfItsOwn",
                     "{\"format\": \"kiravo-presets\", \"presets\": [{\"name\": \"Gr\xfcn\", \"settings\": {\"exposure\": "
                     "NaN}}], \"more\": [",
                     "NaN, {}, ", "{}]}", "Gr\xef\xbf\xbdn"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
