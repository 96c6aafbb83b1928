// The Vindora client when the connection is the trouble: stalls and slow
// answers, dropped and refused connections, redirects, untrusted
// certificates, addresses that are not https; and a large upload's memory.
#include "vindora_api_fixture.h"

#include <QElapsedTimer>
#include <QTcpServer>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;

// ---- Failures of the connection ----

TEST_F(VindoraApiTest, StalledServiceEndsAsANetworkFailureAfterTheInactivityTime) {
    VindoraApi quick(service.baseUrl(), VindoraApi::Options{300ms});
    service.on("GET", kGalleries, FakeAnswer::stalled());
    auto e = runWithin(quick.galleries(), 10s).failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->code()), "network");
    EXPECT_EQ(e->status(), std::nullopt);
    // Whether the peer is silent or sends its status line a byte at a time
    // cannot be told apart: only that the request reached it and no answer
    // came in time.
    EXPECT_EQ(str(e->message()), "Vindora answered too slowly: no complete answer within 1 s");
}

// A connection on which the request never goes out (a TLS handshake the
// peer never answers) has not reached the service.
TEST_F(VindoraApiTest, AHandshakeThatNeverEndsCannotReachTheService) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    VindoraApi quick(QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()), VindoraApi::Options{300ms});
    auto e = runWithin(quick.galleries(), 10s).failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->code()), "network");
    EXPECT_EQ(str(e->message()), "Cannot reach Vindora: no complete answer within 1 s");
}

// A slow answer ends by one of two limits, and its text tells which and
// says only what is known: the inactivity time (here 1 s) after which
// nothing of the answer's body moved, or no complete answer, within the
// inactivity time before the headers are in, or within the answer's limit
// (here 3 s). A peer sending a byte now and then is never said to have sent
// nothing, nor to be out of reach: it answered too slowly. One byte every
// 50 ms stands for one a second against limits of a minute.
struct SlowAnswerCase {
    const char* name;
    std::chrono::milliseconds inactivity;
    std::chrono::milliseconds answerLimit;
    FakeAnswer answer;
    const char* message;
    bool dutch = false;
};
void PrintTo(const SlowAnswerCase& c, std::ostream* os) { *os << c.name; }

class VindoraSlowAnswer : public VindoraApiTest, public ::testing::WithParamInterface<SlowAnswerCase> {};

TEST_P(VindoraSlowAnswer, NamesTheLimitThatEndedIt) {
    const SlowAnswerCase& c = GetParam();
    if (c.dutch) setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    VindoraApi limited(service.baseUrl(), VindoraApi::Options{c.inactivity, qint64(4) << 20, c.answerLimit});
    service.on("GET", kGalleries, c.answer);
    auto e = runWithin(limited.galleries(), 20s).failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->code()), "network");
    EXPECT_EQ(str(e->message()), c.message);
}

const QByteArray kSlowList = R"({"galleries": [{"id": "g1", "name": "Slowly arriving"}]})";

