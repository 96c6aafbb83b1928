// Preview windows on an X server with two screens (1280×720 and 1920×1080),
// with the real kiravo_app as the window process and this test as the main
// process, under a window manager on each screen (openbox), as on a user's
// desktop. Its own program, since the toolkit has to start on that server.
// Screenshots of both screens are left in KIRAVO_SHOTS_DIR.
//
// Exit code 77 (skipped) when Xvfb or openbox cannot be started, unless
// CI=true, where that fails.
#include "../../support/tether_fixture.h"
#include "preview_state.h"

#include "kit/focus_return.h"
#include "kit/x11_keyboard.h"
#include "state/develop.h"
#include "state/preview_displays.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

namespace {

using namespace kiravo::testing;

constexpr int kWaitMs = 15000;
constexpr int kSkip = 77;

QString g_display;  // ":N"

// A 3:2 photo, left half red and right half blue.
QImage halves() {
    QImage image(1200, 800, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() / 2; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

// What X screen `screen` shows, through the X server, saved as `name`.png.
QImage screenshot(int screen, const QString& name) {
    const QString path = QStringLiteral(KIRAVO_SHOTS_DIR "/") + name + QStringLiteral(".png");
    QDir().mkpath(QStringLiteral(KIRAVO_SHOTS_DIR));
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-display"), g_display + "." + QString::number(screen),
                                           QStringLiteral("-window"), QStringLiteral("root"), path});
    if (!import.waitForFinished(kWaitMs) || import.exitCode() != 0) return {};
    return QImage(path);
}

bool isGrey(const QColor& c) { return std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12; }

bool xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(kWaitMs) && p.exitCode() == 0;
}

