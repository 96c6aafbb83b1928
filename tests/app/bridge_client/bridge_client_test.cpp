#include "../support/stand_in_bridge.h"

#include "bridge_client/bridge_client.h"

#include "kiravo_bridge.h"

#include "base/async.h"
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using kiravo::testing::StandInBridge;

// Payload builders in the wire encoding.
struct Bytes {
    QByteArray b;
    Bytes& action(uint8_t a) { b.append(char(a)); return *this; }
    Bytes& boolean(bool v) { b.append(char(v ? 1 : 0)); return *this; }
    // Lowest byte first: 300 becomes 2C 01 00 00. The cast to unsigned keeps the bit pattern of a
    // negative number, so -1 becomes four FF bytes.
    Bytes& i32(int32_t v) { for (int i = 0; i < 4; ++i) b.append(char(uint32_t(v) >> (8 * i))); return *this; }
    Bytes& i64(int64_t v) { for (int i = 0; i < 8; ++i) b.append(char(uint64_t(v) >> (8 * i))); return *this; }
    // The prefix counts bytes, not characters, and no terminator follows: "/a.jpg" takes 4 + 6 =
    // 10 bytes.
    Bytes& str(const QByteArray& s) { i32(int32_t(s.size())); b.append(s); return *this; }
    // Points into b, so it holds only until the next append or the end of this object; the tests
    // keep each payload in a named variable for that reason.
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(b.constData()); }
    int64_t size() const { return b.size(); }
};

// A CameraEvent of the given kind with every optional field absent.
Bytes plainEvent(int32_t kind) {
    // The leading action 0 makes this a complete stream message. A test that decodes the event
    // alone has to skip that first byte.
    Bytes e;
    e.action(0).i32(kind).boolean(false).boolean(false).i32(0).boolean(false).boolean(false).boolean(false).boolean(false);
    return e;
}

TEST(LibraryChoice, TheVariableWinsAndFallsBackToTheBareName) {
    QTemporaryDir empty;
    QTemporaryDir withLib;
    // An empty file is enough, because the choice depends on the file being there, not on what is
    // in it.
    QFile lib(withLib.filePath("libkiravo_bridge.so"));
    ASSERT_TRUE(lib.open(QIODevice::WriteOnly));
    lib.close();

    qputenv("KIRAVO_BRIDGE_LIB_DIR", withLib.path().toUtf8());
    EXPECT_EQ(bridge::chooseLibrary().path, withLib.filePath("libkiravo_bridge.so"));
    EXPECT_TRUE(bridge::chooseLibrary().fallback.isEmpty()) << "the chosen folder's library only";

    // A folder without the library falls back to the bare name, never to the
    // development build folder.
    qputenv("KIRAVO_BRIDGE_LIB_DIR", empty.path().toUtf8());
    auto choice = bridge::chooseLibrary();
    EXPECT_EQ(choice.path, "libkiravo_bridge.so");
    EXPECT_TRUE(choice.description.contains("(after trying " + empty.filePath("libkiravo_bridge.so") +
                                            " but it does not exist)"));
    // With no argument the running program is the starting point: for a program in /x/build/bin,
    // section drops the last part and leaves /x/build, so the fallback lies in /x/build/lib.
    EXPECT_EQ(choice.fallback, QFileInfo(QFileInfo("/proc/self/exe").canonicalFilePath()).absolutePath()
                                   .section('/', 0, -2) + "/lib/libkiravo_bridge.so");

    // The variable outlives this test while both folders are removed at its end, so a later choice
    // would otherwise look in a folder that is gone.
    qunsetenv("KIRAVO_BRIDGE_LIB_DIR");
}

// Without KIRAVO_BRIDGE_LIB_DIR: a working folder that holds build/lib (a
// library planted there would run its constructors once opened) and a
// program that runs from here or there.
struct WorkingFolderCase {
    const char* name;
    const char* program;  // relative to the test's folder
    const char* workingFolder;
    const char* beside;  // the lib folder the program's own folder leads to
};

void PrintTo(const WorkingFolderCase& c, std::ostream* os) { *os << c.name; }