INSTANTIATE_TEST_SUITE_P(
    Limits, VindoraSlowAnswer,
    ::testing::Values(
        // As the defaults stand, both limits alike: the head's bytes keep
        // nothing visible moving, and the answer never completes.
        SlowAnswerCase{"whole_answer_trickled_equal_limits", 900ms, 900ms,
                       FakeAnswer::trickled(200, kSlowList, 50ms, true),
                       "Vindora answered too slowly: no complete answer within 1 s"},
        SlowAnswerCase{"head_trickled_within_the_inactivity_time", 900ms, 3s,
                       FakeAnswer::trickled(200, kSlowList, 50ms, true),
                       "Vindora answered too slowly: no complete answer within 1 s"},
        SlowAnswerCase{"body_trickled_until_the_answer_limit", 900ms, 2500ms,
                       FakeAnswer::trickled(200, kSlowList, 50ms),
                       "Vindora answered too slowly: no complete answer within 3 s"},
        SlowAnswerCase{"body_stopped_after_the_headers", 900ms, 3s, FakeAnswer::trickled(200, kSlowList, 10s),
                       "Cannot reach Vindora: no data moved for 1 s"},
        SlowAnswerCase{"whole_answer_trickled_in_dutch", 900ms, 900ms,
                       FakeAnswer::trickled(200, kSlowList, 50ms, true),
                       "Vindora antwoordde te traag: geen volledig antwoord binnen 1 s", true},
        SlowAnswerCase{"body_trickled_in_dutch", 900ms, 2500ms, FakeAnswer::trickled(200, kSlowList, 50ms),
                       "Vindora antwoordde te traag: geen volledig antwoord binnen 3 s", true},
        SlowAnswerCase{"body_stopped_in_dutch", 900ms, 3s, FakeAnswer::trickled(200, kSlowList, 10s),
                       "Kan Vindora niet bereiken: 1 s lang ging er niets over de lijn", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VindoraApiTest, AnswerWithinTheInactivityTimeIsNotCut) {
    VindoraApi patient(service.baseUrl(), VindoraApi::Options{5s});
    FakeAnswer late = FakeAnswer::json(200, R"({"galleries": []})").delayed(200ms);
    service.on("GET", kGalleries, late);
    EXPECT_TRUE(runWithin(patient.galleries()).succeeded());
}

TEST_F(VindoraApiTest, AnswerThatKeepsArrivingOutlastsTheInactivityTime) {
    // 4 bytes every 50 ms: about 0.8 s for the answer, twice the
    // inactivity time, never quiet for long.
    VindoraApi api2(service.baseUrl(), VindoraApi::Options{400ms});
    FakeAnswer trickle = FakeAnswer::json(200, R"({"galleries": [{"id": "g1", "name": "Slowly arriving"}]})");
    trickle.sendPause = 50ms;
    trickle.sendSlice = 4;
    service.on("GET", kGalleries, trickle);
    auto list = runWithin(api2.galleries());
    ASSERT_TRUE(list.succeeded());
    EXPECT_EQ(list.value->at(0).name, "Slowly arriving");
}

// One byte a second keeps the inactivity timer quiet for ever; the answer's
// own time limit ends the call, for a call without a photo from its start,
// for an upload once the photo has gone.
TEST_F(VindoraApiTest, AnswerAtOneByteASecondFailsAsANetworkFailureAfterTheAnswerLimit) {
    VindoraApi limited(service.baseUrl(), VindoraApi::Options{10s, qint64(4) << 20, 500ms});
    const FakeAnswer crawl = FakeAnswer::trickled(200, R"({"galleries": [], "files": []})", 1s);
    service.on("GET", kGalleries, crawl);
    service.on("POST", "/v1/galleries/g1/photos", crawl);
    const QString photo = writeFile("IMG_2.JPG", QByteArray(1 << 20, 'j'));
    for (bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "gallery list");
        QElapsedTimer clock;
        clock.start();
        auto e = upload ? runWithin(limited.upload("g1", photo, {}), 15s).failure<VindoraException>()
                        : runWithin(limited.galleries(), 15s).failure<VindoraException>();
        ASSERT_TRUE(e);
        EXPECT_EQ(str(e->code()), "network");
        EXPECT_EQ(str(e->message()), "Vindora answered too slowly: no complete answer within 1 s");
        EXPECT_GE(clock.elapsed(), 450);  // coarse timers may fire up to 5 % early
    }
    // The photo had all gone before the answer began.
    EXPECT_EQ(service.requestsTo("POST", "/v1/galleries/g1/photos").at(0).bodyLength,
              service.requestsTo("POST", "/v1/galleries/g1/photos").at(0).header("Content-Length").toLongLong());
}

TEST_F(VindoraApiTest, UploadThatKeepsMovingOutlastsTheInactivityTime) {
    // The service takes 256 KB every 10 ms: about 2 s for 48 MB, well over
    // the inactivity time. What the kernel buffers on the way (a few MB on
    // loopback) drains in a fraction of it.
    const QString path = dir.filePath("slow.jpg");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(48) << 20));
    }
    FakeAnswer slow = FakeAnswer::json(200, R"({"files": []})");
    slow.readPause = 10ms;
    slow.readSlice = 256 * 1024;
    service.on("POST", "/v1/galleries/g1/photos", slow);
    // Nor does the answer's time limit cut a body that is still moving.
    VindoraApi api2(service.baseUrl(), VindoraApi::Options{700ms, qint64(4) << 20, 700ms});
    QElapsedTimer clock;
    clock.start();
    auto sent = runWithin(api2.upload("g1", path, {}), 60s);
    ASSERT_TRUE(sent.succeeded());
    EXPECT_GT(clock.elapsed(), 700);  // it did outlast both limits
    EXPECT_EQ(service.requests().at(0).bodyLength, service.requests().at(0).header("Content-Length").toLongLong());
}

