// Where the Vindora client reads an answer once it is all in: off the
// caller's thread, its result or its failure handed back to the caller, and
// a client that goes while an answer is being read wakes its caller and is
// never touched by the reading.
#include "vindora_api_fixture.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;

// A reading place the test owns: one thread of its own, and the thread each
// reading ran on.
class TestReader {
public:
    TestReader() { pool_.setMaxThreadCount(1); }
    ~TestReader() { pool_.waitForDone(); }

    WorkStart start() {
        return [this](std::function<void()> read) {
            pool_.start([this, read = std::move(read)] {
                ranOn_.store(QThread::currentThread());
                read();
            });
        };
    }
    QThread* ranOn() const { return ranOn_.load(); }

private:
    QThreadPool pool_;
    std::atomic<QThread*> ranOn_{nullptr};
};

struct ReadCase {
    const char* name;
    int status;
    QByteArray body;
    const char* code;  // empty: read as two galleries
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class VindoraAnswerReading : public VindoraApiTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(VindoraAnswerReading, IsReadOffTheCallersThreadAndItsOutcomeReachesTheCaller) {
    const ReadCase& c = GetParam();
    TestReader reader;
    VindoraApi readAside(service.baseUrl(), VindoraApi::Options{2s, qint64(4) << 20, 60s, reader.start()});
    service.on("GET", kGalleries, FakeAnswer::json(c.status, c.body));

    auto listed = runWithin(readAside.galleries());
    ASSERT_TRUE(listed.finished);
    ASSERT_NE(reader.ranOn(), nullptr) << "the answer was not read where the client was told";
    EXPECT_NE(reader.ranOn(), QThread::currentThread());
    if (std::string(c.code).empty()) {
        ASSERT_TRUE(listed.succeeded());
        ASSERT_EQ(listed.value->size(), 2u);
        EXPECT_EQ((*listed.value)[0].id, "g1");
        EXPECT_EQ((*listed.value)[1].name, "Two");
        return;
    }
    auto e = listed.failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->code()), c.code);
    EXPECT_EQ(e->status(), std::optional<int>(c.status));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VindoraAnswerReading,
    ::testing::Values(
        ReadCase{"list", 200, R"({"galleries": [{"id": "g1"}, {"id": "g2", "name": "Two"}]})", ""},
        ReadCase{"list_of_the_wrong_kind", 200, R"({"galleries": {"id": "g1"}})", "bad_answer"},
        ReadCase{"gallery_of_the_wrong_kind", 200, R"({"galleries": [{"id": 7}]})", "bad_answer"},
        ReadCase{"not_json", 200, "<html>", "http_200"},
        ReadCase{"service_error", 503, R"({"error": {"code": "maintenance", "message": "Later"}})",
                 "maintenance"}),
    [](const auto& info) { return std::string(info.param.name); });

// The readings handed to the client's reading place, held back until the
// test runs them.
struct HeldReadings {
    std::vector<std::function<void()>> held;
    WorkStart start() {
        return [this](std::function<void()> read) { held.push_back(std::move(read)); };
    }
};

// A call of the client, started; how it ended.
struct StartedCall {
    const char* name;
    std::function<void(VindoraApi&, std::shared_ptr<Ended<bool>>)> start;
};
void PrintTo(const StartedCall& c, std::ostream* os) { *os << c.name; }

template <class T>
QCoro::Task<> _recordEnd(QCoro::Task<T> call, std::shared_ptr<Ended<bool>> ended) {
    try {
        co_await std::move(call);
        ended->value = true;
    } catch (...) {
        ended->error = std::current_exception();
    }
    ended->finished = true;
}

class VindoraClientGone : public VindoraApiTest, public ::testing::WithParamInterface<StartedCall> {};

TEST_P(VindoraClientGone, WhileItsAnswerIsReadWakesTheCallerAsCancelledAndTheReadingTouchesNothingOfIt) {
    service.on("POST", kSignIn, FakeAnswer::json(200, R"({"token": "tok-7f3a", "account": {"name": "Ann"}})"));
    service.on("GET", kGalleries, FakeAnswer::json(200, manyGalleries(2000)));
    HeldReadings readings;
    auto client = std::make_unique<VindoraApi>(service.baseUrl(),
                                               VindoraApi::Options{2s, qint64(4) << 20, 60s, readings.start()});
    auto ended = std::make_shared<Ended<bool>>();
    GetParam().start(*client, ended);
    ASSERT_TRUE(spinUntil([&] { return !readings.held.empty(); })) << "the answer never came to be read";
    EXPECT_FALSE(ended->finished) << "the caller did not wait for its answer to be read";

    client.reset();
    EXPECT_TRUE(ended->finished) << "the caller was left waiting";
    auto e = ended->failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->code()), "network");
    EXPECT_EQ(str(e->toString()), "Cannot reach Vindora: the call was cancelled");

    // The reading goes on to its end on another thread, and what it yields
    // goes with it; the watcher it would wake is gone too.
    std::thread elsewhere(std::move(readings.held.front()));
    elsewhere.join();
    readings.held.clear();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, VindoraClientGone,
    ::testing::Values(StartedCall{"galleries",
                                  [](VindoraApi& api, std::shared_ptr<Ended<bool>> ended) {
                                      _recordEnd(api.galleries(), std::move(ended));
                                  }},
                      StartedCall{"sign_in",
                                  [](VindoraApi& api, std::shared_ptr<Ended<bool>> ended) {
                                      _recordEnd(api.login("ann@example.com", "pw", "Kiravo"), std::move(ended));
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A reading its place drops unrun (the worker at quit drops what has not
// started) ends the call as cancelled, not as a wait for ever.
TEST_F(VindoraApiTest, AReadingDroppedUnrunEndsTheCallAsCancelled) {
    service.on("GET", kGalleries, FakeAnswer::json(200, R"({"galleries": []})"));
    VindoraApi dropping(service.baseUrl(),
                        VindoraApi::Options{2s, qint64(4) << 20, 60s, [](std::function<void()>) {}});
    auto e = runWithin(dropping.galleries(), 10s).failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->toString()), "Cannot reach Vindora: the call was cancelled");
}

}  // namespace
}  // namespace kiravo::testing