// Waits until `window` has the input focus on the X server too: the toolkit
// calls a window active before the window manager has given it the focus,
// and a key sent meanwhile goes elsewhere.
// The window with the X input focus, by id and name.
QString xFocus() {
    QProcess p;
    p.start(QStringLiteral("sh"), {"-c", "id=$(xdotool getwindowfocus); echo $id; xdotool getwindowname $id"});
    p.waitForFinished(kWaitMs);
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

// What `args` print, trimmed; empty when they fail.
QString output(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(kWaitMs) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The window protocols of the open preview window, as xprop gives them
// ("WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW, ...").
QString previewProtocols() {
    const QString id = output(QStringLiteral("xdotool"), {"search", "--name", "^Kiravo preview$"}).section('\n', 0, 0);
    if (id.isEmpty()) return {};
    return output(QStringLiteral("xprop"), {"-display", g_display, "-id", id, "WM_PROTOCOLS"});
}

// The window that the window manager of X screen `screen` made for itself
// (and sets the focus to when it has nothing else to focus), as a number.
QString windowManagerWindow(int screen) {
    const QString line = output(QStringLiteral("xprop"), {"-display", g_display + "." + QString::number(screen),
                                                          "-root", "_NET_SUPPORTING_WM_CHECK"});
    bool ok = false;
    const quint64 id = line.section('#', 1).trimmed().toULongLong(&ok, 16);
    return ok ? QString::number(id) : QString();
}

bool waitXFocus(const QWidget& window) {
    return QTest::qWaitFor([&] {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
        return p.waitForFinished(kWaitMs) && p.exitCode() == 0 &&
               p.readAllStandardOutput().trimmed().toULongLong() == quint64(window.winId());
    }, kWaitMs);
}

class PreviewTwoScreens : public TetherFixture {
protected:
    void SetUp() override {
        TetherFixture::SetUp();
        QDir().mkpath(shoot());
        photo = shoot() + "/IMG_0001.jpg";
        ASSERT_TRUE(halves().save(photo, "JPEG", 95));
        bridge.folders[shoot()] = {photo};
        make();
        develop = std::make_unique<DevelopController>(&prefs);
        displays = std::make_unique<PreviewDisplays>(*controller, *develop, &prefs);
        displays->setProgram(QStringLiteral(KIRAVO_APP_PATH));
        async::waitFor(displays->init());
    }
    void TearDown() override {
        displays.reset();
        TetherFixture::TearDown();
    }

    QJsonObject state() const { return readPreviewState(qEnvironmentVariable("KIRAVO_PREVIEW_STATE")); }
    bool waitState(const std::function<bool(const QJsonObject&)>& test) {
        return QTest::qWaitFor([&] { return test(state()); }, kWaitMs);
    }
    bool waitClosed(const QString& key) {
        return QTest::qWaitFor([&] { return !displays->isOpen(key); }, kWaitMs);
    }

    QString photo;
    std::unique_ptr<DevelopController> develop;
    std::unique_ptr<PreviewDisplays> displays;
};

TEST_F(PreviewTwoScreens, TheSecondDisplayShowsTheSelectedPhotoUntilItIsSwitchedOffOrEscIsPressed) {
    ASSERT_EQ(displays->displays().size(), 2u);
    const PreviewDisplay first = displays->displays()[0];
    const PreviewDisplay second = displays->displays()[1];
    EXPECT_TRUE(first.isPrimary);
    EXPECT_FALSE(second.isPrimary);
    EXPECT_EQ(second.label, "Display 2  ·  1920×1080");
    EXPECT_NE(first.key, second.key) << "two X screens with one output name are told apart";
    ASSERT_EQ(controller->selectedPhoto(), photo);

    async::waitFor(displays->setEnabled(second, true));
    const qint64 pid = *displays->processId(second.key);
    ASSERT_TRUE(waitState([&](const QJsonObject& s) {
        return s["pid"].toInteger() == pid && s["content"].toObject()["photo"] == photo && s["onScreen"].toBool() &&
               s["fullScreen"].toBool();
    })) << QJsonDocument(state()).toJson().toStdString();
    const QJsonObject shown = state();
    EXPECT_EQ(shown["screen"], second.key);
    EXPECT_EQ(shown["geometry"].toArray(), (QJsonArray{0, 0, 1920, 1080}));

    // What the X server shows: the photo fitted to the second screen (1620
    // wide, centred), nothing of it on the first.
    QImage onSecond = screenshot(1, QStringLiteral("second-screen-photo"));
    ASSERT_EQ(onSecond.size(), QSize(1920, 1080));
    EXPECT_TRUE(near(onSecond.pixelColor(480, 540), Qt::red)) << onSecond.pixelColor(480, 540).name().toStdString();
    EXPECT_TRUE(near(onSecond.pixelColor(1440, 540), Qt::blue)) << onSecond.pixelColor(1440, 540).name().toStdString();
    EXPECT_TRUE(near(onSecond.pixelColor(60, 540), Qt::black)) << "the bars beside the photo are black";
    // Through the look: in black and white the red half turns grey.
    develop->update(standardLooks()[4].settings);
    ASSERT_TRUE(waitState([](const QJsonObject& s) { return s["onScreen"].toBool() && isGrey(sampleOf(s, At::left)); }));
    onSecond = screenshot(1, QStringLiteral("second-screen-black-and-white"));
    EXPECT_TRUE(isGrey(onSecond.pixelColor(480, 540))) << onSecond.pixelColor(480, 540).name().toStdString();
    EXPECT_FALSE(near(onSecond.pixelColor(480, 540), Qt::black));
    develop->update(DevelopSettings());
    QImage onFirst = screenshot(0, QStringLiteral("first-screen"));
    ASSERT_FALSE(onFirst.isNull());
    EXPECT_FALSE(near(onFirst.pixelColor(320, 360), Qt::red));

    // A rotation reaches the window as a new frame.
    controller->rotate(1);
    ASSERT_TRUE(waitState([](const QJsonObject& s) { return s["content"].toObject()["turns"].toInt() == 1; }));
    ASSERT_TRUE(waitState([](const QJsonObject& s) { return near(sampleOf(s, At::top), Qt::red); }));
    screenshot(1, QStringLiteral("second-screen-turned"));

    // Switched off: the window goes and the screen is empty again.
    async::waitFor(displays->setEnabled(second, false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(pid_t(pid), 0) != 0; }, 2000)) << "the window ends by itself";
    onSecond = screenshot(1, QStringLiteral("second-screen-closed"));
    EXPECT_FALSE(near(onSecond.pixelColor(480, 540), Qt::red));

    // The window shows without taking the keyboard from the window that
    // has it, though the window manager gives a new window the focus:
    // Esc typed then goes to that window. Clicked, the preview has the
    // keyboard, and Esc closes it and unticks it.
    QWidget main;
    main.setWindowTitle(QStringLiteral("Kiravo"));
    main.resize(400, 200);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main, kWaitMs)) << "the window manager activates a new window";
    async::waitFor(displays->setEnabled(second, true));
    const qint64 again = *displays->processId(second.key);
    ASSERT_TRUE(waitState([&](const QJsonObject& s) { return s["pid"].toInteger() == again && s["onScreen"].toBool(); }))
        << QJsonDocument(state()).toJson().toStdString();
    screenshot(1, QStringLiteral("second-screen-opened-again"));
    // Not even offered the keyboard: a window manager looking for a window
    // to give it to passes this one over.
    const QString unclicked = previewProtocols();
    EXPECT_TRUE(unclicked.contains("WM_DELETE_WINDOW")) << unclicked.toStdString();
    EXPECT_FALSE(unclicked.contains("WM_TAKE_FOCUS")) << unclicked.toStdString();
    struct EscCatcher : QObject {
        bool seen = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) seen = true;
            return false;
        }
    } catcher;
    main.installEventFilter(&catcher);
    ASSERT_TRUE(waitXFocus(main)) << "the window that had the keys has them on the X server";
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return catcher.seen; }, kWaitMs)) << "Esc went to the window that had the keys";
    EXPECT_TRUE(main.isActiveWindow());
    EXPECT_TRUE(displays->isOpen(second.key));
    EXPECT_FALSE(state()["active"].toBool()) << QJsonDocument(state()).toJson().toStdString();

    ASSERT_TRUE(xdotool({"mousemove", "--screen", "1", "960", "540", "click", "1"}));
    ASSERT_TRUE(waitState([](const QJsonObject& s) { return s["active"].toBool(); }))
        << "a click gives it the keyboard: " << QJsonDocument(state()).toJson().toStdString();
    EXPECT_TRUE(previewProtocols().contains("WM_TAKE_FOCUS")) << previewProtocols().toStdString();
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(waitClosed(second.key));
    EXPECT_EQ(prefs.stringList("previewDisplays"), QStringList{});

    // On the display of the window that has the keys the preview covers it
    // and leaves it the keys, also when a dialog of it closes and the
    // window manager looks for a window to give them to.
    catcher.seen = false;
    QDialog dialog(&main);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, kWaitMs));
    ASSERT_TRUE(waitXFocus(dialog));
    async::waitFor(displays->setEnabled(first, true));
    const qint64 over = *displays->processId(first.key);
    ASSERT_TRUE(waitState([&](const QJsonObject& s) { return s["pid"].toInteger() == over && s["onScreen"].toBool(); }))
        << QJsonDocument(state()).toJson().toStdString();
    screenshot(0, QStringLiteral("first-screen-covered"));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, kWaitMs)) << "Esc went to the dialog";
    EXPECT_TRUE(QTest::qWaitForWindowActive(&main, kWaitMs)) << "the keys went back to the window beneath";
    ASSERT_TRUE(waitXFocus(main)) << "the keys went back to the window beneath, on the X server too; main "
                                  << main.winId() << ", focus: " << xFocus().toStdString();
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return catcher.seen; }, kWaitMs));
    EXPECT_TRUE(displays->isOpen(first.key));
    EXPECT_FALSE(state()["active"].toBool()) << QJsonDocument(state()).toJson().toStdString();

    // The other screen's window manager moves the keyboard to a window of
    // its own just after the window got it back from a closed dialog (as it
    // does at times on a loaded machine): the keys come back all the same.
    const QString own = windowManagerWindow(1);
    ASSERT_FALSE(own.isEmpty());
    QDialog next(&main);
    // Once the window has the keys again (checked here every 10 ms).
    QTimer steal;
    steal.setInterval(10);
    bool stolen = false;
    QObject::connect(&steal, &QTimer::timeout, [&] {
        if (!main.isActiveWindow() || !x11::hasKeyboard(&main)) return;
        steal.stop();
        stolen = xdotool({"windowfocus", own});
    });
    QObject::connect(&next, &QDialog::finished, &steal, qOverload<>(&QTimer::start));
    next.show();
    ASSERT_TRUE(waitXFocus(next));
    catcher.seen = false;
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !next.isVisible(); }, kWaitMs)) << "Esc went to the dialog";
    ASSERT_TRUE(QTest::qWaitFor([&] { return stolen; }, kWaitMs)) << "the window had the keys again";
    ASSERT_TRUE(waitXFocus(main)) << "main " << main.winId() << ", focus: " << xFocus().toStdString();
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return catcher.seen; }, kWaitMs));
    EXPECT_TRUE(displays->isOpen(first.key));
    async::waitFor(displays->setEnabled(first, false));
    EXPECT_TRUE(waitClosed(first.key));
}