TEST_F(VindoraApiTest, DroppedConnectionAndRefusedConnectionAreNetworkFailures) {
    service.on("GET", kGalleries, FakeAnswer::dropped());
    auto dropped = runWithin(api.galleries()).failure<VindoraException>();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(str(dropped->code()), "network");

    quint16 closedPort;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    VindoraApi nowhere(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    auto refused = runWithin(nowhere.galleries()).failure<VindoraException>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(str(refused->code()), "network");
    EXPECT_TRUE(refused->message().startsWith("Cannot reach Vindora: "));
}

TEST_F(VindoraApiTest, RedirectIsRefusedAndTheTokenGoesNowhereElse) {
    FakeVindoraService elsewhere;
    elsewhere.on("GET", kGalleries, FakeAnswer::json(200, R"({"galleries": []})"));
    for (int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        service.onNext("GET", kGalleries,
                       FakeAnswer::redirect((elsewhere.baseUrl() + "/api.php?route=/v1/galleries").toLatin1(), status));
        api.setToken(kToken);
        auto e = runWithin(api.galleries()).failure<VindoraException>();
        ASSERT_TRUE(e);
        EXPECT_EQ(str(e->code()), "http_" + std::to_string(status));
        EXPECT_TRUE(e->message().contains("not followed"));
    }
    EXPECT_EQ(elsewhere.connections(), 0);
    // A redirected sign-in keeps no token from the redirect's body.
    api.setToken(std::nullopt);
    service.onNext("POST", kSignIn, FakeAnswer::redirect(elsewhere.baseUrl().toLatin1()));
    EXPECT_TRUE(runWithin(api.login("a@b.c", "pw", "d")).failure<VindoraException>());
    EXPECT_FALSE(api.token().has_value());
    EXPECT_EQ(elsewhere.connections(), 0);
}

TEST(VindoraApiAddress, PlainHttpOnlyForThisComputer) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://vindora.app", true},       {"https://vindora.app/sub", true}, {"http://127.0.0.1:8080", true},
        {"http://127.5.0.1", true},          {"http://localhost:1", true},      {"http://[::1]:9", true},
        {"http://vindora.app", false},       {"http://10.0.0.1", false},        {"http://localhost.evil.com", false},
        {"ftp://vindora.app", false},        {"vindora.app", false},            {"https://", false},
    };
    for (const Case& c : cases) EXPECT_EQ(VindoraApi::isAcceptedBaseUrl(QUrl(c.url)), c.accepted) << c.url;
    EXPECT_TRUE(VindoraApi::isAcceptedBaseUrl(QUrl(VindoraApi::builtInBaseUrl())));
    EXPECT_FALSE(VindoraApi::builtInBaseUrl().endsWith('/'));
}

TEST(VindoraApiAddress, RefusedAddressSendsNothing) {
    // Nothing listens there; were anything sent, the failure would be "network".
    VindoraApi plain(QStringLiteral("http://192.0.2.1"));
    plain.setToken(kToken);
    auto e = runWithin(plain.galleries()).failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->code()), "insecure_address");
    EXPECT_TRUE(runWithin(plain.login("a@b.c", "pw", "d")).failure<VindoraException>());
}

