// PreviewDisplays against real loopback sockets. The window processes are
// stand-ins (a shell that notes its start variable and sleeps); the test
// itself connects as the window, with the token and port the main side gave.
#include "../support/bounded_wait.h"
#include "../support/preview_peer.h"
#include "../support/tether_fixture.h"
#include "../display/window/preview_state.h"

#include "display/preview_protocol.h"
#include "state/develop.h"
#include "state/preview_displays.h"
#include "develop/luts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using namespace kiravo::testing;
using namespace std::chrono_literals;
using Kind = wire::CameraEventKind;

// Upper bound in milliseconds for polling waits; a wait ends as soon as its condition holds, so
// the full five seconds pass only when a test is about to fail.
constexpr int kWaitMs = 5000;

// Signal 0 delivers nothing and just asks whether the process exists. A child that has exited but
// was not yet waited for still counts as alive, so this turns false only once the parent has
// reaped it.
bool processAlive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0; }

// --- naming displays ---------------------------------------------------

struct NamingCase {
    const char* name;
    // Filled in the order id, name, size, position, scale; name, position and scale may be absent.
    ScreenListing screen;
    // Counted from zero, while the label counts from one: index 2 gives "Display 3".
    int index;
    bool dutch;
    const char* key;
    const char* label;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the struct's bytes.
void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }

class DisplayNaming : public ::testing::TestWithParam<NamingCase> {
protected:
    // The current strings outlive a test, so the Dutch case would otherwise leak into later tests
    // that expect labels such as "Display 2".
    void TearDown() override { setCurrentStrings(lookupAppLocalizations(QLocale("en"))); }
};

TEST_P(DisplayNaming, KeyAndLabel) {
    const auto& c = GetParam();
    setCurrentStrings(lookupAppLocalizations(QLocale(c.dutch ? "nl" : "en")));
    EXPECT_EQ(previewDisplayKey(c.screen), QString::fromUtf8(c.key));
    EXPECT_EQ(previewDisplayLabel(c.screen, c.index), QString::fromUtf8(c.label));
}