// Builds a small tree of empty files and links, then lets each case choose a working folder inside
// it. The variable is unset first, since it would otherwise decide the choice.
class LibraryChoiceWithoutTheVariable : public ::testing::TestWithParam<WorkingFolderCase> {
protected:
    void SetUp() override {
        qunsetenv("KIRAVO_BRIDGE_LIB_DIR");
        // The working folder is shared by the whole process. TearDown puts it back before root_ is
        // destroyed, so no later test runs from a deleted folder.
        previous_ = QDir::currentPath();
        for (const char* file : {"tree/build/lib/libkiravo_bridge.so", "tree/build/bin/kiravo_app",
                                 "installed/bin/kiravo_app", "installed/lib/libkiravo_bridge.so",
                                 "planted/build/lib/libkiravo_bridge.so"}) {
            // Opening a file for writing does not create its parent folders, so they are made
            // first.
            QDir().mkpath(QFileInfo(root_.filePath(file)).path());
            QFile f(root_.filePath(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(QFile::link(root_.filePath("tree"), root_.filePath("link-to-tree")));
        // A working folder whose build/bin is the installed program's folder.
        ASSERT_TRUE(QFile::link(root_.filePath("installed/bin"), root_.filePath("planted/build/bin")));
        QDir().mkpath(root_.filePath("links"));
        // Only the program is linked here, and links has no lib folder beside it. The right folder
        // is found only by resolving links/kiravo_app to installed/bin/kiravo_app and going from
        // there to installed/lib.
        ASSERT_TRUE(QFile::link(root_.filePath("installed/bin/kiravo_app"), root_.filePath("links/kiravo_app")));
    }
    void TearDown() override { QDir::setCurrent(previous_); }

    QTemporaryDir root_;
    QString previous_;
};

TEST_P(LibraryChoiceWithoutTheVariable, OpensByNameThenBesideTheRealProgramNeverTheWorkingFolder) {
    const WorkingFolderCase& c = GetParam();
    ASSERT_TRUE(QDir::setCurrent(root_.filePath(c.workingFolder)));
    const bridge::LibraryChoice choice = bridge::chooseLibrary(root_.filePath(c.program));
    // By name: the run path, the lib folder beside the program, decides.
    EXPECT_EQ(choice.path, "libkiravo_bridge.so");
    // Where that fails (the sanitizers lose the run path), the same folder
    // by its full path, through the program's links.
    EXPECT_EQ(choice.fallback, QFileInfo(root_.filePath(c.beside)).canonicalFilePath() + "/libkiravo_bridge.so");
    // Asserted rather than expected, because front() on an empty list is undefined.
    ASSERT_EQ(choice.tried.size(), 1);
    EXPECT_TRUE(choice.tried.front().startsWith("libkiravo_bridge.so by name")) << choice.tried.front().toStdString();
    EXPECT_FALSE(choice.fallback.contains(root_.filePath("planted"))) << choice.fallback.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LibraryChoiceWithoutTheVariable,
    ::testing::Values(
        WorkingFolderCase{"ProgramOfTheBuildTree", "tree/build/bin/kiravo_app", "tree", "tree/build/lib"},
        WorkingFolderCase{"BuildTreeThroughALink", "tree/build/bin/kiravo_app", "link-to-tree", "tree/build/lib"},
        WorkingFolderCase{"InstalledProgramInAFolderWithAPlantedLibrary", "installed/bin/kiravo_app", "tree",
                          "installed/lib"},
        WorkingFolderCase{"BuildTreeProgramStartedFromAnotherFolder", "tree/build/bin/kiravo_app", "installed",
                          "tree/build/lib"},
        WorkingFolderCase{"WorkingFoldersBuildBinLinksToTheProgramsFolder", "installed/bin/kiravo_app", "planted",
                          "installed/lib"},
        WorkingFolderCase{"ProgramStartedThroughALinkElsewhere", "links/kiravo_app", "planted", "installed/lib"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first byte selects the outcome: 0 decodes the call's result, 1 its error, 3 throws
// BridgePanic, and an unknown number is reported by its value.
TEST(DecodeReply, ActionsGiveResultErrorOrPanic) {
    using Call = wire::list_photos_call;
    Bytes ok;
    ok.action(0).i32(2).str("/a.jpg").str("/b.cr3");
    auto list = bridge::decodeReply<Call>(ok.data(), ok.size());
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<QString>{"/a.jpg", "/b.cr3"}));

    Bytes error;
    error.action(1).str("no camera connected");
    try {
        bridge::decodeReply<Call>(error.data(), error.size());
        FAIL() << "no error";
    } catch (const BridgeError& e) {
        EXPECT_EQ(e.toString(), "BridgeError(no camera connected)");
    }
    Bytes panic;
    panic.action(3).str("index out of range");
    EXPECT_THROW(bridge::decodeReply<Call>(panic.data(), panic.size()), BridgePanic);
    Bytes unknown;
    unknown.action(7);
    try {
        bridge::decodeReply<Call>(unknown.data(), unknown.size());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported message (action=7)");
    }
    // A call without an error decoder cannot take an error reply.
    EXPECT_THROW(bridge::decodeReply<wire::list_cameras_call>(error.data(), error.size()), std::runtime_error);
}

TEST(DecodeReply, MalformedPayloadsAreDecodingFailures) {
    using Call = wire::list_photos_call;
    // The count promises three strings and one follows, so decoding must fail at the end of the
    // bytes instead of returning a shorter list.
    Bytes shortList;
    shortList.action(0).i32(3).str("/a.jpg");
    EXPECT_THROW(bridge::decodeReply<Call>(shortList.data(), shortList.size()), wire::DecodeError);
    // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte (those run from 80 to
    // BF).
    Bytes badUtf8;
    badUtf8.action(0).i32(1).str("\xC3\x28");
    EXPECT_THROW(bridge::decodeReply<Call>(badUtf8.data(), badUtf8.size()), wire::DecodeError);
    Bytes negative;
    negative.action(0).i32(-1);
    EXPECT_THROW(bridge::decodeReply<Call>(negative.data(), negative.size()), wire::DecodeError);
    // No event kind has the number 9. The reader starts one byte in, since wire::decode expects
    // the event without its action byte.
    Bytes badKind = plainEvent(9);
    wire::Reader r(badKind.data() + 1, badKind.size() - 1);
    wire::CameraEvent event;
    EXPECT_THROW(wire::decode(r, event), wire::DecodeError);
}

TEST(CameraEventStream, KeepsItemsUntilListenedToAndEndsOnce) {
    CameraEventStream stream;
    Bytes connected = plainEvent(0);
    Bytes saved = plainEvent(4);
    stream.handle(connected.data(), connected.size());
    stream.handle(saved.data(), saved.size());
    // The end message is the action byte alone.
    Bytes end;
    end.action(2);
    stream.handle(end.data(), end.size());
    stream.handle(connected.data(), connected.size());  // after the end: dropped

    std::vector<wire::CameraEventKind> kinds;
    int done = 0;
    // Nothing runs the event loop between this call and the checks, so the kept events and the end
    // must be delivered before listen returns.
    stream.listen([&](const wire::CameraEvent& e) { kinds.push_back(e.kind); }, [](const QString&) { FAIL(); },
                  [&] { ++done; });
    EXPECT_EQ(kinds, (std::vector{wire::CameraEventKind::connected, wire::CameraEventKind::saved}));
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(stream.finished());
}

TEST(CameraEventStream, ErrorsEndTheStreamWithTheirTextForm) {
    CameraEventStream stream;
    QString error;
    // Here the listener is there first, so the error must reach it from within handle. The
    // callback for the end is left out, which listen allows.
    stream.listen([](const wire::CameraEvent&) {}, [&](const QString& e) { error = e; });
    Bytes failure;
    failure.action(1).str("USB error: pipe");
    stream.handle(failure.data(), failure.size());
    EXPECT_EQ(error, "BridgeError(USB error: pipe)");
}

TEST(CameraEvent, ListsAndFramesCompareByIdentity) {
    // These are the bytes plainEvent(1) gives. Decoding them twice shows that equal content does
    // not make two events equal, while a copy, which shares the list, does compare equal.
    Bytes withList;
    withList.action(0).i32(1).boolean(false).boolean(false).i32(0).boolean(false).boolean(false).boolean(false)
        .boolean(false);
    wire::CameraEvent a, b;
    wire::Reader ra(withList.data() + 1, withList.size() - 1), rb(withList.data() + 1, withList.size() - 1);
    wire::decode(ra, a);
    wire::decode(rb, b);
    EXPECT_FALSE(a == b);  // two decoded property lists are distinct lists
    wire::CameraEvent c = a;
    EXPECT_TRUE(a == c);
}

TEST(ArgumentBuffer, GrowsByDoublingOrToTheNeededLength) {
    static std::vector<int32_t> grows;
    // The vector is static so that grow can use it without a capture; it therefore keeps its
    // values when the test is repeated in one process.
    grows.clear();
    auto grow = [](uint8_t* buffer, int32_t, int32_t n) -> uint8_t* {
        grows.push_back(n);
        return static_cast<uint8_t*>(std::realloc(buffer, size_t(n)));
    };
    // Comes from malloc because grow passes it to realloc.
    auto* buffer = static_cast<uint8_t*>(std::malloc(8));
    wire::Writer w(buffer, 8, grow);
    wire::encode(w, int32_t(1));                   // 4 bytes, fits
    wire::encode(w, int32_t(2));                   // reaches 8: doubles to 16
    // Four bytes of length and 40 of text after the first 8 make 52. Doubling 16 gives only 32, so
    // the needed length wins.
    wire::encode(w, QString(QByteArray(40, 'x')));  // needs 52: grows to 52
    EXPECT_EQ(grows, (std::vector<int32_t>{16, 52}));
    EXPECT_EQ(w.length(), 52);
    // Growing may have moved the block, so the writer's pointer is freed, not the one from malloc.
    std::free(w.buffer());
}

// Through the fake library: every call gets its own port and replies are
// matched by port, whatever their order.
TEST(BridgeClient, AgainstAFakeLibrary) {
    const StandInBridge fake;
    ASSERT_TRUE(fake.loaded()) << fake.error().toStdString();
    // Must come before init, which refuses a library whose identity differs.
    fake.setHash(bridge::interfaceIdentity());

    auto init = bridge::init();
    // Waits by running the event loop. The call goes out before anyone waits on init, which lets
    // the test answer it first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.count() == 1; }, 2000));
    ASSERT_EQ(fake.count(), 1);
    EXPECT_EQ(fake.callId(0), 5);  // init_app
    Bytes done;
    done.action(0);
    fake.post(fake.callPort(0), done.b);
    async::waitFor(std::move(init));
    EXPECT_TRUE(bridge::initialised());
    EXPECT_THROW(async::waitFor(bridge::init()), BridgeStateError);

    auto photos = bridge::listPhotos("/shoot");
    auto cameras = bridge::listCameras(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.count() == 3; }, 2000));
    // Call 0 was init_app, so 1 is the photo list and 2 the camera list, in the order they were
    // made.
    ASSERT_EQ(fake.callId(1), 8);
    ASSERT_EQ(fake.callId(2), 7);
    Bytes cameraList;
    cameraList.action(0).i32(1).str("sim:canon").str("Simulated Canon EOS").str("Canon").boolean(true);
    // The later call is answered first. Matching by order would hand this camera list to the photo
    // decoder.
    fake.post(fake.callPort(2), cameraList.b);
    Bytes photoList;
    photoList.action(0).i32(1).str("/shoot/IMG_0001.JPG");
    fake.post(fake.callPort(1), photoList.b);
    auto devices = async::waitFor(std::move(cameras));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Simulated Canon EOS");
    EXPECT_TRUE(devices[0].simulated);
    EXPECT_EQ(async::waitFor(std::move(photos)), std::vector<QString>{"/shoot/IMG_0001.JPG"});

    // A reply to a port nobody listens to any more is refused, and released
    // by its sender.
    int before = fake.released();
    EXPECT_FALSE(fake.post(fake.callPort(1), done.b));
    EXPECT_EQ(fake.released(), before + 1);
}

TEST(BridgeClient, RefusesALibraryWithAnotherIdentity) {
    const StandInBridge fake;
    ASSERT_TRUE(fake.loaded()) << fake.error().toStdString();
    // Flipping one bit gives a value that is sure to differ from the client's own.
    fake.setHash(bridge::interfaceIdentity() ^ 1);
    try {
        async::waitFor(bridge::init());
        FAIL() << "accepted";
    } catch (const BridgeStateError& e) {
        EXPECT_NE(std::string(e.what()).find("out of sync"), std::string::npos);
    }
    EXPECT_FALSE(bridge::initialised());
    // Nothing was called: init_app was never dispatched.
    EXPECT_EQ(fake.count(), 0);
}

TEST(BridgeClient, AMissingEntryPointGivesTheExtendedLookupError) {
    const StandInBridge fake(KIRAVO_INCOMPLETE_BRIDGE_DIR);
    ASSERT_TRUE(fake.loaded()) << fake.error().toStdString();
    // With a matching identity, the missing symbol is the only reason left for init to fail.
    fake.setHash(bridge::interfaceIdentity());
    try {
        async::waitFor(bridge::init());
        FAIL() << "accepted";
    } catch (const BridgeStateError& e) {
        std::string text = e.what();
        EXPECT_NE(text.find("Failed to lookup symbol 'bridge_init_host_api'"), std::string::npos) << text;
        EXPECT_NE(text.find("was not loaded correctly"), std::string::npos) << text;
        // The macro is a string literal, so the compiler joins it to the text before it.
        EXPECT_NE(text.find("opened from " KIRAVO_INCOMPLETE_BRIDGE_DIR), std::string::npos) << text;
    }
    EXPECT_FALSE(bridge::initialised());
}

// Needs the bridge uninitialised again after the test that completed init. The call must then
// throw, not wait for a reply.
TEST(BridgeClient, CallsBeforeInitFail) {
    EXPECT_THROW(async::waitFor(bridge::capture()), BridgeStateError);
}

}  // namespace
