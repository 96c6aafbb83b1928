/*
 * Checks how version texts are parsed and ordered, and when a published version is offered as an
 * update. The update tests point a config at a local server, run the check to its end on the event
 * loop, and look at the optional version it returns. Refusals, timeouts, oversized answers and
 * malformed bodies all come back as an empty result, so the tests that care about the reason also
 * capture the message log or count requests. Ignored versions live in the preference store, and
 * each check that must start clean gets a new one.
 */
#include "state/update_check.h"

#include "../support/bounded_wait.h"
#include "../support/fake_vindora_service.h"
#include "base/async.h"
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTcpServer>
#include <QTranslator>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(AppVersion, ParsesTheWholeTextOnly) {
    struct Case {
        const char* text;
        const char* parsed;  // nullptr: does not parse
    };
    // Accepted texts come back in one full form: space at either end is dropped and a missing
    // build becomes 0, so "1.2.3" prints as "1.2.3+0". Three numbers are required, a plus sign
    // must be followed by a build, and a number too large to hold is rejected instead of wrapping
    // round.
    const Case cases[] = {
        {"1.2.3", "1.2.3+0"},         {"1.2.3+8\n", "1.2.3+8"},      {"  10.0.1+12  ", "10.0.1+12"},
        {"1.2", nullptr},             {"v1.2.3", nullptr},           {"1.2.3+", nullptr},
        {"1.2.3-beta", nullptr},      {"1.2.3.4", nullptr},          {"", nullptr},
        {"99999999999999999999999.0.0", nullptr},                   {"<html>1.2.3</html>", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = AppVersion::tryParse(QString::fromUtf8(c.text));
        if (c.parsed) {
            ASSERT_TRUE(v.has_value());
            EXPECT_EQ(v->toString(), c.parsed);
        } else {
            EXPECT_FALSE(v.has_value());
        }
    }
    EXPECT_GT(AppVersion::tryParse("1.2.3+8")->compareTo(*AppVersion::tryParse("1.2.3+7")), 0);
    // Parts are compared as numbers from the left, and the build counts only when the first three
    // are equal. Here 10 beats 9 in the second place, so build 99 does not matter; a comparison as
    // text would put 1.10 before 1.9.
    EXPECT_GT(AppVersion::tryParse("1.10.0")->compareTo(*AppVersion::tryParse("1.9.9+99")), 0);
    EXPECT_EQ(AppVersion::tryParse("1.2.3")->compareTo(*AppVersion::tryParse("1.2.3+0")), 0);
}