// The key keeps the name exactly as reported, blanks included, while the label trims it and falls
// back to a number when nothing is left. Positions round to whole numbers with halves going away
// from zero: -0.5 becomes -1, -1.5 becomes -2 and 2.5 becomes 3. The label multiplies the size by
// the scale, so 1280×720 at 1.5 reads 1920×1080, and a missing scale leaves the size as it is.
INSTANTIATE_TEST_SUITE_P(
    Screens, DisplayNaming,
    ::testing::Values(
        NamingCase{"unnamed_third_in_english", {"2", std::nullopt, {1280, 720}, QPointF(1920.4, -0.5), std::nullopt},
                   2, false, "2||1920,-1", "Display 3  ·  1280×720"},
        NamingCase{"unnamed_third_in_dutch", {"2", std::nullopt, {1280, 720}, QPointF(1920.4, -0.5), std::nullopt}, 2,
                   true, "2||1920,-1", "Scherm 3  ·  1280×720"},
        NamingCase{"blank_name_counts_as_none", {"HDMI-1", QStringLiteral("   "), {1920, 1080}, QPointF(0, 0), 1.0},
                   0, false, "HDMI-1|   |0,0", "Display 1  ·  1920×1080"},
        NamingCase{"scale_gives_device_pixels", {"DP-2", QStringLiteral(" DELL U2415 "), {1280, 720}, QPointF(-1.5, 2.5), 1.5},
                   1, false, "DP-2| DELL U2415 |-2,3", "DELL U2415  ·  1920×1080"},
        NamingCase{"no_position_is_the_origin", {"screen", std::nullopt, {800, 600}, std::nullopt, std::nullopt}, 0,
                   false, "screen||0,0", "Display 1  ·  800×600"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the fixture -------------------------------------------------------

class PreviewDisplaysTest : public TetherFixture {
public:
    // The display source and the program are replaced before any test calls init(), so the tests
    // depend neither on the screens of the machine nor on the real window program. A test that
    // needs another source, program or time limit sets it after this and before the step that uses
    // it.
    void SetUp() override {
        TetherFixture::SetUp();
        QDir().mkpath(shoot());
        make();
        develop = std::make_unique<DevelopController>(&prefs);
        displays = std::make_unique<PreviewDisplays>(*controller, *develop, &prefs);
        displays->setDisplaySource(twoScreens);
        displays->setProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), kStandIn, starts()});
    }
    // The displays were built from the controller and the develop controller, so they have to go
    // before the base fixture takes its part down.
    void TearDown() override {
        displays.reset();  // ends the stand-ins
        TetherFixture::TearDown();
    }

    QString starts() const { return root.filePath("starts.txt"); }
    // A file that does not exist yet gives an empty list rather than a failure, so tests can poll
    // this until the child has written its line.
    QStringList startLines() const {
        QFile f(starts());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    void init() { async::waitFor(displays->init()); }
    // Looks a display up by the first field of its key. The added "|" makes "B" match "B||1280,0"
    // but not an id that merely begins with B. The list must have been loaded by init() or
    // refresh(); otherwise this throws, which fails the test at once.
    const PreviewDisplay& display(const char* key) {
        for (const auto& d : displays->displays())
            if (d.key.startsWith(QString::fromUtf8(key) + "|")) return d;
        throw std::logic_error("no such display");
    }
    // Returns once the change has been carried out, so the next line of a test can check its
    // effect. It does not report whether the window really opened.
    void enable(const char* key, bool on = true) { async::waitFor(displays->setEnabled(display(key), on)); }

    // Enables B and connects the test to it as its window.
    std::unique_ptr<Peer> connectB() { return connectAsWindow(*displays, display("B")); }

    // Two photos listed, the newest selected.
    void listTwoPhotos() {
        // The tests rely on b.jpg, the last in the folder's list, being the selected photo
        // afterwards.
        QString a = writeFile(shoot() + "/a.jpg"), b = writeFile(shoot() + "/b.jpg");
        bridge.folders[shoot()] = {a, b};
        async::waitFor(controller->reloadPhotos());
    }

    // Live view on and one frame with the camera's quarter turns.
    void liveFrame(ScriptedConnection& camera, const QByteArray& bytes, std::optional<int> turns = std::nullopt) {
        // Sends the frame event alone; tests turn live view on with liveView() beforehand. Without
        // a value for turns, the event keeps what event() put there.
        auto e = event(Kind::liveViewFrame);
        e.frame = std::make_shared<const QByteArray>(bytes);
        if (turns) e.turns = uint8_t(*turns);
        camera.send(e);
    }
    void liveView(ScriptedConnection& camera, bool on) {
        auto e = event(Kind::liveViewChanged);
        e.live_view = on;
        camera.send(e);
    }

    // Declared before the displays that refer to it, since members are destroyed in reverse order.
    std::unique_ptr<DevelopController> develop;
    std::unique_ptr<PreviewDisplays> displays;
};

// --- the display list --------------------------------------------------

TEST_F(PreviewDisplaysTest, ListsTheDisplaysWithTheirAreaAndThePrimary) {
    QSignalSpy changed(displays.get(), &PreviewDisplays::changed);
    async::waitFor(displays->refresh());
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(displays->displays().size(), 2u);
    const auto& a = displays->displays()[0];
    const auto& b = displays->displays()[1];
    EXPECT_EQ(a.key, "A|Laptop|0,0");
    EXPECT_EQ(a.label, "Laptop  ·  1280×720");
    EXPECT_FALSE(a.isPrimary);
    EXPECT_EQ(a.rect, QRectF(0, 0, 1280, 720));
    // This screen has no name, so the middle field of the key stays empty and the label falls back
    // to its place in the list, index 1 giving "Display 2".
    EXPECT_EQ(b.key, "B||1280,0");
    EXPECT_EQ(b.label, "Display 2  ·  1920×1080");
    EXPECT_TRUE(b.isPrimary);
    EXPECT_EQ(b.rect, QRectF(1280, 0, 1920, 1080));

    // An exception from the source must not reach the caller of refresh(); it empties the list
    // instead of leaving the former one standing.
    displays->setDisplaySource([]() -> DisplayList { throw std::runtime_error("no screens"); });
    async::waitFor(displays->refresh());
    EXPECT_TRUE(displays->displays().empty());
    EXPECT_EQ(changed.count(), 2) << "a failed listing notifies too";
}

TEST_F(PreviewDisplaysTest, TokenIs32UrlSafeCharactersNewEveryRun) {
    const QString token = displays->token();
    EXPECT_EQ(token.size(), 32);
    for (QChar c : token) EXPECT_TRUE(c.isLetterOrNumber() || c == '-' || c == '_') << int(c.unicode());
    // A second object in the same process stands for another run: the token belongs to the object
    // and is not shared through the process or the preferences.
    PreviewDisplays again(*controller, *develop, &prefs);
    EXPECT_NE(again.token(), token);
}

// --- opening and the hello ---------------------------------------------

TEST_F(PreviewDisplaysTest, TwoQuickEnablesStartOneChildWithItsStartVariable) {
    // Both calls are made before either is waited for, so the second may arrive while the first is
    // still opening the window.
    init();
    // Created after init(), so that notifications from loading the list are not counted.
    QSignalSpy changed(displays.get(), &PreviewDisplays::changed);
    auto first = displays->setEnabled(display("B"), true);
    auto second = displays->setEnabled(display("B"), true);
    async::waitFor(std::move(first));
    async::waitFor(std::move(second));
    EXPECT_EQ(changed.count(), 1) << "the second enable found the display open";
    EXPECT_TRUE(displays->isOpen(display("B").key));
    EXPECT_EQ(prefs.stringList("previewDisplays"), QStringList{display("B").key});

    // The child writes its line in its own time, after the enable has finished, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !startLines().isEmpty(); }, kWaitMs));
    const QStringList lines = startLines();
    EXPECT_EQ(lines.size(), 1);
    const auto args = PreviewWindowArgs::tryParse(lines.front());
    ASSERT_TRUE(args);
    EXPECT_EQ(args->displayId, display("B").key);
    EXPECT_EQ(args->rect, QRectF(1280, 0, 1920, 1080));
    EXPECT_EQ(args->port, *displays->port());
    EXPECT_EQ(args->token, displays->token());
}

TEST_F(PreviewDisplaysTest, EnablingAnOpenDisplayOrDisablingAClosedOneChangesNothing) {
    init();
    QSignalSpy changed(displays.get(), &PreviewDisplays::changed);
    enable("A", false);
    EXPECT_EQ(changed.count(), 0);
    // No value at all, as opposed to an empty list: disabling a closed display does not even write
    // the preference. Closing an open one stores an empty list.
    EXPECT_FALSE(prefs.stringList("previewDisplays"));
    enable("A");
    enable("A");
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PreviewDisplaysTest, AHelloWithTheTokenGetsWhatTheMainWindowShows) {
    listTwoPhotos();
    // The rotation and the look are set before the window connects, so the first frame has to be
    // built from the present state and cannot be the echo of a change.
    controller->rotate(1);
    const DevelopSettings look = DevelopSettings().withExposure(1);
    develop->update(look);
    init();
    auto peer = connectB();
    auto first = peer->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->photo, shoot() + "/b.jpg");
    EXPECT_EQ(first->turns, 1);
    EXPECT_EQ(first->develop, look);
}

