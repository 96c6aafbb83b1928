// The preview window: in this process for its keys and its reading, and the
// real kiravo_app started as a child under the offscreen platform, with this
// test as its main process.
#include "display/preview_protocol.h"
#include "display/window/preview_window.h"
#include "state/instance_lock.h"
#include "preview_state.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

using namespace kiravo::testing;

// An upper bound, not a delay: qWaitFor runs the event loop and returns as soon as its condition
// holds, so a generous value costs time only when a test fails.
constexpr int kWaitMs = 10000;

// A picture whose left half is red and right half blue: a quarter turn
// clockwise puts the red on top.
QImage halves(QSize size = {64, 48}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // With the default width of 64, columns 0 to 31 turn red and 32 to 63 stay blue.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width() / 2; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

// PNG is lossless, so the colours that a test samples later are not shifted by the encoding. The
// buffer writes straight into `bytes`, which therefore has to be declared before it.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage filled(QColor colour) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A loopback pair: the window's end and the main process's end.
struct Pair {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // connection is made with blocking waits, the client's end first, because no event loop is
    // running here.
    Pair() {
        server.listen(QHostAddress::LocalHost, 0);
        window = std::make_unique<QTcpSocket>();
        window->connectToHost(QHostAddress::LocalHost, server.serverPort());
        EXPECT_TRUE(window->waitForConnected(kWaitMs));
        EXPECT_TRUE(server.waitForNewConnection(kWaitMs));
        main.reset(server.nextPendingConnection());
    }
    // flush() hands the bytes to the system at once instead of when the event loop next runs.
    void send(const QByteArray& bytes) {
        main->write(bytes);
        main->flush();
    }
    // Members are destroyed in reverse order, so `main` goes before the server. That order
    // matters: the server is the parent of the socket it accepted and would otherwise delete it
    // first, leaving the unique_ptr to delete it again.
    QTcpServer server;
    std::unique_ptr<QTcpSocket> window;
    std::unique_ptr<QTcpSocket> main;
};

// --- in this process ---------------------------------------------------

struct KeyCase {
    const char* name;
    Qt::KeyboardModifiers modifiers;
    Qt::Key key;
    bool autoRepeat;
    bool ends;
};
// GoogleTest finds this by the argument's type and prints the case's name in failure messages
// instead of its raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class PreviewWindowKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PreviewWindowKeys, OnlyPlainEscEndsTheWindow) {
    const auto& c = GetParam();
    PreviewWindowApp window;
    window.resize(320, 240);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy ended(&window, &PreviewWindowApp::ended);
    // Once its window has the keyboard (a click gives it), the event goes
    // where the toolkit sends typed keys: to the screen itself.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    EXPECT_EQ(target, &window);
    // The auto-repeat flag is passed on so that a held Esc can be told from a first press; the
    // table expects both to end the window.
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
    QApplication::sendEvent(target, &press);
    // sendEvent() delivers the key before it returns, so visibility can be checked at once.
    EXPECT_EQ(window.isVisible(), !c.ends);
    if (c.ends) {
        // QSignalSpy::wait() counts only a signal that comes during the wait. The check therefore
        // also requires `ended` to be emitted later, from the event loop, and not inside the key
        // press.
        ASSERT_TRUE(ended.wait(kWaitMs));
        EXPECT_EQ(ended.at(0).at(0).toInt(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PreviewWindowKeys,
    ::testing::Values(KeyCase{"plain_esc", Qt::NoModifier, Qt::Key_Escape, false, true},
                      KeyCase{"esc_held_down", Qt::NoModifier, Qt::Key_Escape, true, true},
                      KeyCase{"ctrl_esc", Qt::ControlModifier, Qt::Key_Escape, false, false},
                      KeyCase{"shift_esc", Qt::ShiftModifier, Qt::Key_Escape, false, false},
                      KeyCase{"alt_esc", Qt::AltModifier, Qt::Key_Escape, false, false},
                      KeyCase{"meta_esc", Qt::MetaModifier, Qt::Key_Escape, false, false},
                      KeyCase{"space", Qt::NoModifier, Qt::Key_Space, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewWindowReading, AFrameSentBeforeTheWindowRunsIsShownWhenItDoes) {
    Pair pair;
    pair.send(PreviewContent::liveFrame(png(halves()), 1).encode());
    // The frame has to be in the socket's buffer before run() gets the socket. Its arrival has
    // then already been signalled, so a window that only waited for the next signal would miss it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pair.window->bytesAvailable() > 0; }, kWaitMs));
    PreviewWindowApp window;
    window.run(std::move(pair.window));
    // Checked with no wait in between: run() has to have read the buffered frame by the time it
    // returns. The picture keeps its 64×48 size although the frame asks for one turn, so the turn
    // is not applied to the stored picture.
    EXPECT_EQ(window.content().turns, 1);
    EXPECT_EQ(window.picture().size(), QSize(64, 48));
}

TEST(PreviewWindowReading, AFrameThatDoesNotDecodeKeepsThePreviousPicture) {
    Pair pair;
    PreviewWindowApp window;
    window.run(std::move(pair.window));
    pair.send(PreviewContent::liveFrame(png(halves()), 0).encode());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.picture().isNull(); }, kWaitMs));
    pair.send(PreviewContent::liveFrame("not an image", 2).encode());
    // The turn count of 2 marks the arrival of the second frame. Without this wait the size check
    // below could pass before that frame was even read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.content().turns == 2; }, kWaitMs));
    EXPECT_EQ(window.picture().size(), QSize(64, 48)) << "no black flash for a frame that fails";
    pair.send(PreviewContent::empty().encode());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.content().isEmpty(); }, kWaitMs));
    EXPECT_TRUE(window.picture().isNull()) << "the empty content is black";
}

