// What the upload queue held when a run ended, by a quit or a crash, is
// named at the next start: the record kept beside the settings, its line,
// and the record's file written and read as the program's own files are.
#include "../support/vindora_fixture.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <string_view>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;

const QString kPhotos = QStringLiteral("/v1/galleries/g1/photos");

// ---- The line ----

struct LineCase {
    const char* name;
    std::vector<const char*> paths;
    const char* english;
    const char* dutch;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class UnsentLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(UnsentLine, NamesThePhotosAndTheirFolder) {
    std::vector<UnsentUpload> uploads;
    for (const char* path : GetParam().paths) uploads.push_back({QString::fromUtf8(path), "Wedding"});
    const tether_text::Line line = unsentUploadsLine(uploads);
    EXPECT_EQ(line.en.toStdString(), GetParam().english);
    EXPECT_EQ(line.nl.toStdString(), GetParam().dutch);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UnsentLine,
    ::testing::Values(
        LineCase{"one", {"/shoot/Full/0004.jpg"},
                 "1 photo was not uploaded to Vindora when Kiravo last closed: 0004.jpg in /shoot/Full",
                 "1 foto was nog niet naar Vindora geüpload toen Kiravo de vorige keer sloot: 0004.jpg in /shoot/Full"},
        LineCase{"five_by_name",
                 {"/s/0004.jpg", "/s/0005.jpg", "/s/0006.jpg", "/s/0007.jpg", "/s/0008.jpg"},
                 "5 photos were not uploaded to Vindora when Kiravo last closed: 0004.jpg, 0005.jpg, 0006.jpg, "
                 "0007.jpg, 0008.jpg in /s",
                 "5 foto's waren nog niet naar Vindora geüpload toen Kiravo de vorige keer sloot: 0004.jpg, 0005.jpg, "
                 "0006.jpg, 0007.jpg, 0008.jpg in /s"},
        LineCase{"more_than_five_are_counted",
                 {"/s/1.jpg", "/s/2.jpg", "/s/3.jpg", "/s/4.jpg", "/s/5.jpg", "/s/6.jpg", "/s/7.jpg"},
                 "7 photos were not uploaded to Vindora when Kiravo last closed: 1.jpg, 2.jpg, 3.jpg, 4.jpg, 5.jpg "
                 "and 2 more in /s",
                 "7 foto's waren nog niet naar Vindora geüpload toen Kiravo de vorige keer sloot: 1.jpg, 2.jpg, "
                 "3.jpg, 4.jpg, 5.jpg en nog 2 in /s"},
        LineCase{"several_folders_name_none", {"/a/1.jpg", "/b/2.CR3"},
                 "2 photos were not uploaded to Vindora when Kiravo last closed: 1.jpg, 2.CR3",
                 "2 foto's waren nog niet naar Vindora geüpload toen Kiravo de vorige keer sloot: 1.jpg, 2.CR3"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- From one run to the next ----

class VindoraUnsent : public VindoraFixture {
protected:
    void SetUp() override {
        VindoraFixture::SetUp();
        unsentRecord = root.filePath("config/unsent-uploads.json");
    }
    // Signed in, Wedding chosen; the first upload taken, the second
    // refused, the third never answered: 0001 is sent, 0002 failed, 0003
    // is being sent and 0004-0008 wait.
    void shootWithUploadsUnderWay() {
        makeVindora();
        signInAndChoose();
        service.onNext("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})"));
        service.onNext("POST", kPhotos, FakeAnswer::json(500, R"({"error": {"code": "busy", "message": "Busy"}})"));
        service.on("POST", kPhotos, FakeAnswer::stalled());
        for (int n = 1; n <= 8; ++n) {
            capture(QStringLiteral("%1.jpg").arg(n, 4, 10, QLatin1Char('0')));
            if (n <= 2) {
                ASSERT_TRUE(spinUntil([&] { return vindora->pending() == 0; }));
            }
        }
        ASSERT_TRUE(spinUntil([&] { return vindora->current() != nullptr; }));
    }
    // The paths the record on disk names, in order.
    QStringList recorded() const {
        QFile f(unsentRecord);
        if (!f.open(QIODevice::ReadOnly)) return {};
        const auto json = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
        QStringList paths;
        if (json.is_object() && json.contains("uploads"))
            for (const auto& u : json["uploads"]) paths.append(QString::fromStdString(u["path"].get<std::string>()));
        return paths;
    }
    QStringList shootPaths(std::initializer_list<int> numbers) const {
        QStringList paths;
        for (int n : numbers) paths.append(shoot() + QStringLiteral("/%1.jpg").arg(n, 4, 10, QLatin1Char('0')));
        return paths;
    }
    // A new start of the controller, once the window is up.
    void startAgain() {
        vindora.reset();
        makeVindora();
        ASSERT_TRUE(spinUntil([&] { return !vindora->checkingSignIn() && !vindora->namingLeftUnsent(); }));
    }
    QStringList errors() const {
        QStringList said;
        for (const auto& entry : controller->log())
            if (entry.error) said.append(entry.message);
        return said;
    }

    const QString kNamed = "7 photos were not uploaded to Vindora when Kiravo last closed: 0002.jpg, 0003.jpg, "
                           "0004.jpg, 0005.jpg, 0006.jpg and 2 more in ";
};

TEST_F(VindoraUnsent, AQuitWithUploadsUnderWayNamesThemAtTheNextStart) {
    shootWithUploadsUnderWay();
    // The run ends as the program's does: the controller goes with it.
    vindora.reset();
    EXPECT_EQ(recorded(), shootPaths({2, 3, 4, 5, 6, 7, 8}));

    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})"));
    // The keychain lost the sign-in meanwhile: that is said at start too,
    // and the unsent photos after it, as the newest line on screen.
    tokens->stored.reset();
    startAgain();
    EXPECT_TRUE(errors().contains("Vindora: the saved Vindora sign-in of ann@example.com is no longer in the keychain; "
                                  "sign in again"))
        << logTexts().join('\n').toStdString();
    EXPECT_EQ(errors().front(), kNamed + shoot());
    EXPECT_FALSE(QFile::exists(unsentRecord)) << "named once";

    // Named once: the start after says nothing more.
    const qsizetype said = logTexts().count(kNamed + shoot());
    startAgain();
    EXPECT_EQ(logTexts().count(kNamed + shoot()), said);
}

// A crash skips the end of the run: what the next start finds is the record
// as it was written while the run went on.
TEST_F(VindoraUnsent, ACrashLeavesTheRecordWrittenWhileTheRunWentOn) {
    shootWithUploadsUnderWay();
    ASSERT_TRUE(spinUntil([&] { return recorded() == shootPaths({2, 3, 4, 5, 6, 7, 8}); }))
        << recorded().join(' ').toStdString();
    QFile::copy(unsentRecord, unsentRecord + ".at-crash");
    vindora.reset();
    QFile::remove(unsentRecord);
    ASSERT_TRUE(QFile::rename(unsentRecord + ".at-crash", unsentRecord));

    startAgain();
    EXPECT_TRUE(errors().contains(kNamed + shoot())) << logTexts().join('\n').toStdString();
}

// With local saving off the queued captures are held in the run's temporary
// folder: the tether controller keeps those at the end of the run and names
// them itself. Only the ones saved elsewhere are named here.
TEST_F(VindoraUnsent, CapturesHeldForTheirUploadAreLeftToTheTetherController) {
    makeVindora();
    signInAndChoose();
    service.on("POST", kPhotos, FakeAnswer::stalled());
    capture("0001.jpg");
    ASSERT_TRUE(runWithin(controller->setSaveLocally(false)).succeeded());
    capture("0002.jpg");
    capture("0003.jpg");
    ASSERT_TRUE(spinUntil([&] { return recorded().size() == 3; }));
    EXPECT_TRUE(recorded().at(1).startsWith(controller->tempDir()));
    vindora.reset();

    startAgain();
    EXPECT_TRUE(errors().contains("1 photo was not uploaded to Vindora when Kiravo last closed: 0001.jpg in " + shoot()))
        << logTexts().join('\n').toStdString();
}

// The record is the program's own file: a damaged one, one too large to be
// one, or anything but a plain file at its name is told (in the activity)
// and left as it is, and the start goes on without waiting on it.
TEST_F(VindoraUnsent, ARecordThatCannotBeReadIsToldAndLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> plant;
        const char* why;
    } cases[] = {
        {"damaged", [](const QString& p) { writeFile(p, 40); }, "it is damaged"},
        {"too_large",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_TRUE(f.resize(UnsentUploads::kReadCap + 1));
         },
         "it is larger than 16 MB"},
        {"fifo", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
         "it is not a plain file"},
    };
    QDir().mkpath(QFileInfo(unsentRecord).absolutePath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(unsentRecord);
        c.plant(unsentRecord);
        startAgain();
        const QString told = "Vindora: the list of uploads not sent when Kiravo last closed could not be read: " +
                             QString::fromUtf8(c.why);
        EXPECT_EQ(controller->log().front().message, told);
        EXPECT_FALSE(controller->log().front().error);
        EXPECT_TRUE(QFileInfo(unsentRecord).exists()) << "left as it is";
    }
}