TEST_F(PreviewDisplaysTest, HelloLinesMayEndInCarriageReturns) {
    init();
    for (const char* end : {"\r", "\r\n"}) {
        SCOPED_TRACE(end);
        enable("B");
        Peer peer(*displays->port());
        // chopped(1) takes the newline off so that each ending can be tried in its place. The
        // hello passes with an empty area and port 0, as what counts is the key and the token.
        peer.say(previewHelloLine(PreviewWindowArgs{display("B").key, QRectF(), 0, displays->token()}).chopped(1) +
                 end);
        EXPECT_TRUE(peer.next()) << "the current content follows the hello";
        // Closed again because a second hello for a connected window is refused; the next ending
        // needs a freshly opened one.
        enable("B", false);
    }
}

struct HelloCase {
    const char* name;
    // A function rather than fixed bytes, because the token is new for each object and is known
    // only when the test runs.
    std::function<QByteArray(const QString& token, const QString& key)> line;
};
void PrintTo(const HelloCase& c, std::ostream* os) { *os << c.name; }

class PreviewHelloRefused : public PreviewDisplaysTest, public ::testing::WithParamInterface<HelloCase> {};

TEST_P(PreviewHelloRefused, DropsTheConnectionAndLeavesTheWindowWaiting) {
    init();
    enable("B");
    Peer peer(*displays->port());
    peer.say(GetParam().line(displays->token(), display("B").key));
    // Waiting for the drop first makes the checks below final: by then the server has dealt with
    // the line, and any frame sent before closing would have arrived.
    EXPECT_TRUE(peer.dropped());
    EXPECT_FALSE(displays->isConnected(display("B").key));
    EXPECT_TRUE(peer.frames.empty());
}

