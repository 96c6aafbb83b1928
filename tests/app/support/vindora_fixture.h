// A Vindora controller on a tether controller with a scripted camera, the
// fake service and a secret store in memory whose failures a test scripts.
#pragma once

#include "bounded_wait.h"
#include "fake_vindora_service.h"
#include "tether_fixture.h"

#include "state/vindora.h"

#include <QCoroFuture>
#include <QPromise>

#include <memory>

namespace kiravo::testing {

// The secret store in memory. Its state is shared, so that a test still sees
// it after the controller took the store.
class FakeTokenStore : public SecureTokenStore {
public:
    struct State {
        std::optional<QString> stored;
        std::optional<QString> readFailure;   // read() throws this
        std::optional<QString> writeFailure;  // write() throws this
        int reads = 0, writes = 0, deletes = 0;
        // While set, read() waits until the test finishes this promise (a
        // store that answers late), or for ever when it never does.
        std::shared_ptr<QPromise<void>> answerGate;
    };
    explicit FakeTokenStore(std::shared_ptr<State> state) : state_(std::move(state)) {}

    QCoro::Task<std::optional<QString>> read() override {
        // The store may be gone when a held answer comes.
        const std::shared_ptr<State> state = state_;
        ++state->reads;
        if (auto gate = state->answerGate) co_await gate->future();
        if (state->readFailure) throw std::runtime_error(state->readFailure->toStdString());
        // A copy: the task's return moves from what it is given.
        std::optional<QString> answer = state->stored;
        co_return answer;
    }
    QCoro::Task<> write(std::optional<QString> token) override {
        ++(token ? state_->writes : state_->deletes);
        if (state_->writeFailure) throw std::runtime_error(state_->writeFailure->toStdString());
        state_->stored = token;
        co_return;
    }

private:
    std::shared_ptr<State> state_;
};

inline const QByteArray kWeddingList =
    R"({"galleries": [{"id": "g1", "name": "Wedding", "type": "delivery", "shootdate": "2024-06-01", "photo_count": 3},
                      {"id": "g2", "name": "Studio", "type": "culling", "photo_count": 1}]})";

class VindoraFixture : public TetherFixture {
public:
    static constexpr const char* kPassword = "s3cret pass";
    static constexpr const char* kToken = "tok-91c2e";

    void SetUp() override {
        TetherFixture::SetUp();
        QDir().mkpath(shoot());
        service.on("GET", "/v1/galleries", FakeAnswer::json(200, kWeddingList));
        service.on("POST", "/v1/auth/token",
                   FakeAnswer::json(200, R"({"token": "tok-91c2e", "account": {"name": "Ann", "email": "ann@example.com"}})"));
        service.on("DELETE", "/v1/auth/token", FakeAnswer::json(200, "{}"));
        service.on("POST", "/v1/galleries/g1/photos", FakeAnswer::json(200, R"({"files": [{"error": null}]})"));
    }
    void TearDown() override {
        vindora.reset();
        TetherFixture::TearDown();
    }

    // The tether controller (made first, as at start-up) and the Vindora
    // controller, both initialised.
    VindoraController& makeVindora(std::chrono::milliseconds inactivity = std::chrono::seconds(5)) {
        if (!controller) make();
        VindoraSetup setup;
        setup.baseUrl = service.baseUrl();
        setup.api.inactivity = inactivity;
        setup.tokens = std::make_unique<FakeTokenStore>(tokens);
        setup.signInCheckLimit = signInCheckLimit;
        vindora = std::make_unique<VindoraController>(*controller, prefs, std::move(setup));
        EXPECT_TRUE(runWithin(vindora->init()).succeeded());
        return *vindora;
    }

    // Signed in as Ann with the gallery list loaded and Wedding chosen.
    void signInAndChoose() {
        ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
        ASSERT_TRUE(spinUntil([&] { return !vindora->loadingGalleries() && !vindora->galleries().empty(); }));
        ASSERT_TRUE(runWithin(vindora->selectGallery(vindora->galleries().front())).succeeded());
    }

    // One capture saved into the shoot folder (or wherever the tether
    // controller captures to) as the camera library reports it; the
    // photo-saved stream has been delivered when this returns.
    QString capture(const QString& name, qint64 size = 3) {
        if (!connection) connection = &connectCamera();
        const QString path = controller->captureDir() + QLatin1Char('/') + name;
        writeFile(path, size);
        connection->send(savedEvent(path, quint64(size)));
        drainEvents();
        return path;
    }

    // Waits until no item is queued or being sent.
    bool settle() {
        return spinUntil([&] { return vindora->pending() == 0; });
    }

    std::vector<UploadState> states() const {
        std::vector<UploadState> s;
        for (const auto& item : vindora->queue()) s.push_back(item.state);
        return s;
    }

    FakeVindoraService service;
    std::shared_ptr<FakeTokenStore::State> tokens = std::make_shared<FakeTokenStore::State>();
    std::chrono::milliseconds signInCheckLimit = std::chrono::seconds(5);
    std::unique_ptr<VindoraController> vindora;
    ScriptedConnection* connection = nullptr;
};

}  // namespace kiravo::testing