// A certificate the system does not trust: the handshake must fail and
// nothing must be sent in the clear or otherwise.
TEST_F(VindoraApiTest, UntrustedCertificateIsNeverAccepted) {
    const TestCertificate made = makeTestCertificate(dir.path());
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
    FakeVindoraService secure(made.certificate, made.key);
    secure.on("GET", kGalleries, FakeAnswer::json(200, R"({"galleries": []})"));
    VindoraApi client(secure.baseUrl());
    client.setToken(kToken);
    auto e = runWithin(client.galleries()).failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->code()), "network");
    EXPECT_TRUE(secure.requests().empty());
}

// ---- Answers over the cap ----

qint64 residentBytes() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Every kind of call, against an answer of 10 GB that the service streams
// as the connection takes it, never holding it: the call fails with the
// cap's error, the client closes the connection long before the end, and
// what it read meanwhile stays near the cap. The figures do not depend on
// how fast the machine is: the client reads no more than its read-ahead
// past what it has looked at, so the service cannot push more than the
// buffers on the way hold, however slowly the test process runs.
// The calls start outside the co_await expression: GCC 12 destroys
// temporaries made in one twice.
enum class Shape { declared, untilClose, chunked };
struct OverCapCase {
    const char* name;
    QCoro::Task<> (*call)(VindoraApi* api, QString photo);
    QByteArray method;
    const char* route;
    int status;
    Shape shape;
    bool early;  // answered while the request body is still going out
    bool dutch;
};
void PrintTo(const OverCapCase& c, std::ostream* os) { *os << c.name; }

class VindoraAnswerOverTheCap : public VindoraApiTest, public ::testing::WithParamInterface<OverCapCase> {};

TEST_P(VindoraAnswerOverTheCap, FailsTheCallAtOnceWithoutReadingOn) {
    const OverCapCase& c = GetParam();
    if (c.dutch) setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    const qint64 endless = qint64(10) << 30;
    const QByteArray start = R"({"token": "t", "galleries": [], "gallery": {"id": ")";
    FakeAnswer flood = c.shape == Shape::chunked ? FakeAnswer::chunkedFlood(c.status, start, endless)
                                                 : FakeAnswer::flood(c.status, start, endless, c.shape == Shape::declared);
    service.on(c.method, QString::fromLatin1(c.route), c.early ? flood.answeredEarly() : flood);
    api.setToken(kToken);
    // 8 MB of photo, so that an early answer meets a body still going out.
    const QString photo = writeFile("IMG_1.JPG", QByteArray(8 << 20, 'j'));

    const qint64 before = residentBytes();
    qint64 peak = before;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { peak = std::max(peak, residentBytes()); });
    sample.start(5);
    auto e = runWithin(c.call(&api, photo), 60s).failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->code()), "answer_too_large");
    EXPECT_EQ(e->status(), c.status);
    EXPECT_EQ(str(e->message()), c.dutch ? "Het antwoord van Vindora was groter dan 4 MB en is niet gelezen"
                                         : "Vindora's answer was larger than 4 MB and was not read");
    ASSERT_TRUE(spinUntil([&] { return service.cutShort() == 1; }, 10s)) << "the client did not close the connection";
    peak = std::max(peak, residentBytes());
    // The cap, the read-ahead, the photo's own buffers, and room to spare:
    // an answer read on unchecked costs hundreds of MB here.
    EXPECT_LT(peak - before, qint64(48) << 20) << "grew by " << (peak - before) / 1024 << " KB";
    EXPECT_LT(service.streamedBytes(), qint64(256) << 20);
}

