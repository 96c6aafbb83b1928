// The built program started as a user starts it: from another folder, with
// the library missing or of another interface, and installed. A start that
// cannot load the library ends with one line on standard error and exit
// code 1, never with an abort; one that can shows its first frame.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

struct Started {
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString out;
    QStringList ownLines;  // the program's own lines on standard error
    QString err;
};

// A private home, offscreen.
QProcessEnvironment privateEnvironment(const QString& home, const QString& libraryDir = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"KIRAVO_BRIDGE_LIB_DIR", "KIRAVO_PREVIEW", "KIRAVO_E2E_STATE", "LD_LIBRARY_PATH"})
        env.remove(QString::fromLatin1(name));
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    QDir().mkpath(home + "/tmp");
    env.insert("TMPDIR", home + "/tmp");  // its unsaved-captures folder goes there, not into /tmp
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (!libraryDir.isEmpty()) env.insert("KIRAVO_BRIDGE_LIB_DIR", libraryDir);
    return env;
}

// Runs `program` in `folder` with a private home until its first frame
// (KIRAVO_FIRST_FRAME makes it exit there) or its failure.
Started start(const QString& program, const QString& folder, const QString& home,
              const QString& libraryDir = QString()) {
    QProcessEnvironment env = privateEnvironment(home, libraryDir);
    env.insert("KIRAVO_FIRST_FRAME", "1");
    // The first-frame mode quits at that frame with the rest of start-up
    // (the update check, the sign-in check) still waiting; under
    // AddressSanitizer their suspended work would count as leaks.
    const QString asan = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ':') + "detect_leaks=0");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(program, {});
    Started s;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        s.err = "did not finish within 60 s";
        return s;
    }
    s.status = p.exitStatus();
    s.code = p.exitCode();
    s.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    s.err = QString::fromLocal8Bit(p.readAllStandardError());
    for (const QString& line : s.err.split('\n'))
        if (line.startsWith("kiravo_app")) s.ownLines << line;
    return s;
}

// A copy of the program in a folder of its own, with no lib folder beside it.
QString lonelyProgram(const QString& root) {
    const QString bin = root + "/bin";
    QDir().mkpath(bin);
    const QString target = bin + "/kiravo_app";
    // A hard link where the file system allows it: the program is large.
    if (::link(KIRAVO_APP_PROGRAM, QFile::encodeName(target).constData()) != 0) {
        EXPECT_TRUE(QFile::copy(KIRAVO_APP_PROGRAM, target));
    }
    return target;
}

class ProgramStart : public ::testing::Test {
protected:
    // Inside the build folder, so that a hard link to the program works.
    QTemporaryDir root{QStringLiteral(KIRAVO_APP_BINARY_DIR "/program-start-XXXXXX")};
    QString elsewhere() const {
        QDir().mkpath(root.filePath("elsewhere"));
        return root.filePath("elsewhere");
    }
    QString home() const { return root.filePath("home"); }
};

TEST_F(ProgramStart, FromAnotherFolderFindsTheLibraryBesideIt) {
    ASSERT_TRUE(root.isValid());
    Started s = start(KIRAVO_APP_PROGRAM, elsewhere(), home());
    EXPECT_EQ(s.status, QProcess::NormalExit) << s.err.toStdString();
    EXPECT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_TRUE(s.out.startsWith("first-frame ")) << s.out.toStdString() << s.err.toStdString();
}