QByteArray helloOf(const QString& token, const QString& key) {
    return previewHelloLine(PreviewWindowArgs{key, QRectF(), 0, token});
}

// Each line departs from a valid hello in one respect. The token has 32 characters, so left(31) is
// right except for its missing end, which a comparison over the shorter length would let through.
// The unknown display is one that is listed but was not enabled. The last case is a correct hello
// without its newline, padded with 4096 spaces, so it passes 4 KiB before any line end.
INSTANTIATE_TEST_SUITE_P(
    Lines, PreviewHelloRefused,
    ::testing::Values(
        // The last character changed (a token that ends in "x" gets a "y").
        HelloCase{"wrong_token",
                  [](auto token, auto key) { return helloOf(token.chopped(1) + (token.endsWith('x') ? "y" : "x"), key); }},
        HelloCase{"token_prefix", [](auto token, auto key) { return helloOf(token.left(31), key); }},
        HelloCase{"unknown_display", [](auto token, auto) { return helloOf(token, "A|Laptop|0,0"); }},
        HelloCase{"without_token",
                  [](auto, auto key) { return QByteArray(R"({"displayId":")") + key.toUtf8() + "\"}\n"; }},
        HelloCase{"not_json", [](auto, auto) { return QByteArray("hello\n"); }},
        HelloCase{"an_array", [](auto token, auto key) {
                      // Valid JSON that holds the right token and key, but in an array instead of
                      // an object.
                      return QByteArray("[\"") + token.toUtf8() + "\",\"" + key.toUtf8() + "\"]\n";
                  }},
        HelloCase{"no_line_end_within_4KiB",
                  [](auto token, auto key) { return helloOf(token, key).chopped(1) + QByteArray(4096, ' '); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewDisplaysTest, ASecondHelloForAConnectedWindowIsRefused) {
    init();
    auto first = connectB();
    ASSERT_TRUE(first->next());
    Peer second(*displays->port());
    // Token and key are both right here; the refusal comes solely from the window being connected
    // already.
    second.hello(displays->token(), display("B").key);
    EXPECT_TRUE(second.dropped());
    // The first connection still gets what changes.
    listTwoPhotos();
    // Proves that refusing the second connection did not replace or close the first.
    auto shown = first->next();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->photo, shoot() + "/b.jpg");
}

TEST_F(PreviewDisplaysTest, AHelloForAClosedWindowIsRefused) {
    init();
    enable("B");
    enable("B", false);
    Peer late(*displays->port());
    // The port still listens and the token is still valid after the window was closed, so the
    // hello has to be refused because the display is no longer open.
    late.hello(displays->token(), display("B").key);
    EXPECT_TRUE(late.dropped());
}

TEST_F(PreviewDisplaysTest, AConnectionWithoutAHelloIsDroppedAfterTheTimeOut) {
    // Set before the connection is made, and short so that the test need not sit through the
    // normal limit.
    displays->setHelloTimeout(50ms);
    init();
    enable("B");
    Peer silent(*displays->port());
    // Checked first so that the drop below means a connection closed by the server, not one that
    // was never made.
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(silent.dropped());
}

// --- peers that hold the port ----------------------------------------

// Connections that never say their hello: the ninth and later are closed as
// they come, the first eight wait; once those are gone, the real preview
// window (this build's program) connects as ever.
TEST_F(PreviewDisplaysTest, SilentConnectionsBeyondEightAreClosedAndARealWindowStillConnects) {
    init();
    enable("A");
    std::vector<std::unique_ptr<Peer>> silent;
    // Twelve connections against a cap of eight: numbers 0 to 7 raise the waiting count to 1
    // through 8, and numbers 8 to 11 must be dropped.
    for (int i = 0; i < 12; ++i) {
        silent.push_back(std::make_unique<Peer>(*displays->port()));
        ASSERT_TRUE(silent.back()->connected());
        // One at a time, so that the order of arrival is the order here.
        if (i < PreviewDisplays::kWaitingCap)
            ASSERT_TRUE(spinUntil([&] { return displays->waitingConnections() == i + 1; }, 5s)) << i;
        else
            ASSERT_TRUE(silent.back()->dropped()) << "connection " << i << " beyond the cap was kept";
    }
    EXPECT_EQ(displays->waitingConnections(), PreviewDisplays::kWaitingCap);
    // The newcomers were turned away; none of the older connections was closed to make room for
    // them.
    for (int i = 0; i < PreviewDisplays::kWaitingCap; ++i)
        EXPECT_EQ(silent[size_t(i)]->socket.state(), QAbstractSocket::ConnectedState) << "the oldest wait: " << i;

    for (auto& peer : silent) peer->socket.abort();
    // The server notices the closed peers only as events are handled. The real window must not
    // arrive while the eight places are still taken.
    ASSERT_TRUE(spinUntil([&] { return displays->waitingConnections() == 0; }, 5s));

    // The real window, in a home of its own.
    QTemporaryDir child;
    const QProcessEnvironment env = previewChildEnvironment(child.path(), QStringLiteral(KIRAVO_REAL_BRIDGE_DIR));
    // An empty optional marks a variable that was not set, so that it is removed afterwards
    // instead of being left behind as an empty string.
    QHash<QString, std::optional<QByteArray>> saved;
    for (const QString& key : env.keys()) {
        const QByteArray name = key.toLocal8Bit();
        saved[key] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
        qputenv(name, env.value(key).toLocal8Bit());
    }
    displays->setProgram(QStringLiteral(KIRAVO_APP_PATH));
    enable("B");
    // A child gets its own copy of the environment when it starts, so putting the old values back
    // after the enable does not disturb it.
    for (auto it = saved.begin(); it != saved.end(); ++it)
        it.value() ? qputenv(it.key().toLocal8Bit(), *it.value()) : qunsetenv(it.key().toLocal8Bit());
    EXPECT_TRUE(QTest::qWaitFor([&] { return displays->isConnected(display("B").key); }, 20000));
    const qint64 pid = displays->processId(display("B").key).value_or(0);
    // The window writes its process id to its state file. Comparing it with the id the displays
    // hold ties that file to the process started here; the wait covers the time until the file
    // exists.
    EXPECT_TRUE(QTest::qWaitFor([&] { return readPreviewState(child.filePath("state.json"))["pid"].toInteger() == pid; },
                                20000))
        << "the window runs and shows what it was sent";
}

// Every descriptor of the process taken but one, which the test's peer then
// holds: the server cannot accept it. Undone at the end of the scope.
class DescriptorsUsedUp {
public:
    // Lowers the soft limit to slightly above what is open now, so few descriptors are needed to
    // reach it: with 40 open the limit becomes 104. The hard limit stays, which lets release()
    // raise the soft one again without privileges.
    DescriptorsUsedUp() {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        const auto open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
        rlimit lower = old_;
        lower.rlim_cur = rlim_t(open + 64);
        ::setrlimit(RLIMIT_NOFILE, &lower);
        // Runs until an open fails. The next line must read errno before any other call can change
        // it.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
        full_ = errno == EMFILE;
        // Gives one descriptor back for the test's own client socket; with that one taken, none is
        // left for the server's accept.
        if (!held_.empty()) {
            ::close(held_.back());
            held_.pop_back();
        }
    }
    ~DescriptorsUsedUp() { release(); }
    // May run more than once: the list is emptied, so a second call closes nothing and sets the
    // same limit again.
    void release() {
        for (int fd : held_) ::close(fd);
        held_.clear();
        ::setrlimit(RLIMIT_NOFILE, &old_);
    }
    // False when opening stopped for a reason other than the process limit, in which case the
    // test's premise would not hold.
    bool tookAll() const { return full_ && !held_.empty(); }

private:
    rlimit old_{};
    bool full_ = false;
    std::vector<int> held_;
};

// Counts the time the calling thread spent on the processor. Waiting for events adds next to
// nothing, so dividing by wall time shows whether the thread spins: 0.1 s of processor time in 1 s
// gives 0.1.
double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Out of descriptors, accepting fails with EMFILE: the server neither gives
// up for the rest of the run nor tries again in a tight loop, and the window
// that waited gets in once descriptors are free again.
TEST_F(PreviewDisplaysTest, OutOfDescriptorsTheServerRetriesCalmlyAndAcceptsOnceTheyAreBack) {
    init();
    enable("A");
    // The server is found as a child object, as the test needs its acceptError signal.
    auto* server = displays->findChild<QTcpServer*>();
    ASSERT_TRUE(server);
    QSignalSpy failures(server, &QTcpServer::acceptError);
    // Declared outside the block so that the connection outlives the shortage; the same
    // connection, not a new one, must be accepted afterwards.
    std::optional<Peer> window;
    {
        DescriptorsUsedUp used;
        ASSERT_TRUE(used.tookAll());
        // The system completes the connection in the listen queue before anyone accepts it, so the
        // client can connect and send its hello although the server has no descriptor for it.
        window.emplace(*displays->port());
        window->hello(displays->token(), display("A").key);
        ASSERT_TRUE(failures.wait(5000)) << "accepting did not fail";
        EXPECT_EQ(failures.at(0).at(0).value<QAbstractSocket::SocketError>(), QAbstractSocket::SocketResourceError);
        // Two more tries, and how busy the UI thread was in between.
        const double cpu = threadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return failures.size() >= 3; }, 5000)) << "the server gave up accepting";
        const double busy = (threadCpuSeconds() - cpu) / (double(wall.nsecsElapsed()) / 1e9);
        EXPECT_LT(busy, 0.2) << "the UI thread spun while accepting failed";
        // The wait ends at three failures; one more may slip in before the condition is looked at
        // again. A tight loop would give far more.
        EXPECT_LE(failures.size(), 4) << "tries came too fast";
        EXPECT_FALSE(displays->isConnected(display("A").key));
    }
    // Leaving the block has freed the descriptors. Nothing prompts the server here, so it has to
    // get there by its own retry.
    EXPECT_TRUE(QTest::qWaitFor([&] { return displays->isConnected(display("A").key); }, kWaitMs));
    EXPECT_TRUE(window->next()) << "the window gets what the main window shows";
}