QCoro::Task<> signIn(VindoraApi* api, QString) {
    auto t = api->login("a@b.c", "pw", "d");
    co_await std::move(t);
}
QCoro::Task<> signOut(VindoraApi* api, QString) {
    auto t = api->logout();
    co_await std::move(t);
}
QCoro::Task<> listGalleries(VindoraApi* api, QString) {
    auto t = api->galleries();
    co_await std::move(t);
}
QCoro::Task<> newGallery(VindoraApi* api, QString) {
    auto t = api->createGallery("Shoot", "2025-03-09", "delivery");
    co_await std::move(t);
}
QCoro::Task<> uploadPhoto(VindoraApi* api, QString photo) {
    auto t = api->upload("g1", photo, {});
    co_await std::move(t);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, VindoraAnswerOverTheCap,
    ::testing::Values(
        OverCapCase{"sign_in_without_length", signIn, "POST", "/v1/auth/token", 200, Shape::untilClose, false, false},
        OverCapCase{"sign_in_chunked", signIn, "POST", "/v1/auth/token", 200, Shape::chunked, false, false},
        OverCapCase{"sign_out_with_length", signOut, "DELETE", "/v1/auth/token", 200, Shape::declared, false, false},
        OverCapCase{"gallery_list_without_length", listGalleries, "GET", "/v1/galleries", 200, Shape::untilClose, false,
                    false},
        OverCapCase{"gallery_list_chunked", listGalleries, "GET", "/v1/galleries", 200, Shape::chunked, false, false},
        OverCapCase{"gallery_list_in_dutch", listGalleries, "GET", "/v1/galleries", 200, Shape::untilClose, false, true},
        OverCapCase{"new_gallery_with_length", newGallery, "POST", "/v1/galleries", 201, Shape::declared, false, false},
        OverCapCase{"new_gallery_chunked", newGallery, "POST", "/v1/galleries", 201, Shape::chunked, false, false},
        OverCapCase{"upload_without_length", uploadPhoto, "POST", "/v1/galleries/g1/photos", 200, Shape::untilClose,
                    false, false},
        OverCapCase{"upload_chunked", uploadPhoto, "POST", "/v1/galleries/g1/photos", 200, Shape::chunked, false, false},
        OverCapCase{"upload_chunked_while_the_photo_goes_out", uploadPhoto, "POST", "/v1/galleries/g1/photos", 200,
                    Shape::chunked, true, false},
        OverCapCase{"upload_with_length_while_the_photo_goes_out", uploadPhoto, "POST", "/v1/galleries/g1/photos", 200,
                    Shape::declared, true, false},
        OverCapCase{"failure_answer_without_length", listGalleries, "GET", "/v1/galleries", 500, Shape::untilClose,
                    false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VindoraApiTest, AnAnswerOfExactlyTheCapIsRead) {
    for (bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "with length" : "without length");
        service.onNext("GET", kGalleries, FakeAnswer::flood(200, R"({"galleries": [{"id": "g1"}]})", 4 << 20, declared));
        auto list = runWithin(api.galleries());
        ASSERT_TRUE(list.succeeded());
        EXPECT_EQ(list.value->size(), 1u);
    }
    EXPECT_EQ(service.cutShort(), 0);
}

// ---- Memory of a large upload ----

TEST(VindoraLargeUpload, TwoHundredMegabytesKeepMemoryFlat) {
    QTemporaryDir dir;
    const QString path = dir.filePath("big.cr3");
    const qint64 size = qint64(200) << 20;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));  // sparse: no disk needed, read back as zeros
    }
    FakeVindoraService service;
    service.on("POST", "/v1/galleries/g1/photos", FakeAnswer::json(200, R"({"files": [{"filename": "big.cr3"}]})"));
    VindoraApi api(service.baseUrl());
    const qint64 before = residentBytes();
    ASSERT_GT(before, 0);
    qint64 peak = before;
    int wholeFile = 0;
    auto sent = runWithin(api.upload("g1", path,
                                     [&](double p) {
                                         peak = std::max(peak, residentBytes());
                                         if (p == 1.0) ++wholeFile;
                                     }),
                          120s);
    ASSERT_TRUE(sent.succeeded());
    EXPECT_EQ(wholeFile, 1);
    EXPECT_EQ(service.requests().at(0).bodyLength, service.requests().at(0).header("Content-Length").toLongLong());
    EXPECT_GT(service.requests().at(0).bodyLength, size);
    // The file passes through in small chunks: a twentieth of it at most
    // (the client's and the fake service's buffers together) may stay.
    RecordProperty("grewKB", int((peak - before) / 1024));
    EXPECT_LT(peak - before, size / 20) << "grew by " << (peak - before) / 1024 << " KB";
}

}  // namespace
}  // namespace kiravo::testing