// Starts Xvfb with two screens on a free display number; none when it cannot.
std::unique_ptr<QProcess> startX() {
    for (int n = 150; n < 200; ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) continue;
        auto x = std::make_unique<QProcess>();
        // Without -noreset, an Xvfb of two screens crashes (a double free)
        // when its last client leaves and it resets.
        x->start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), "-screen", "0", "1280x720x24", "-screen", "1",
                                         "1920x1080x24", "-nolisten", "tcp", "-noreset"});
        if (!x->waitForStarted(5000)) return nullptr;
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        // Until it listens or ends (another server took the number): a
        // loaded machine can take seconds to start it.
        QElapsedTimer starting;
        starting.start();
        while (x->state() == QProcess::Running && starting.elapsed() < 4 * kWaitMs) {
            if (QFile::exists(socket)) {
                g_display = QStringLiteral(":%1").arg(n);
                return x;
            }
            x->waitForFinished(50);
        }
        x->kill();
        x->waitForFinished();
    }
    return nullptr;
}

// openbox on each screen of the server (it manages one each), once it has
// named itself on the screen's root window; none when one does not come up.
std::vector<std::unique_ptr<QProcess>> startWindowManagers(const QString& home) {
    std::vector<std::unique_ptr<QProcess>> wms;
    for (int screen = 0; screen < 2; ++screen) {
        const QString display = g_display + "." + QString::number(screen);
        auto wm = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("HOME"), home);
        wm->setProcessEnvironment(env);
        wm->setStandardOutputFile(QProcess::nullDevice());
        wm->setStandardErrorFile(QProcess::nullDevice());
        wm->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!wm->waitForStarted(5000)) return {};
        const bool ready = QTest::qWaitFor(
            [&] {
                QProcess check;
                check.start(QStringLiteral("xprop"), {QStringLiteral("-display"), display, QStringLiteral("-root"),
                                                      QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                return check.waitForFinished(kWaitMs) && check.readAllStandardOutput().contains("window id");
            },
            kWaitMs);
        if (!ready || wm->state() != QProcess::Running) return {};
        wms.push_back(std::move(wm));
    }
    return wms;
}

}  // namespace