TEST(PreviewWindowReading, TheEndOfTheConnectionEndsTheWindow) {
    Pair pair;
    PreviewWindowApp window;
    // The spy is set up before the connection closes, and wait() needs the signal to come from the
    // event loop afterwards.
    QSignalSpy ended(&window, &PreviewWindowApp::ended);
    window.run(std::move(pair.window));
    pair.main->close();
    ASSERT_TRUE(ended.wait(kWaitMs));
    EXPECT_EQ(ended.at(0).at(0).toInt(), 0);
}

// --- the real program as the child -------------------------------------

class PreviewChild : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo::exists(QStringLiteral(KIRAVO_REAL_BRIDGE_DIR "/libkiravo_bridge.so")))
            GTEST_SKIP() << "the camera library is not built";
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    }
    void TearDown() override {
        // A test that stops at a failed assertion, or that never ends its child, gets here with
        // the process running. Waiting after the kill means the child is gone before the members,
        // and with them its temporary folder, are destroyed.
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(kWaitMs);
        }
    }

    // Used both for the child's start variable and for the hello a test expects, so the two agree
    // as long as the port is the same.
    PreviewWindowArgs args(quint16 port) const {
        return {QStringLiteral("screen||0,0"), QRectF(0, 0, 640, 480), port, QStringLiteral("Zm9vYmFyLXRva2VuLTI0LWJ5dGVzIQ")};
    }

    // Without a port the child is pointed at the fixture's own server. The assertions in here
    // leave only this helper, not the calling test; a failed start then shows up again as a null
    // socket from accepted().
    void start(std::optional<quint16> port = std::nullopt) {
        QProcessEnvironment env = previewChildEnvironment(root.path(), QStringLiteral(KIRAVO_REAL_BRIDGE_DIR));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("KIRAVO_PREVIEW", args(port.value_or(server.serverPort())).encode());
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(KIRAVO_APP_PATH), {});
        ASSERT_TRUE(child.waitForStarted(kWaitMs));
    }

    // The child's connection, once it came.
    QTcpSocket* accepted() {
        // The server notices a connection only while the event loop runs, which qWaitFor takes
        // care of. The fixture keeps the socket, so callers must not delete the returned pointer.
        if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, kWaitMs)) return nullptr;
        socket.reset(server.nextPendingConnection());
        return socket.get();
    }

    // Read afresh from the file on each call. A file that is absent or does not parse gives an
    // empty object, so a condition on its values is simply tried again by waitState().
    QJsonObject state() const { return readPreviewState(root.filePath("state.json")); }
    bool waitState(const std::function<bool(const QJsonObject&)>& test) {
        return QTest::qWaitFor([&] { return test(state()); }, kWaitMs);
    }
    // The state is looked at first because waitForFinished() returns false for a process that has
    // already finished.
    bool ends(int withinMs) { return child.state() == QProcess::NotRunning || child.waitForFinished(withinMs); }

    QTemporaryDir root;
    QTcpServer server;
    QProcess child;
    std::unique_ptr<QTcpSocket> socket;
};