// --- what is pushed ----------------------------------------------------

TEST_F(PreviewDisplaysTest, PushesPhotosLookAndLiveViewAsTheyChange) {
    auto& camera = connectCamera();
    listTwoPhotos();
    init();
    auto peer = connectB();
    // Takes the content sent in answer to the hello, so that later reads see changes alone.
    ASSERT_TRUE(peer->next());

    // A change of look while a photo shows: one frame with the new look.
    const DevelopSettings warm = DevelopSettings().withTemperature(30);
    develop->update(warm);
    auto f = peer->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->develop, warm);

    // A notification that changes nothing shown sends nothing: the next frame
    // is the following change.
    emit controller->selectionChanged();
    emit controller->liveViewChanged();
    controller->rotate(1);
    f = peer->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->turns, 1);

    // Live view: each new frame once, turned by the user's and the camera's turns.
    liveView(camera, true);
    // The photo was rotated by 1 earlier, yet the frame arrives with 1 and not 2: live view has
    // its own rotation, still 0, to which the camera's 1 is added.
    liveFrame(camera, "frame-1", 1);
    f = peer->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->image, QByteArray("frame-1"));
    EXPECT_EQ(f->turns, 1);
    controller->rotate(1);  // live-view rotation 1, camera 1
    f = peer->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->image, QByteArray("frame-1"));
    EXPECT_EQ(f->turns, 2);
    // With automatic rotation off, the camera's turn drops out of the sum and the user's 1
    // remains.
    async::waitFor(controller->setAutoRotateLiveView(false));
    f = peer->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->turns, 1);
    // A look change while live view shows sends nothing.
    const DevelopSettings cool = DevelopSettings().withTemperature(-30);
    // Had the look been pushed, the next frame would show "frame-1" again instead of "frame-2".
    develop->update(cool);
    liveFrame(camera, "frame-2");
    f = peer->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->image, QByteArray("frame-2"));

    // Live view off: the selected photo with its turns and the look again.
    liveView(camera, false);
    f = peer->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->photo, shoot() + "/b.jpg");
    // The photo's own rotation from before live view, untouched by the turns made during it. The
    // look changed meanwhile arrives with it.
    EXPECT_EQ(f->turns, 1);
    EXPECT_EQ(f->develop, cool);
}