// ---- The record's file ----

// Written new beside its name and renamed over it: nothing planted at the
// name is followed or replaced, and no temporary file stays behind.
TEST(UnsentRecordWrite, ReplacesOnlyAPlainFileAndLeavesNothingBehind) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath("unsent-uploads.json");
    const QString outside = dir.filePath("outside.txt");
    struct Case {
        const char* name;
        std::function<void()> plant;
        QByteArray bytes;
        bool written;
    } cases[] = {
        {"new", [] {}, "{\"uploads\":[]}", true},
        {"over_an_old_record", [&] { TetherFixture::writeFile(record, 100); }, "{\"uploads\":[1]}", true},
        {"link_to_a_file_outside",
         [&] {
             TetherFixture::writeFile(outside, 7);
             ASSERT_TRUE(QFile::link(outside, record));
         },
         "{}", false},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(record).constData(), 0600), 0); }, "{}", false},
        {"folder", [&] { ASSERT_TRUE(QDir().mkpath(record)); }, "{}", false},
        {"removed_when_empty", [&] { TetherFixture::writeFile(record, 10); }, QByteArray(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(record);
        QDir(record).removeRecursively();
        QFile::remove(outside);
        c.plant();
        const auto failure = UnsentUploads::write(record, c.bytes);
        EXPECT_EQ(!failure, c.written) << (failure ? failure->en.toStdString() : "");
        if (c.written && c.bytes.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(record));
        } else if (c.written) {
            QFile f(record);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), c.bytes);
            // A new record is the user's alone; one replaced keeps the
            // permissions it had.
            if (std::string_view(c.name) == "new")
                EXPECT_EQ(QFileInfo(record).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
        }
        if (QFileInfo::exists(outside)) {
            QFile f(outside);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray(7, 'x')) << "followed the link";
        }
        EXPECT_TRUE(QDir(dir.path()).entryList({".*part*"}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

// A record that cannot be written is said on screen once.
TEST_F(VindoraUnsent, ARecordThatCannotBeWrittenIsSaidOnce) {
    QDir().mkpath(unsentRecord);  // a folder where the file would go
    makeVindora();
    signInAndChoose();
    service.on("POST", kPhotos, FakeAnswer::stalled());
    capture("0001.jpg");
    const QString told = "Vindora: cannot keep the list of uploads not yet sent (it is not a plain file, so it is left "
                         "as it is), so the next start may not name them";
    ASSERT_TRUE(spinUntil([&] { return logTexts().contains(told); })) << logTexts().join('\n').toStdString();
    EXPECT_TRUE(controller->log().front().error);
    capture("0002.jpg");
    ASSERT_TRUE(spinUntil([&] { return vindora->queue().size() == 2; }));
    drainEvents();
    EXPECT_EQ(logTexts().count(told), 1);
}

}  // namespace
}  // namespace kiravo::testing