TEST_F(PreviewChild, SaysItsHelloShowsTheLastOfThreeFramesAndEndsWithItsConnection) {
    start();
    QTcpSocket* s = accepted();
    ASSERT_TRUE(s);
    const QByteArray hello = previewHelloLine(args(server.serverPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->bytesAvailable() >= hello.size(); }, kWaitMs));
    EXPECT_EQ(s->readAll(), hello);

    // The three frames go out in one write so that the child can find them together and skip to
    // the last. Its one clockwise turn moves the red left half to the top and the blue right half
    // to the bottom, which the samples below check.
    s->write(PreviewContent::liveFrame(png(filled(Qt::green)), 0).encode() +
             PreviewContent::liveFrame(png(filled(Qt::white)), 0).encode() +
             PreviewContent::liveFrame(png(halves()), 1).encode());
    ASSERT_TRUE(waitState([](const QJsonObject& st) { return st["received"].toInt() == 3 && st["onScreen"].toBool(); }));
    const QJsonObject shown = state();
    EXPECT_EQ(shown["shown"].toInt(), 1) << "one redraw, with the third";
    EXPECT_EQ(shown["content"].toObject()["kind"], "frame");
    EXPECT_EQ(shown["title"], "Kiravo preview");
    EXPECT_TRUE(shown["fullScreen"].toBool());
    EXPECT_TRUE(shown["focus"].toBool());
    EXPECT_TRUE(near(sampleOf(shown, At::top), Qt::red)) << sampleOf(shown, At::top).name().toStdString();
    EXPECT_TRUE(near(sampleOf(shown, At::bottom), Qt::blue)) << sampleOf(shown, At::bottom).name().toStdString();
    EXPECT_EQ(s->bytesAvailable(), 0) << "nothing after the hello";

    QElapsedTimer clock;
    clock.start();
    s->close();
    ASSERT_TRUE(ends(2000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

TEST_F(PreviewChild, StartsWhileTheMainApplicationHoldsItsLock) {
    // The main application that starts the window holds the one-instance lock.
    InstanceLock mainApplication(root.filePath("config/Kiravo/instance.lock"));
    // The lock must be held before start(), or the child would not meet it. Its path lies under
    // the folder that previewChildEnvironment() sets as the child's XDG_CONFIG_HOME.
    ASSERT_EQ(mainApplication.outcome(), InstanceLock::Outcome::acquired);
    start();
    QTcpSocket* s = accepted();
    ASSERT_TRUE(s) << child.readAllStandardError().toStdString();
    const QByteArray hello = previewHelloLine(args(server.serverPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->bytesAvailable() >= hello.size(); }, kWaitMs));
    EXPECT_EQ(s->readAll(), hello);
}

// Neighbouring channels may differ by up to 11, so (100, 111, 122) still passes. Black passes as
// well, so a caller that means a visible grey has to rule black out separately.
bool grey(const QColor& c) { return std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12; }

TEST_F(PreviewChild, ShowsAPhotoByItsPathThroughItsLookSkipsAMalformedFrameAndTurnsBlack) {
    const QString path = root.filePath("photo.png");
    ASSERT_TRUE(filled(QColor(0, 200, 0)).save(path));
    start();
    QTcpSocket* s = accepted();
    ASSERT_TRUE(s);
    // The n-th content received is a photo and is on screen.
    auto shownPhoto = [](int n) {
        // The exact count keeps the state left by an earlier photo from satisfying the wait for
        // the next one, as both have the same kind and path. `n` is captured by value because the
        // returned test outlives this call.
        return [n](const QJsonObject& st) {
            return st["received"].toInt() == n && st["content"].toObject()["kind"] == "photo" && st["onScreen"].toBool();
        };
    };
    s->write(PreviewContent::photoWith(path, 0, DevelopSettings()).encode());
    ASSERT_TRUE(waitState(shownPhoto(1)));
    EXPECT_EQ(state()["content"].toObject()["photo"], path);
    EXPECT_TRUE(near(sampleOf(state(), At::centre), QColor(0, 200, 0))) << sampleOf(state(), At::centre).name().toStdString();

    // The same photo in black and white: the look is what reaches the screen.
    s->write(PreviewContent::photoWith(path, 0, standardLooks()[4].settings).encode());
    ASSERT_TRUE(waitState(shownPhoto(2)));
    EXPECT_TRUE(grey(sampleOf(state(), At::centre))) << sampleOf(state(), At::centre).name().toStdString();
    EXPECT_NE(sampleOf(state(), At::centre), QColor(Qt::black));

    // Broken JSON inside a correctly measured frame: a length of 9, the 9 bytes, then a second
    // length of 0. Because the lengths are right, the reader can step over it and find the empty
    // content that follows in the same write.
    const QByteArray bad = "{\"photo\":";
    s->write(PreviewContent::_u32(quint32(bad.size())) + bad + PreviewContent::_u32(0) +
             PreviewContent::empty().encode());
    ASSERT_TRUE(waitState([](const QJsonObject& st) { return st["content"].toObject()["kind"] == "empty"; }));
    // Waited for separately, since the content's kind alone does not show that the screen has been
    // redrawn. Sample 0 is the centre.
    ASSERT_TRUE(waitState([](const QJsonObject& st) { return QColor(st["samples"].toArray()[0].toString()) == Qt::black; }));
    EXPECT_EQ(child.state(), QProcess::Running) << "a malformed frame does not end the window";
}

TEST_F(PreviewChild, WithNothingListeningItEndsPromptlyWithOneLine) {
    // The port is read before close(), since a closed server reports port 0. Once closed, nothing
    // listens there and the child's connection is refused.
    const quint16 port = server.serverPort();
    server.close();
    start(port);
    ASSERT_TRUE(ends(kWaitMs));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(child.exitCode(), 0);
    const QString err = QString::fromUtf8(child.readAllStandardError());
    // Only lines with the program's own prefix are counted, so messages from the toolkit or the
    // platform do not upset the count.
    const QStringList ours = err.split('\n').filter(QStringLiteral("Kiravo preview:"));
    EXPECT_EQ(ours.size(), 1) << err.toStdString();
    // Ended by the refusal, not after the 5 s time-out (told by its line,
    // so that a slow start of the child does not count).
    EXPECT_TRUE(ours.value(0).contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << err.toStdString();
    EXPECT_FALSE(err.contains(args(port).token)) << "the token is never written";
    EXPECT_FALSE(err.contains(QStringLiteral("displayId"))) << "nor the start variable";
}

TEST_F(PreviewChild, AnOverCapHeaderLengthClosesItWithSmallMemory) {
    // 1 GiB of address space is four times what the window needs, and a
    // quarter of the header length it is sent: a reader that made room for
    // that header fails to, and the process dies instead of closing cleanly.
    child.setChildProcessModifier([] {
        // The modifier runs in the child between fork and exec, so the limit binds the started
        // program and leaves this test process alone.
        const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    start();
    QTcpSocket* s = accepted();
    ASSERT_TRUE(s);
    // The announced length is 4294967280 bytes, just under 4 GiB, but only 64 KiB follow. A reader
    // that waited for the rest would keep the connection open and fail the 2-second check below.
    s->write(PreviewContent::_u32(0xFFFFFFF0u) + QByteArray(64 * 1024, 'x'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->state() == QAbstractSocket::UnconnectedState; }, 2000))
        << "the window closes the connection itself";
    ASSERT_TRUE(ends(2000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    // Exit code 1 tells this ending from an ordinary end of the connection, which gives 0.
    EXPECT_EQ(child.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(child.readAllStandardError()).contains(QStringLiteral("over the limit")));
}

}  // namespace