// A one-shot HTTP server on loopback that answers every request with a fixed
// reply, or never answers when the reply is empty.
class LoopbackServer {
public:
    explicit LoopbackServer(QByteArray reply) : reply_(std::move(reply)) {
        // Port 0 lets the system pick a free port, so several servers can live at once; url() then
        // reads the port back.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                // The socket is also the context object, so the handler goes away together with
                // the socket.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Counted before the reply is looked at, so a silent server also shows that it
                    // was reached.
                    ++requests_;
                    socket->readAll();
                    // The connection stays open without a byte sent, which leaves the client's own
                    // time limit to end the wait.
                    if (reply_.isEmpty()) return;
                    socket->write(reply_);
                    // Qt sends what is still waiting to be written before it closes, so the reply
                    // is not cut off.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url(const char* path = "/kiravo/version.txt") const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    int requests() const { return requests_; }

private:
    QTcpServer server_;
    QByteArray reply_;
    int requests_ = 0;
};

// The length is taken from the byte array, not from a C string, so a body with zero bytes in it is
// announced and sent in full.
QByteArray ok(const QByteArray& body, const QByteArray& type = "text/plain; charset=utf-8") {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Sets the running app to 1.2.3 build 7, the version against which the replies below count as
// newer, same or older.
UpdateCheckConfig config(const QUrl& url, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    UpdateCheckConfig c;
    c.versionFile = url;
    c.ownVersion = "1.2.3";
    c.ownBuild = "7";
    c.timeout = timeout;
    return c;
}

TEST(UpdateCheck, OffersOnlyANewerVersionThatIsNotIgnored) {
    struct Case {
        const char* name;
        QByteArray reply;
        const char* expected;  // nullptr: no update
    };
    // Against 1.2.3+7, build 8 is newer, while 1.2.2+99 is older because the third number decides
    // first. The 404 reply carries 9.9.9, which would be offered if the status were ignored. The
    // UTF-16 body needs its explicit length of 12, as its zero bytes would end a C string. Its
    // literal is split because a digit straight after \xFE or \0 would be read as part of that
    // escape.
    const Case cases[] = {
        {"newer build", ok("1.2.3+8\n"), "1.2.3+8"},
        {"newer minor", ok("1.3.0"), "1.3.0+0"},
        {"same", ok("1.2.3+7"), nullptr},
        {"older", ok("1.2.2+99"), nullptr},
        {"no build is build 0", ok("1.2.3"), nullptr},
        {"malformed body", ok("<html>1.9.0</html>"), nullptr},
        {"utf-16 body", ok(QByteArray("\xFF\xFE" "2\0.\0" "0\0.\0" "0\0", 12), "text/plain; charset=utf-16"),
         "2.0.0+0"},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\nConnection: close\r\n\r\n9.9.9", nullptr},
        {"redirect is not followed",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/kiravo/version.txt\r\nContent-Length: 0\r\n"
         "Connection: close\r\n\r\n",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and a new store for each row, so no ignored version or request carries
        // over.
        LoopbackServer server(c.reply);
        MemoryPreferenceStore prefs;
        auto result = async::waitFor(checkForUpdate(prefs, config(server.url())));
        if (c.expected) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->toString(), c.expected);
        } else {
            EXPECT_FALSE(result.has_value());
        }
    }
}

TEST(UpdateCheck, IgnoredVersionIsNotOfferedAgainButALaterBuildIs) {
    MemoryPreferenceStore prefs;
    // The version is stored in its full form, so the reply "1.3.0" matches the ignored 1.3.0+0,
    // while 1.3.0+1 is a different and later version.
    async::waitFor(ignoreUpdate(prefs, *AppVersion::tryParse("1.3.0")));
    EXPECT_EQ(prefs.string("update.ignored"), "1.3.0+0");
    LoopbackServer same(ok("1.3.0"));
    EXPECT_FALSE(async::waitFor(checkForUpdate(prefs, config(same.url()))).has_value());
    LoopbackServer later(ok("1.3.0+1"));
    EXPECT_TRUE(async::waitFor(checkForUpdate(prefs, config(later.url()))).has_value());
}

TEST(UpdateCheck, GivesUpWhenTheServerNeverAnswers) {
    LoopbackServer silent("");
    MemoryPreferenceStore prefs;
    // The limit is 10 s in the app; a short one keeps the test fast.
    EXPECT_EQ(UpdateCheckConfig::fromBuild().timeout, std::chrono::seconds(10));
    auto result = async::waitFor(checkForUpdate(prefs, config(silent.url(), std::chrono::milliseconds(300))));
    EXPECT_FALSE(result.has_value());
    // One request shows that the check did reach the server before giving up, and that it did not
    // try again.
    EXPECT_EQ(silent.requests(), 1);
}

// A site that answers with 64 MB: the check gives up the moment the answer
// passes its cap, long before the time limit, and closes the connection.
TEST(UpdateCheck, AnAnswerOverTheCapIsNotReadOn) {
    // Static because a Qt message handler is a plain function pointer: the lambda cannot capture,
    // so it can reach only static data. Cleared at the start in case the test is run more than
    // once in a process.
    static QStringList lines;
    lines.clear();
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { lines.append(text); });
    // With a declared length the size is known from the header; without one it can only be noticed
    // from the bytes that arrive. Both ways must end in the same refusal.
    for (bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "with length" : "without length");
        kiravo::testing::FakeVindoraService site;
        const qint64 sent = qint64(64) << 20;
        site.on("GET", "", kiravo::testing::FakeAnswer::flood(200, "9.9.9", sent, declared));
        MemoryPreferenceStore prefs;
        // Five minutes is far beyond the 20 s allowed for the run below, so the time limit cannot
        // be what ends the check.
        auto c = config(QUrl(site.baseUrl() + "/kiravo/version.txt"), std::chrono::minutes(5));
        EXPECT_EQ(c.answerCap, 64 * 1024);
        auto result = kiravo::testing::runWithin(checkForUpdate(prefs, c), std::chrono::seconds(20));
        ASSERT_TRUE(result.succeeded());
        EXPECT_FALSE(result.value->has_value());
        // The server learns of the closed connection through the event loop, so the loop has to be
        // run until it does.
        EXPECT_TRUE(kiravo::testing::spinUntil([&] { return site.cutShort() == 1; }, std::chrono::seconds(5)));
        // More than the cap may leave the server, since the socket buffers on both sides fill
        // ahead of the reader. Half of the 64 MB leaves ample room for that and still proves the
        // download was stopped.
        EXPECT_LT(site.streamedBytes(), sent / 2);
    }
    qInstallMessageHandler(previous);
    // The cap of 64 * 1024 is 65536 bytes, and each of the two passes must have logged the line
    // once.
    EXPECT_EQ(lines.filter("Update check failed: the answer was larger than 65536 bytes").size(), 2) << lines.join('\n').toStdString();
}

// The check's line on standard error is English also in a Dutch run,
// where the toolkit's own network texts are Dutch.
TEST(UpdateCheck, ItsLineOnStandardErrorIsEnglishInADutchRun) {
    QTranslator dutch;
    if (!dutch.load(QLocale("nl"), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        GTEST_SKIP() << "the toolkit's Dutch texts are not installed";
    QCoreApplication::installTranslator(&dutch);
    static QStringList lines;
    lines.clear();
    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { lines.append(text); });
    // Listening and then closing yields a port that was free a moment ago and has no listener, so
    // connecting to it is refused at once.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    MemoryPreferenceStore prefs;
    EXPECT_FALSE(async::waitFor(checkForUpdate(prefs, config(QUrl(QStringLiteral("http://127.0.0.1:%1/v.txt").arg(port)))))
                     .has_value());
    LoopbackServer silent("");
    EXPECT_FALSE(async::waitFor(checkForUpdate(prefs, config(silent.url(), std::chrono::milliseconds(300)))).has_value());
    // The handler and the translator are both global to the process, so they are put back before
    // the lines are compared and later tests see neither.
    qInstallMessageHandler(previous);
    QCoreApplication::removeTranslator(&dutch);
    // The whole list is compared, so an additional message during the two checks would also fail.
    // The limit of 300 ms is written as 0.3 s.
    EXPECT_EQ(lines, (QStringList{"Update check failed: 127.0.0.1 refused the connection",
                                  "Update check failed: no answer from 127.0.0.1 within 0.3 s"}));
}

TEST(UpdateCheck, AnUnparsableOwnVersionMakesNoRequest) {
    LoopbackServer server(ok("9.9.9"));
    MemoryPreferenceStore prefs;
    auto c = config(server.url());
    // This text does not parse as a version, so there is nothing to compare with. The server would
    // offer 9.9.9, and the count of zero shows the check ended before it used the network.
    c.ownVersion = "dev";
    EXPECT_FALSE(async::waitFor(checkForUpdate(prefs, c)).has_value());
    EXPECT_EQ(server.requests(), 0);
}

}  // namespace