// The look's LUT imported after the windows found it missing: the photo goes
// to each window again, so that it looks the LUT up once more; the import of
// another LUT sends nothing.
TEST_F(PreviewDisplaysTest, ALutImportedForTheLookSendsThePhotoAgain) {
    listTwoPhotos();
    init();
    auto peer = connectB();
    ASSERT_TRUE(peer->next());
    const DevelopSettings look = DevelopSettings().withLut(QStringLiteral("0123456789abcdef"));
    develop->update(look);
    auto f = peer->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->develop, look);

    // The unrelated LUT comes first, so a frame sent for it would be out of step with the reads
    // below.
    emit LutStore::events().added(QStringLiteral("fedcba9876543210"));
    emit LutStore::events().added(look.lut());
    f = peer->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->develop, look);
    EXPECT_EQ(f->photo, shoot() + "/b.jpg");
    // Nothing else was sent: the next frame is the following change.
    controller->rotate(1);
    f = peer->next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->turns, 1);
}

TEST_F(PreviewDisplaysTest, NothingSelectedSendsTheEmptyContent) {
    init();
    auto peer = connectB();
    // An empty selection is sent as a frame of its own; the window is told that there is nothing
    // to show.
    auto f = peer->next();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->isEmpty());
}

TEST_F(PreviewDisplaysTest, WhileAFrameIsInFlightOnlyTheNewestOfTheLaterOnesFollows) {
    auto& camera = connectCamera();
    listTwoPhotos();
    init();
    auto peer = connectB();
    ASSERT_TRUE(peer->next());
    // The test reads nothing more for now: a frame far larger than the socket
    // buffers stays in flight.
    peer->socket.setReadBufferSize(64 * 1024);
    liveView(camera, true);
    // 24 << 20 is 25,165,824 bytes, or 24 MiB.
    liveFrame(camera, QByteArray(24 << 20, 'L'));
    // The three rotations ask for turns 1, 2 and 3 while the big frame is being written; each
    // replaces the one waiting, so 3 is what goes out.
    controller->rotate(1);
    controller->rotate(1);
    controller->rotate(1);
    // Zero means no limit in Qt, so reading resumes and the frame in flight can complete.
    peer->socket.setReadBufferSize(0);
    auto big = peer->next(20000);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->image->size(), 24 << 20);
    EXPECT_EQ(big->turns, 0);
    auto newest = peer->next(20000);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->turns, 3);
    EXPECT_EQ(newest->image->size(), 24 << 20);
    // The next frame is the next change: the two contents in between were
    // never sent.
    controller->rotate(1);
    auto after = peer->next(20000);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->turns, 0);
}