int main(int argc, char** argv) {
    const bool ci = qEnvironmentVariable("CI") == QLatin1String("true");
    for (const char* tool : {"Xvfb", "xdotool", "import", "openbox", "xprop"}) {
        if (!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) continue;
        std::cerr << (ci ? "FAILED" : "SKIPPED") << ": " << tool << " is not installed\n";
        return ci ? 1 : kSkip;
    }
    std::unique_ptr<QProcess> x = startX();
    if (!x) {
        std::cerr << (ci ? "FAILED" : "SKIPPED") << ": cannot start Xvfb with two screens\n";
        return ci ? 1 : kSkip;
    }
    QTemporaryDir wmHome;
    std::vector<std::unique_ptr<QProcess>> wms = startWindowManagers(wmHome.path());
    if (wms.empty()) {
        std::cerr << (ci ? "FAILED" : "SKIPPED") << ": cannot start openbox on both screens\n";
        return ci ? 1 : kSkip;
    }
    QTemporaryDir child;
    const auto env = previewChildEnvironment(child.path(), QStringLiteral(KIRAVO_REAL_BRIDGE_DIR));
    for (const QString& key : env.keys()) qputenv(key.toLocal8Bit(), env.value(key).toLocal8Bit());
    qputenv("DISPLAY", g_display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    int code;
    {
        QApplication app(argc, argv);
        // As in the app: a closed dialog gives the keys back to its window.
        returnFocusFromDialogs(app);
        ::testing::InitGoogleTest(&argc, argv);
        code = RUN_ALL_TESTS();
    }
    for (auto& wm : wms) {
        wm->terminate();
        wm->waitForFinished(5000);
    }
    x->terminate();
    x->waitForFinished(5000);
    return code;
}
