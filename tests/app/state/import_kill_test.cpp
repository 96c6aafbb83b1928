// kill -9 in the middle of an import: the app's import runs in a child
// process, round after round, and is killed the moment it starts writing a
// file (a LUT of the store, or the presets' file). What the next start
// reads must be whole and hold every round that was done before.
#include "base/async.h"
#include "develop/luts.h"
#include "state/develop.h"
#include "state/preferences.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct KillCase {
    const char* name;
    const char* folder;     // under the child's folder, where the write to cut starts
    const char* temporary;  // the pattern of the file the write starts with
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// The child, its standard output on a pipe.
class ImportChild {
public:
    explicit ImportChild(const QString& dir) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const QByteArray program = KIRAVO_IMPORT_CHILD;
        const QByteArray folder = QFile::encodeName(dir);
        char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(folder.constData()), nullptr};
        if (posix_spawn(&pid_, program.constData(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~ImportChild() {
        kill();
        if (out_ >= 0) ::close(out_);
    }
    bool started() const { return pid_ > 0; }
    int output() const { return out_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The rounds it said it finished, from what it wrote so far.
    int rounds() {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out_, buffer, sizeof buffer)) > 0) said_.append(buffer, n);
        static const QRegularExpression round(QStringLiteral("round (\\d+)\\n"));
        int last = 0;
        for (const auto& m : round.globalMatch(QString::fromLatin1(said_))) last = m.captured(1).toInt();
        return last;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    QByteArray said_;
};

class ImportKilled : public ::testing::TestWithParam<KillCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        LutStore::resetForTesting();
        // The child's names, so that the store opens the child's file.
        QCoreApplication::setOrganizationName(QStringLiteral("Kiravo"));
        QCoreApplication::setApplicationName(QStringLiteral("Kiravo"));
    }
    void TearDown() override {
        LutStore::resetForTesting();
        QCoreApplication::setOrganizationName(organization_);
        QCoreApplication::setApplicationName(application_);
    }

    QTemporaryDir dir_;
    const QString organization_ = QCoreApplication::organizationName();
    const QString application_ = QCoreApplication::applicationName();
};

// Kills the child the moment it creates a temporary file in the chosen
// folder, once two rounds are done; then starts as the app would.
TEST_P(ImportKilled, TheNextStartReadsEveryFinishedRound) {
    const KillCase& c = GetParam();
    const QString watched = dir_.filePath(QString::fromLatin1(c.folder));
    ASSERT_TRUE(QDir().mkpath(watched));
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(notify, 0);
    ASSERT_GE(::inotify_add_watch(notify, QFile::encodeName(watched).constData(), IN_CREATE), 0);
    const QRegularExpression temporary(QString::fromLatin1(c.temporary));

    ImportChild child(dir_.path());
    ASSERT_TRUE(child.started());
    int doneBeforeKill = 0;
    std::optional<QString> cut;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!cut && Clock::now() < deadline) {
        pollfd fds[] = {{notify, POLLIN, 0}, {child.output(), POLLIN, 0}};
        const int waitMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (::poll(fds, 2, std::max(waitMs, 0)) <= 0) break;
        if (fds[1].revents & POLLIN) doneBeforeKill = child.rounds();
        if (fds[1].revents & POLLHUP) break;  // the child ended by itself
        alignas(inotify_event) char events[4096];
        ssize_t n;
        while ((n = ::read(notify, events, sizeof events)) > 0) {
            for (char* p = events; p < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + event->len;
                const QString name = QFile::decodeName(event->name);
                if (!cut && doneBeforeKill >= 2 && temporary.match(name).hasMatch()) {
                    child.kill();
                    cut = name;
                }
            }
        }
    }
    ::close(notify);
    ASSERT_TRUE(cut.has_value()) << "the child never started the write to cut (rounds done: " << doneBeforeKill << ")";
    const bool leftHalf = QFileInfo::exists(QDir(watched).filePath(*cut));
    RecordProperty("temporary_file_left", leftHalf ? "yes" : "no");

    // The next start: the LUT store first, as the app starts.
    async::waitFor(LutStore::init(dir_.filePath("data")));
    const QDir luts(dir_.filePath("data/luts"));
    for (const QString& name : luts.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        EXPECT_FALSE(name.endsWith(".part")) << "left by the killed write: " << name.toStdString();
        QFile f(luts.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(LutStore::idOf(QByteArrayView(f.readAll())) + ".cube", name) << "a LUT file is whole";
    }
    // The next start comes some seconds after the kill.
    const QString lock = dir_.filePath("config/Kiravo/Kiravo.conf.lock");
    if (QFile f(lock); f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        f.setFileTime(QDateTime::currentDateTime().addSecs(-5), QFileDevice::FileModificationTime);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath("config"));
    SettingsPreferenceStore preferences;
    ASSERT_EQ(QDir::cleanPath(preferences.fileName()), QDir::cleanPath(dir_.filePath("config/Kiravo/Kiravo.conf")));
    DevelopController develop(&preferences);
    QStringList told;
    QObject::connect(&develop, &DevelopController::reported, [&](const QString& message, bool) { told << message; });
    async::waitFor(develop.init());
    EXPECT_TRUE(told.isEmpty()) << told.join("\n").toStdString();
    // Every finished round is there (the one cut short may be too, or not).
    const std::vector<DevelopPreset> presets = develop.userPresets();
    EXPECT_GE(presets.size(), size_t(3 * doneBeforeKill));
    EXPECT_EQ(presets.size() % 3, 0u) << "a round is kept whole or not at all";
    for (int round = 1; round <= doneBeforeKill; ++round)
        EXPECT_TRUE(develop.userPreset(QStringLiteral("Round %1 bright").arg(round))) << round;
    for (const DevelopPreset& p : presets) {
        if (p.settings().lut().isEmpty()) continue;
        EXPECT_TRUE(async::waitFor(LutStore::load(p.settings().lut())).has_value())
            << p.name().toStdString() << " names a LUT that is not in the store";
    }
    // And it keeps what it is given at once: a lock the killed writer left
    // holds up no write.
    develop.saveAs(QStringLiteral("After"));
    const auto writeStarted = Clock::now();
    EXPECT_TRUE(preferences.flush());
    EXPECT_LT(Clock::now() - writeStarted, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ImportKilled,
    ::testing::Values(KillCase{"WhileALutIsWritten", "data/luts", "^\\.([0-9a-f]{16}\\.cube|incoming)\\.[A-Za-z0-9]{6}\\.part$"},
                      // The presets are written beside their file under a
                      // hidden name, synced and moved into place.
                      KillCase{"WhileThePresetsAreWritten", "config/Kiravo", "^\\.presets\\.json\\.[A-Za-z0-9]{6}\\.part$"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