// --- closing -----------------------------------------------------------

TEST_F(PreviewDisplaysTest, ClosingAConnectedWindowDropsTheConnectionAtOnceAndTerminatesLater) {
    displays->setCloseGrace(300ms);
    init();
    auto peer = connectB();
    // Read before closing, while the display still has a process to ask for.
    const qint64 pid = *displays->processId(display("B").key);
    enable("B", false);
    EXPECT_FALSE(displays->isOpen(display("B").key));
    EXPECT_EQ(prefs.stringList("previewDisplays"), QStringList{});
    EXPECT_TRUE(peer->dropped());
    EXPECT_TRUE(processAlive(pid)) << "the window is given time to close itself";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !processAlive(pid); }, kWaitMs));
}

TEST_F(PreviewDisplaysTest, ClosingAWindowThatNeverConnectedTerminatesItAtOnce) {
    // Far longer than kWaitMs, so the process can vanish in time only if closing skips the grace
    // period for a window that never connected.
    displays->setCloseGrace(10min);
    init();
    enable("B");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !startLines().isEmpty(); }, kWaitMs));
    const qint64 pid = *displays->processId(display("B").key);
    enable("B", false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !processAlive(pid); }, kWaitMs));
}

TEST_F(PreviewDisplaysTest, AWindowWhoseProcessEndsIsUnticked) {
    displays->setProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")});
    init();
    QSignalSpy changed(displays.get(), &PreviewDisplays::changed);
    enable("A");
    enable("B");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !displays->isOpen(display("A").key) && !displays->isOpen(display("B").key); },
                                kWaitMs));
    // Two enables and two ends make four.
    EXPECT_EQ(changed.count(), 4) << "each enable and each end notifies";
    EXPECT_EQ(prefs.stringList("previewDisplays"), QStringList{});
}

