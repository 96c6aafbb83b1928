// A Vindora controller on a tether controller with a scripted camera, the
// fake service and a secret store in memory whose failures a test scripts.
#pragma once

#include "bounded_wait.h"
#include "fake_vindora_service.h"
#include "tether_fixture.h"

#include "state/vindora.h"

#include <QCoroFuture>
#include <QPromise>
#include <QWidget>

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
        // store that answers late), or for ever when it never does. Dropping
        // the promise ends the wait too (it is then cancelled).
        std::shared_ptr<QPromise<void>> answerGate;
        // The same for write() (a store that hangs on saving).
        std::shared_ptr<QPromise<void>> writeGate;
    };
    explicit FakeTokenStore(std::shared_ptr<State> state) : state_(std::move(state)) {}

    QCoro::Task<std::optional<QString>> read() override {
        // The store may be gone when a held answer comes.
        const std::shared_ptr<State> state = state_;
        ++state->reads;
        // The future only: the test's dropping the promise ends the wait.
        if (state->answerGate) {
            QFuture<void> answer = state->answerGate->future();
            co_await answer;
        }
        if (state->readFailure) throw std::runtime_error(state->readFailure->toStdString());
        // A copy: the task's return moves from what it is given.
        std::optional<QString> answer = state->stored;
        co_return answer;
    }
    QCoro::Task<> write(std::optional<QString> token) override {
        const std::shared_ptr<State> state = state_;
        ++(token ? state->writes : state->deletes);
        if (state->writeGate) {
            QFuture<void> answer = state->writeGate->future();
            co_await answer;
            if (answer.isCanceled()) co_return;  // the store went away unanswered
        }
        if (state->writeFailure) throw std::runtime_error(state->writeFailure->toStdString());
        state->stored = token;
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
    // What a test left under way ends before the controller goes: the
    // service closes every connection (the calls fail as network failures
    // and the runner works through the rest of its queue), a store that was
    // held answers. No coroutine stays suspended for the rest of the run.
    void TearDown() override {
        for (const auto& store : {tokens, sharedTokens}) {
            store->answerGate.reset();
            store->writeGate.reset();
        }
        if (vindora) {
            service.close();
            spinUntil([&] {
                return vindora->current() == nullptr && !vindora->loadingGalleries() && !vindora->signingIn() &&
                       !vindora->checkingSignIn();
            }, std::chrono::seconds(10));
        }
        drainEvents();
        vindora.reset();
        TetherFixture::TearDown();
    }

    // The tether controller (made first, as at start-up) and the Vindora
    // controller, both initialised.
    VindoraController& makeVindora(std::chrono::milliseconds inactivity = std::chrono::seconds(5)) {
        if (!controller) make();
        vindora = std::make_unique<VindoraController>(*controller, prefs, setup(tokens, inactivity));
        EXPECT_TRUE(runWithin(vindora->init()).succeeded());
        return *vindora;
    }

    // A start with another settings folder, once the previous start has
    // ended: the folder's preferences and its own key in the secret store,
    // beside the key every folder shared before.
    VindoraController& startWith(PreferenceStore& folder, std::shared_ptr<FakeTokenStore::State> own) {
        if (!controller) make();
        vindora.reset();
        vindora = std::make_unique<VindoraController>(*controller, folder, setup(std::move(own)));
        EXPECT_TRUE(runWithin(vindora->init()).succeeded());
        return *vindora;
    }

    VindoraSetup setup(std::shared_ptr<FakeTokenStore::State> own,
                       std::chrono::milliseconds inactivity = std::chrono::seconds(5)) {
        VindoraSetup s;
        s.baseUrl = service.baseUrl();
        s.api.inactivity = inactivity;
        s.tokens = std::make_unique<FakeTokenStore>(std::move(own));
        s.sharedTokens = std::make_unique<FakeTokenStore>(sharedTokens);
        s.signInCheckLimit = signInCheckLimit;
        s.unsentRecord = unsentRecord;
        return s;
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
        // A capture held for its upload moves off the UI thread first.
        async::waitFor(controller->settleMoves());
        drainEvents();
        return path;
    }

    // Waits until no item is queued or being sent.
    bool settle() {
        return spinUntil([&] { return vindora->pending() == 0; });
    }

    // The file names the service received for Wedding, in order.
    QStringList sentNames() const {
        QStringList names;
        for (const auto& r : service.requestsTo("POST", QStringLiteral("/v1/galleries/g1/photos"))) {
            const auto parts = r.parts();
            QByteArray d = parts.empty() ? QByteArray() : parts[0].header("Content-Disposition");
            names.append(QString::fromUtf8(d.mid(d.indexOf("filename=\"") + 10).chopped(1)));
        }
        return names;
    }

    std::vector<UploadState> states() const {
        std::vector<UploadState> s;
        for (const auto& item : vindora->queue()) s.push_back(item.state);
        return s;
    }

    FakeVindoraService service;
    // This settings folder's key, and the key every folder shared before.
    std::shared_ptr<FakeTokenStore::State> tokens = std::make_shared<FakeTokenStore::State>();
    std::shared_ptr<FakeTokenStore::State> sharedTokens = std::make_shared<FakeTokenStore::State>();
    std::chrono::milliseconds signInCheckLimit = std::chrono::seconds(5);
    // Where the controller records what is unsent; none when empty.
    QString unsentRecord;
    std::unique_ptr<VindoraController> vindora;
    ScriptedConnection* connection = nullptr;
};

// The Vindora controller with a shown window for its screens to open over.
class VindoraScreenFixture : public VindoraFixture {
public:
    void SetUp() override {
        VindoraFixture::SetUp();
        makeVindora();
        host = std::make_unique<QWidget>();
        host->resize(600, 800);
        host->show();
    }
    void TearDown() override {
        host.reset();
        VindoraFixture::TearDown();
    }

    std::unique_ptr<QWidget> host;
};

}  // namespace kiravo::testing
