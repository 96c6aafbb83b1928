// The preferences file's text, read and written a line at a time: what it
// writes QSettings reads back as it was set, what QSettings wrote it reads
// as QSettings does, and damage costs no more than the line it is in.
#include "state/preferences_ini.h"

#include "../support/qt_print.h"

#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ValueCase {
    const char* name;
    QVariant value;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// QSettings keeps a cache of each file for the whole process: every file is
// read under a name of its own.
class IniAgainstQSettings : public ::testing::TestWithParam<ValueCase> {
protected:
    QString fresh() { return dir_.filePath(QStringLiteral("f%1.conf").arg(files_++)); }

    QTemporaryDir dir_;
    int files_ = 0;
};

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The value QSettings wrote under "key" in its file, as written.
QByteArray writtenBy(const QString& path, const QVariant& value) {
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("key"), value);
    }
    const preferences_ini::File file = preferences_ini::read(fileBytes(path));
    return file.values.value(QStringLiteral("key"));
}

QVariant readBy(const QString& path) { return QSettings(path, QSettings::IniFormat).value(QStringLiteral("key")); }

// Each value is written byte for byte as QSettings writes it, and a value
// QSettings wrote reads back here as QSettings itself reads it.
TEST_P(IniAgainstQSettings, WritesAndReadsValuesAsQSettingsDoes) {
    const QVariant& value = GetParam().value;
    const QString theirs = fresh();
    const QByteArray written = writtenBy(theirs, value);
    EXPECT_EQ(preferences_ini::encoded(value), written);
    // The writing QSettings' cache holds the value as set: their file is
    // read afresh under another name.
    const QString theirsAgain = fresh();
    ASSERT_TRUE(QFile::copy(theirs, theirsAgain));
    const QVariant theirValue = readBy(theirsAgain);
    EXPECT_EQ(preferences_ini::decoded(written), theirValue) << written.toStdString();

    const QString ours = fresh();
    {
        QFile f(ours);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(preferences_ini::file({{QStringLiteral("key"), preferences_ini::encoded(value)}}));
    }
    EXPECT_EQ(readBy(ours), theirValue) << fileBytes(ours).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Values, IniAgainstQSettings,
    ::testing::Values(
        ValueCase{"PlainText", QStringLiteral("Wedding")}, ValueCase{"Empty", QString()},
        ValueCase{"SpacesAround", QStringLiteral("  Wed ding ")},
        ValueCase{"CommaSemicolonEquals", QStringLiteral("a, b; c = d")},
        ValueCase{"QuotesAndBackslashes", QStringLiteral(R"(say "hi" \ back\)")},
        ValueCase{"ControlCharactersAndHexAfterThem", QStringLiteral("a\tb\nc\x01" "d\x7f" "e\x02" "9")},
        ValueCase{"NulByte", QString(QChar(0)) + QStringLiteral("1f")},
        ValueCase{"Unicode", QString::fromUtf8("Zoë 😀 ü ß — 中")},
        ValueCase{"LeadingAt", QStringLiteral("@home")}, ValueCase{"LeadingAtAt", QStringLiteral("@@x")},
        ValueCase{"JsonText", QStringLiteral(R"([{"name":"Soft, warm","settings":{"v":2,"exposure":0.5}}])")},
        ValueCase{"ListOfTexts", QStringList{"a", "b, c", " d ", "", "@x"}},
        ValueCase{"ListOfOne", QStringList{"only"}}, ValueCase{"EmptyList", QStringList{}},
        ValueCase{"True", true}, ValueCase{"False", false}, ValueCase{"Integer", 42},
        ValueCase{"Large", qint64(1) << 40}, ValueCase{"Negative", -7}, ValueCase{"Real", 0.1},
        ValueCase{"Huge", 1e300}, ValueCase{"Bytes", QVariant(QByteArray("\xff\x80\x01 abc,\"\0z", 11))},
        ValueCase{"Rect", QRect(1, -2, 300, 400)}, ValueCase{"Size", QSize(640, 480)},
        ValueCase{"Point", QPoint(-5, 9)},
        ValueCase{"DateTime", QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)},
        ValueCase{"VariantList", QVariantList{1, QStringLiteral("two"), QRect(0, 0, 1, 1)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys as QSettings names them: a section for what comes before the first
// slash, escapes for every character outside letters, digits, "_-.".
TEST(IniFile, KeysAndSectionsReadBackInQSettings) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QMap<QString, QByteArray> values{
        {QStringLiteral("gallery.tileSize"), "200"},
        {QStringLiteral("gallery/tileSize"), "big"},
        {QStringLiteral("General/x"), "g"},
        {QStringLiteral("a/b/c"), "deep"},
        {QString::fromUtf8("we ird%kéy"), "k"},
    };
    const QString path = dir.filePath("keys.conf");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(preferences_ini::file(values));
    }
    const QSettings settings(path, QSettings::IniFormat);
    EXPECT_EQ(settings.allKeys().size(), values.size());
    for (auto it = values.begin(); it != values.end(); ++it)
        EXPECT_EQ(settings.value(it.key()), preferences_ini::decoded(it.value())) << it.key().toStdString();
    EXPECT_EQ(preferences_ini::read(fileBytes(path)).values, values) << "and here";
}

// A quote left open ends with its line: the settings after it are read,
// and the one it is in is marked. A line no writer writes is no setting.
TEST(IniFile, DamageStaysInItsLine) {
    const QByteArray text = "[General]\n"
                            "shootName=\"Rep\n"
                            "developFavorites=Soft, Warm\n"
                            "window=@ByteArray(\\x1\\x2xyz)\n"
                            "frame=@Rect(1 2 3 4)\n"
                            "\x8f\x02junk=\xff\xfe\n"
                            "no equals sign at all\n"
                            "k = v ; a comment\n"
                            "[bad section\n"
                            "under=the bad section\n"
                            "[gallery]\n"
                            "tileSize=big\n";
    const preferences_ini::File file = preferences_ini::read(text);
    EXPECT_EQ(file.cut, QSet<QString>{"shootName"});
    EXPECT_EQ(file.junk, 4);
    EXPECT_EQ(file.values.keys(),
              (QStringList{"developFavorites", "frame", "gallery/tileSize", "k", "shootName", "window"}));
    EXPECT_EQ(preferences_ini::decoded(file.values["shootName"]), QStringLiteral("Rep"));
    EXPECT_EQ(preferences_ini::decoded(file.values["developFavorites"]), QStringList({"Soft", "Warm"}));
    EXPECT_EQ(preferences_ini::decoded(file.values["window"]), QByteArray("\x01\x02xyz"));
    EXPECT_EQ(preferences_ini::decoded(file.values["frame"]), QRect(1, 2, 3, 4));
    EXPECT_EQ(preferences_ini::decoded(file.values["k"]), QStringLiteral("v"));
}

// A long stored text, read as one text whatever its commas and quotes: a
// quote that lost its backslash is a quote.
TEST(IniFile, ALongTextReadsAsOneText) {
    EXPECT_EQ(preferences_ini::text(R"("[{\"name\":\"A\"},{\"name\":\"B\"}]")"), R"([{"name":"A"},{"name":"B"}])");
    EXPECT_EQ(preferences_ini::text(R"("[{\"name\":"A\"},{\"na)"), R"([{"name":"A"},{"na)");
}

}  // namespace