TEST_F(ProgramStart, WithoutTheLibraryOneLineNamesThePlacesTriedAndExits1) {
    ASSERT_TRUE(root.isValid());
    const QString program = lonelyProgram(root.filePath("alone"));
    Started s = start(program, elsewhere(), home());
    EXPECT_EQ(s.status, QProcess::NormalExit) << s.err.toStdString();
    EXPECT_EQ(s.code, 1);
    ASSERT_EQ(s.ownLines.size(), 1) << s.err.toStdString();
    const QString line = s.ownLines.front();
    EXPECT_TRUE(line.contains("cannot load libkiravo_bridge")) << line.toStdString();
    // The program is not that folder's build: its build/lib is no place to look.
    EXPECT_FALSE(line.contains(elsewhere() + "/build/lib")) << line.toStdString();
    // The lib folder beside the program, opened by its full path once the
    // load by name failed.
    EXPECT_TRUE(line.contains(root.filePath("alone/lib/libkiravo_bridge.so"))) << line.toStdString();
    EXPECT_TRUE(line.contains("by name")) << line.toStdString();
    EXPECT_TRUE(line.contains("KIRAVO_BRIDGE_LIB_DIR")) << line.toStdString();
    EXPECT_FALSE(s.err.contains("terminate called")) << s.err.toStdString();
}

TEST_F(ProgramStart, ALibraryPlantedUnderTheWorkingFolderIsNotOpened) {
    ASSERT_TRUE(root.isValid());
    // Were it opened, its constructors would run; this one answers another
    // interface, which would end the start.
    QDir().mkpath(elsewhere() + "/build/lib");
    ASSERT_TRUE(QFile::copy(KIRAVO_FAKE_BRIDGE_DIR "/libkiravo_bridge.so", elsewhere() + "/build/lib/libkiravo_bridge.so"));
    Started s = start(KIRAVO_APP_PROGRAM, elsewhere(), home());
    EXPECT_EQ(s.status, QProcess::NormalExit) << s.err.toStdString();
    EXPECT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_TRUE(s.out.startsWith("first-frame ")) << s.out.toStdString() << s.err.toStdString();
}

TEST_F(ProgramStart, AWorkingFoldersBuildBinLinkedToTheProgramsFolderOpensNoLibraryUnderIt) {
    ASSERT_TRUE(root.isValid());
    // <working folder>/build/bin is the program's own folder, through a link;
    // its build/lib beside that link holds a library of another interface.
    QDir().mkpath(elsewhere() + "/build/lib");
    ASSERT_TRUE(QFile::copy(KIRAVO_FAKE_BRIDGE_DIR "/libkiravo_bridge.so", elsewhere() + "/build/lib/libkiravo_bridge.so"));
    ASSERT_TRUE(QFile::link(QFileInfo(KIRAVO_APP_PROGRAM).absolutePath(), elsewhere() + "/build/bin"));
    Started s = start(elsewhere() + "/build/bin/kiravo_app", elsewhere(), home());
    EXPECT_EQ(s.status, QProcess::NormalExit) << s.err.toStdString();
    EXPECT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_TRUE(s.out.startsWith("first-frame ")) << s.out.toStdString() << s.err.toStdString();
}

TEST_F(ProgramStart, ALibraryOfAnotherInterfaceIsNamedAndExits1) {
    ASSERT_TRUE(root.isValid());
    // The stand-in library answers identity 0, which no build of the client has.
    Started s = start(KIRAVO_APP_PROGRAM, elsewhere(), home(), KIRAVO_FAKE_BRIDGE_DIR);
    EXPECT_EQ(s.status, QProcess::NormalExit) << s.err.toStdString();
    EXPECT_EQ(s.code, 1);
    ASSERT_EQ(s.ownLines.size(), 1) << s.err.toStdString();
    const QString line = s.ownLines.front();
    EXPECT_TRUE(line.contains(KIRAVO_FAKE_BRIDGE_DIR "/libkiravo_bridge.so")) << line.toStdString();
    EXPECT_TRUE(line.contains("another interface")) << line.toStdString();
    EXPECT_TRUE(line.contains("KIRAVO_BRIDGE_LIB_DIR")) << line.toStdString();
    // Start-up stopped before any controller: the tether controller would
    // have made the output folder.
    EXPECT_FALSE(QFile::exists(home() + "/Pictures/Kiravo"));
}