TEST_F(PreviewDisplaysTest, AProgramThatCannotStartLeavesTheDisplayClosed) {
    displays->setProgram(root.filePath("no-such-program"));
    init();
    QSignalSpy changed(displays.get(), &PreviewDisplays::changed);
    enable("B");
    EXPECT_FALSE(displays->isOpen(display("B").key));
    EXPECT_EQ(changed.count(), 1);
    // The failed start still writes the preference, as an empty list, so the display is not
    // reopened at the next start.
    EXPECT_EQ(prefs.stringList("previewDisplays"), QStringList{});
}

TEST_F(PreviewDisplaysTest, InitReopensTheSavedDisplaysThatArePresent) {
    // One saved display is not among the present screens; init() has to pass over it and still
    // open the other.
    prefs.setValue("previewDisplays", QStringList{"gone|Old|0,0", "B||1280,0"});
    init();
    EXPECT_TRUE(displays->isOpen("B||1280,0"));
    EXPECT_FALSE(displays->isOpen("A|Laptop|0,0"));
    EXPECT_EQ(prefs.stringList("previewDisplays"), (QStringList{"gone|Old|0,0", "B||1280,0"}))
        << "init does not rewrite the preference";
    enable("A");
    // The next change stores what is open now, so the absent display drops out. The order is that
    // of opening, B before A, not that of the display list.
    EXPECT_EQ(prefs.stringList("previewDisplays"), (QStringList{"B||1280,0", "A|Laptop|0,0"}));
}

}  // namespace