TEST_F(ProgramStart, TheInstalledProgramStartsFromAnotherFolder) {
    ASSERT_TRUE(root.isValid());
    const QString prefix = root.filePath("prefix");
    QProcess install;
    install.start(KIRAVO_CMAKE_COMMAND, {"--install", KIRAVO_APP_BINARY_DIR, "--prefix", prefix});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    const QString program = prefix + "/bin/kiravo_app";
    ASSERT_TRUE(QFile::exists(program)) << "cmake --install leaves out the program";
    Started s = start(program, elsewhere(), home());
    EXPECT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_TRUE(s.out.startsWith("first-frame ")) << s.out.toStdString() << s.err.toStdString();
}

// ---- One main application per user ----

// The program running on (no first-frame exit) until the test ends it; up
// once its window writes what it shows.
class RunningProgram {
public:
    RunningProgram(const QString& folder, const QString& home) : stateFile_(home + "/window-state.json") {
        QProcessEnvironment env = privateEnvironment(home);
        env.insert("KIRAVO_E2E_STATE", stateFile_);
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(folder);
        process_.start(KIRAVO_APP_PROGRAM, {});
    }
    ~RunningProgram() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool up() {
        return QTest::qWaitFor([&] { return QFile::exists(stateFile_) || process_.state() == QProcess::NotRunning; },
                               60000) &&
               process_.state() == QProcess::Running;
    }
    QString errors() { return QString::fromLocal8Bit(process_.readAllStandardError()); }
    // As a crash ends it: no clean-up of its own.
    bool killed() {
        process_.kill();
        return process_.waitForFinished(10000);
    }

private:
    QString stateFile_;
    QProcess process_;
};

void writeLanguage(const QString& home, const QString& language) {
    QDir().mkpath(home + "/config/Kiravo");
    QFile conf(home + "/config/Kiravo/Kiravo.conf");
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(("[General]\nlanguage=" + language + "\n").toUtf8());
}

struct SecondStartCase {
    const char* name;
    const char* language;
    const char* line;
};

void PrintTo(const SecondStartCase& c, std::ostream* os) { *os << c.name; }

class SecondStart : public ProgramStart, public ::testing::WithParamInterface<SecondStartCase> {};

TEST_P(SecondStart, SaysKiravoIsAlreadyRunningAndExits1) {
    ASSERT_TRUE(root.isValid());
    writeLanguage(home(), GetParam().language);
    RunningProgram first(elsewhere(), home());
    ASSERT_TRUE(first.up()) << first.errors().toStdString();

    Started second = start(KIRAVO_APP_PROGRAM, elsewhere(), home());
    EXPECT_EQ(second.status, QProcess::NormalExit) << second.err.toStdString();
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.ownLines, QStringList{QString::fromUtf8(GetParam().line)}) << second.err.toStdString();
    EXPECT_FALSE(second.out.contains("first-frame")) << "a second window opened: " << second.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SecondStart,
    ::testing::Values(SecondStartCase{"English", "en", "kiravo_app: Kiravo is already running"},
                      SecondStartCase{"Dutch", "nl", "kiravo_app: Kiravo draait al"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramStart, AKilledInstanceDoesNotBlockTheNextStart) {
    ASSERT_TRUE(root.isValid());
    {
        RunningProgram first(elsewhere(), home());
        ASSERT_TRUE(first.up()) << first.errors().toStdString();
        ASSERT_TRUE(first.killed());
    }
    ASSERT_TRUE(QFile::exists(home() + "/config/Kiravo/instance.lock")) << "the lock file stays behind";
    Started next = start(KIRAVO_APP_PROGRAM, elsewhere(), home());
    EXPECT_EQ(next.code, 0) << next.err.toStdString();
    EXPECT_TRUE(next.out.startsWith("first-frame ")) << next.out.toStdString() << next.err.toStdString();
}

}  // namespace
