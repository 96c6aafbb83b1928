// The upload queue: what is queued, the one runner that sends in order,
// failures, retry, expired sign-ins, and the files the tether controller
// holds for uploads.
#include "../support/vindora_fixture.h"

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;
using S = UploadState;

const QString kPhotos = QStringLiteral("/v1/galleries/g1/photos");

class VindoraQueue : public VindoraFixture {
protected:
    // Signed in, Wedding chosen, uploading on.
    void ready(UploadFormat format = UploadFormat::jpeg, std::chrono::milliseconds inactivity = 5s) {
        makeVindora(inactivity);
        signInAndChoose();
        ASSERT_TRUE(runWithin(vindora->setFormat(format)).succeeded());
    }
    // Every upload is taken, each after `wait`.
    void slowUploads(std::chrono::milliseconds wait) {
        service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})").delayed(wait));
    }
};

TEST_F(VindoraQueue, CapturesAreSentOneAtATimeInArrivalOrderAndReleased) {
    ready();
    FakeAnswer slow = FakeAnswer::json(200, R"({"files": [{"filename": "b-1.jpg", "renamed": true}]})").delayed(30ms);
    service.onNext("POST", kPhotos, FakeAnswer::json(200, R"({"files": [{"error": null}]})"));
    service.onNext("POST", kPhotos, slow);
    capture("a.jpg");
    capture("b.jpg");
    capture("c.jpg");
    ASSERT_TRUE(settle());
    EXPECT_EQ(sentNames(), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(service.mostAtOnce(), 1);
    EXPECT_EQ(states(), (std::vector<S>{S::done, S::done, S::done}));
    EXPECT_EQ(vindora->done(), 3);
    for (const auto& item : vindora->queue()) EXPECT_EQ(item.progress, 1.0);
    const QStringList log = logTexts();
    EXPECT_TRUE(log.contains("Uploaded a.jpg to Wedding"));
    EXPECT_TRUE(log.contains("Uploaded b.jpg to Wedding as b-1.jpg"));
}

TEST_F(VindoraQueue, ItemGoesToTheGalleryChosenWhenItArrived) {
    ready();
    slowUploads(100ms);
    service.on("POST", "/v1/galleries/g2/photos", FakeAnswer::json(200, R"({"files": []})"));
    capture("a.jpg");
    capture("b.jpg");
    ASSERT_TRUE(runWithin(vindora->selectGallery(vindora->galleries().at(1))).succeeded());
    capture("c.jpg");
    ASSERT_TRUE(settle());
    EXPECT_EQ(service.requestsTo("POST", kPhotos).size(), 2u);
    EXPECT_EQ(service.requestsTo("POST", "/v1/galleries/g2/photos").size(), 1u);
    EXPECT_EQ(vindora->queue().back().gallery.name, "Studio");
}

TEST_F(VindoraQueue, OnlyTheChosenTypeIsQueuedAndOthersAreReportedOncePerExtension) {
    ready(UploadFormat::jpeg);
    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})"));
    capture("IMG_1.CR3");
    capture("IMG_1.JPG");
    capture("IMG_2.CR3");
    capture("IMG_2.NEF");
    ASSERT_TRUE(settle());
    EXPECT_EQ(sentNames(), QStringList{"IMG_1.JPG"});
    const QString cr3 = "Not uploading CR3 files to Vindora: upload is set to JPEG only";
    EXPECT_EQ(logTexts().count(cr3), 1);
    EXPECT_EQ(logTexts().count("Not uploading NEF files to Vindora: upload is set to JPEG only"), 1);

    // A new choice of format may report again; RAW never takes CRW.
    ASSERT_TRUE(runWithin(vindora->setFormat(UploadFormat::raw)).succeeded());
    capture("IMG_3.CRW");
    capture("IMG_4.CRW");
    capture("IMG_3.JPG");
    capture("IMG_5.CR3");
    ASSERT_TRUE(settle());
    EXPECT_EQ(sentNames(), (QStringList{"IMG_1.JPG", "IMG_5.CR3"}));
    EXPECT_EQ(logTexts().count("Not uploading CRW files to Vindora: upload is set to RAW only"), 1);
    EXPECT_EQ(logTexts().count("Not uploading JPG files to Vindora: upload is set to RAW only"), 1);
}

TEST_F(VindoraQueue, CaptureWhileInactiveIsNeverQueued) {
    struct Case {
        const char* name;
        std::function<void(VindoraQueue&)> make;
    };
    const Case cases[] = {
        {"upload_switched_off", [](VindoraQueue& t) { runWithin(t.vindora->setAutoUpload(false)); }},
        {"signed_out", [](VindoraQueue& t) { runWithin(t.vindora->signOut()); }},
    };
    ready();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(*this);
        capture(QString::fromLatin1(c.name) + ".jpg");
        EXPECT_TRUE(vindora->queue().empty());
    }
    // Switched on and signed in again, the earlier captures stay unsent.
    ASSERT_TRUE(runWithin(vindora->setAutoUpload(true)).succeeded());
    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    drainEvents();
    EXPECT_TRUE(vindora->queue().empty());
    EXPECT_TRUE(service.requestsTo("POST", kPhotos).empty());
}

TEST_F(VindoraQueue, WithoutAChosenGalleryNothingIsQueued) {
    makeVindora();
    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    EXPECT_FALSE(controller->uploadHook()(shoot() + "/a.jpg"));
    capture("a.jpg");
    EXPECT_TRUE(vindora->queue().empty());
}

TEST_F(VindoraQueue, HookAnswersByTheStateAndTheFormat) {
    ready(UploadFormat::raw);
    const auto& hook = controller->uploadHook();
    EXPECT_TRUE(hook("/x/a.CR3"));
    EXPECT_FALSE(hook("/x/a.crw"));
    EXPECT_FALSE(hook("/x/a.jpg"));
    ASSERT_TRUE(runWithin(vindora->setAutoUpload(false)).succeeded());
    EXPECT_FALSE(hook("/x/a.CR3"));
}

// The hook said yes, so the tether controller moved the RAW file into its
// temporary folder instead of deleting it; by the time the path arrives the
// upload was switched off. The held copy must not stay behind.
TEST_F(VindoraQueue, HeldPhotoThatIsNotQueuedAfterAllIsReleased) {
    prefs.setValue("saveLocally", true);
    prefs.setValue("localFormat", "jpeg");
    ready(UploadFormat::raw);
    if (!connection) connection = &connectCamera();
    // The RAW of a pair whose JPEG is kept.
    writeFile(controller->captureDir() + "/IMG_9.JPG");
    connection->send(savedEvent(controller->captureDir() + "/IMG_9.JPG"));
    const QString path = controller->captureDir() + "/IMG_9.CR3";
    writeFile(path);
    // The hook runs now; the file moves off the UI thread, and its path is
    // delivered once it is there.
    QSignalSpy delivered(controller.get(), &TetherController::photoSaved);
    connection->send(savedEvent(path));
    const QString held = controller->tempDir() + "/IMG_9.CR3";
    ASSERT_TRUE(runWithin(vindora->setAutoUpload(false)).succeeded());
    async::waitFor(controller->settleMoves());
    drainEvents();
    ASSERT_TRUE(delivered.contains(QVariantList{held})) << "held for its upload";
    EXPECT_TRUE(vindora->queue().empty());
    EXPECT_TRUE(controller->keptForUpload().isEmpty());
    EXPECT_FALSE(QFile::exists(held));
}

TEST_F(VindoraQueue, FileIsHeldUntilItsUploadSucceeds) {
    prefs.setValue("saveLocally", true);
    prefs.setValue("localFormat", "jpeg");
    ready(UploadFormat::raw);
    service.onNext("POST", kPhotos, FakeAnswer::json(500, R"({"error": {"code": "busy", "message": "Try later"}})"));
    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})"));
    capture("IMG_1.JPG");  // kept; the upload takes RAW only
    capture("IMG_1.CR3");
    ASSERT_TRUE(settle());
    const QString held = controller->tempDir() + "/IMG_1.CR3";
    EXPECT_EQ(states(), std::vector<S>{S::failed});
    EXPECT_TRUE(QFile::exists(held));
    EXPECT_TRUE(controller->keptForUpload().contains(held));

    vindora->retryFailed();
    ASSERT_TRUE(settle());
    EXPECT_EQ(states(), std::vector<S>{S::done});
    EXPECT_FALSE(QFile::exists(held));
    EXPECT_TRUE(controller->keptForUpload().isEmpty());
}

// Saving switched on while a capture held with saving off waits for its
// upload: it is saved in the shoot folder, sent from there, and stays.
TEST_F(VindoraQueue, AHeldCaptureSavedMeanwhileIsSentFromTheShootFolder) {
    prefs.setValue("saveLocally", false);
    ready();
    service.onNext("POST", kPhotos, FakeAnswer::json(500, R"({"error": {"code": "busy", "message": "Try later"}})"));
    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})"));
    const QString held = capture("a.jpg");
    ASSERT_TRUE(settle());
    ASSERT_EQ(states(), std::vector<S>{S::failed});

    ASSERT_TRUE(runWithin(controller->setSaveLocally(true)).succeeded());
    drainEvents();
    const QString saved = shoot() + "/a.jpg";
    EXPECT_FALSE(QFile::exists(held));
    EXPECT_EQ(vindora->queue().front().path, saved);
    vindora->retryFailed();
    ASSERT_TRUE(settle());
    EXPECT_EQ(states(), std::vector<S>{S::done});
    EXPECT_EQ(sentNames(), (QStringList{"a.jpg", "a.jpg"}));
    EXPECT_TRUE(QFile::exists(saved)) << "a saved capture stays after its upload";
}

// Any failed attempt ends its item as failed with a reason; the runner goes
// on with the next one and Retry sends the failed ones again.
struct FailureCase {
    const char* name;
    FakeAnswer answer;
    const char* error;
    const char* logLine;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class VindoraQueueFailure : public VindoraQueue, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(VindoraQueueFailure, FailsTheItemAndGoesOn) {
    const FailureCase& c = GetParam();
    ready(UploadFormat::jpeg, 500ms);
    service.onNext("POST", kPhotos, c.answer);
    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})"));
    capture("a.jpg");
    capture("b.jpg");
    ASSERT_TRUE(settle());
    EXPECT_EQ(states(), (std::vector<S>{S::failed, S::done}));
    EXPECT_EQ(vindora->queue()[0].error, c.error);
    EXPECT_TRUE(logTexts().contains(c.logLine)) << logTexts().join("\n").toStdString();
    EXPECT_TRUE(vindora->account());

    vindora->retryFailed();
    EXPECT_FALSE(vindora->queue()[0].error);
    ASSERT_TRUE(settle());
    EXPECT_EQ(states(), (std::vector<S>{S::done, S::done}));
    EXPECT_EQ(sentNames(), (QStringList{"a.jpg", "b.jpg", "a.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, VindoraQueueFailure,
    ::testing::Values(
        FailureCase{"service_error", FakeAnswer::json(500, R"({"error": {"code": "busy", "message": "Try later"}})"),
                    "Try later", "Upload of a.jpg failed: Try later"},
        FailureCase{"refused_type", FakeAnswer::json(422, R"({"files": [{"error": "unsupported_type"}]})"),
                    "Vindora does not accept this file type",
                    "Upload of a.jpg failed: Vindora does not accept this file type"},
        FailureCase{"status_422_with_a_file_without_error", FakeAnswer::json(422, R"({"files": [{"filename": "a.jpg"}]})"),
                    "Unexpected response from Vindora (HTTP 422)",
                    "Upload of a.jpg failed: Unexpected response from Vindora (HTTP 422)"},
        FailureCase{"answer_of_the_wrong_shape", FakeAnswer::json(200, R"({"files": "yes"})"),
                    "Vindora's answer could not be read: \"files\" is missing or of the wrong kind",
                    "Upload of a.jpg failed: Vindora's answer could not be read: \"files\" is missing or of the wrong kind"},
        FailureCase{"stalled_service", FakeAnswer::stalled(), "Vindora answered too slowly: no complete answer within 1 s",
                    "Upload of a.jpg failed: Vindora answered too slowly: no complete answer within 1 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// A gallery deleted on the service while captures queue for it: every
// upload into it is answered 404. That it no longer exists is said once,
// the list is loaded again, and the queued items keep the gallery they were
// queued for; a gallery the new list still has was not gone after all.
struct GoneCase {
    const char* name;
    QByteArray listAfter;
    bool gone;
    size_t loads;  // of the list, for the two answers
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class VindoraGalleryGone : public VindoraQueue, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(VindoraGalleryGone, IsSaidOnceAndTheListIsLoadedAgain) {
    const GoneCase& c = GetParam();
    ready();
    ASSERT_TRUE(vindora->gallery());
    EXPECT_EQ(vindora->gallery()->id, "g1");
    const size_t loads = service.requestsTo("GET", "/v1/galleries").size();
    service.on("POST", kPhotos, FakeAnswer::json(404, R"({"error": {"code": "not_found", "message": "No such gallery"}})"));
    service.on("GET", "/v1/galleries", FakeAnswer::json(200, c.listAfter));
    capture("a.jpg");
    capture("b.jpg");
    ASSERT_TRUE(settle());
    ASSERT_TRUE(spinUntil([&] { return !vindora->loadingGalleries(); }));

    EXPECT_EQ(states(), (std::vector<S>{S::failed, S::failed}));
    for (const auto& item : vindora->queue()) {
        EXPECT_EQ(item.gallery.id, "g1");
        EXPECT_EQ(item.error, "No such gallery");
    }
    const QString told = "The gallery Wedding no longer exists on Vindora; choose another gallery";
    EXPECT_EQ(logTexts().count(told), c.gone ? 1 : 0) << logTexts().join("\n").toStdString();
    EXPECT_EQ(service.requestsTo("GET", "/v1/galleries").size(), loads + c.loads);
    EXPECT_FALSE(vindora->galleriesStale());
    EXPECT_EQ(vindora->galleryGone(), c.gone);
    // It stays chosen until another is.
    ASSERT_TRUE(vindora->gallery());
    EXPECT_EQ(vindora->gallery()->id, "g1");
    bool listed = false;
    for (const auto& g : vindora->galleries()) listed = listed || g.id == "g1";
    EXPECT_EQ(listed, !c.gone);

    if (!c.gone) return;
    ASSERT_TRUE(runWithin(vindora->selectGallery(vindora->galleries().front())).succeeded());
    EXPECT_FALSE(vindora->galleryGone());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VindoraGalleryGone,
    ::testing::Values(GoneCase{"deleted_on_the_service",
                               R"({"galleries": [{"id": "g2", "name": "Studio", "type": "culling"}]})", true, 1},
                      // Each answer is looked into again.
                      GoneCase{"still_listed", kWeddingList, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VindoraQueue, UnreadableFileFailsWithItsOwnLine) {
    ready();
    slowUploads(100ms);
    capture("a.jpg");
    // Gone while it waits its turn.
    QFile::remove(capture("b.jpg"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(states(), (std::vector<S>{S::done, S::failed}));
    EXPECT_TRUE(vindora->queue().back().error.has_value());
    EXPECT_EQ(controller->log().front().message, "Upload of b.jpg failed: cannot read the file");
    EXPECT_TRUE(controller->log().front().error);
}

TEST_F(VindoraQueue, ExpiredSignInStopsTheRunnerUntilTheNextSignIn) {
    ready();
    FakeAnswer first = FakeAnswer::json(401, R"({"error": {"code": "token_expired", "message": "Expired"}})").delayed(50ms);
    service.onNext("POST", kPhotos, first);
    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})"));
    capture("a.jpg");
    capture("b.jpg");
    capture("c.jpg");
    ASSERT_TRUE(spinUntil([&] { return !vindora->account(); }));
    drainEvents();
    EXPECT_EQ(states(), (std::vector<S>{S::failed, S::queued, S::queued}));
    EXPECT_EQ(service.requestsTo("POST", kPhotos).size(), 1u);
    EXPECT_TRUE(logTexts().contains("Upload of a.jpg failed: Expired"));
    EXPECT_EQ(controller->log().front().message, "Vindora sign-in expired; sign in again");
    EXPECT_EQ(vindora->signInNotice(), std::optional<QString>("Vindora sign-in expired; sign in again"));
    // What is queued waits for a sign-in, and says so; Retry adds the failed
    // one to them and sends nothing.
    EXPECT_EQ(vindora->waitingForSignIn(), 2);
    vindora->retryFailed();
    drainEvents();
    EXPECT_EQ(vindora->waitingForSignIn(), 3);
    EXPECT_EQ(vindora->current(), nullptr);
    EXPECT_EQ(service.requestsTo("POST", kPhotos).size(), 1u);

    // Signing in again sends them all.
    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    ASSERT_TRUE(settle());
    EXPECT_EQ(states(), (std::vector<S>{S::done, S::done, S::done}));
    EXPECT_EQ(vindora->waitingForSignIn(), 0);
    EXPECT_FALSE(vindora->signInNotice());
}

// Captures taken between the refused token and the new sign-in are queued
// behind the ones already waiting (held, with local saving off, as any
// queued capture is) and go up after it; after a sign-out none is.
TEST_F(VindoraQueue, CapturesAfterAnExpiredSignInWaitForTheNextOne) {
    ready();
    ASSERT_TRUE(runWithin(controller->setSaveLocally(false)).succeeded());
    service.onNext("POST", kPhotos, FakeAnswer::json(401, R"({"error": {"code": "token_expired", "message": "Expired"}})"));
    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})"));
    capture("0001.jpg");
    ASSERT_TRUE(spinUntil([&] { return !vindora->account(); }));
    EXPECT_TRUE(controller->uploadHook()(controller->captureDir() + "/0002.jpg")) << "held for its upload";
    for (const char* name : {"0002.jpg", "0003.jpg", "0004.jpg", "0005.jpg"}) capture(name);
    drainEvents();
    EXPECT_EQ(states(), (std::vector<S>{S::failed, S::queued, S::queued, S::queued, S::queued}));
    EXPECT_EQ(vindora->waitingForSignIn(), 4);
    EXPECT_EQ(controller->keptForUpload().size(), 5);
    EXPECT_EQ(service.requestsTo("POST", kPhotos).size(), 1u) << "nothing is sent without a sign-in";

    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    ASSERT_TRUE(settle());
    EXPECT_EQ(sentNames(), (QStringList{"0001.jpg", "0002.jpg", "0003.jpg", "0004.jpg", "0005.jpg"}));
    EXPECT_EQ(controller->keptForUpload().size(), 1) << "only the failed one stays held";

    // Signed out by hand: nothing waits for a sign-in any more.
    ASSERT_TRUE(runWithin(vindora->signOut()).succeeded());
    EXPECT_FALSE(controller->uploadHook()(controller->captureDir() + "/0006.jpg"));
    capture("0006.jpg");
    EXPECT_EQ(vindora->queue().size(), 5u);
}

// With local saving off, a capture that is not uploaded lives only until it
// is pruned or the program closes without keeping it: the person hears of it
// on screen with the first one, and again after uploading had resumed.
TEST_F(VindoraQueue, CaptureNeitherSavedNorUploadedIsSaidOnScreenOnce) {
    makeVindora();
    ASSERT_TRUE(runWithin(controller->setSaveLocally(false)).succeeded());
    const QString notKept = "Saving locally is off and you are not signed in to Vindora, so a.jpg is not uploaded: "
                            "turn on saving locally to keep photos like it. Until then they are dropped once more "
                            "than 50 pile up, and when Kiravo closes unless you keep them.";
    capture("a.jpg");
    EXPECT_EQ(controller->log().front().message.toStdString(), notKept.toStdString());
    EXPECT_TRUE(controller->log().front().error);
    EXPECT_EQ(controller->log().front().holds, LogHolds::whileSavingOff) << "its notice goes once saving is on";
    capture("b.jpg");
    EXPECT_EQ(logTexts().count(notKept), 1);
    EXPECT_FALSE(logTexts().join('\n').contains("so b.jpg"));

    signInAndChoose();
    capture("c.jpg");
    ASSERT_TRUE(settle());
    ASSERT_TRUE(runWithin(vindora->setFormat(UploadFormat::raw)).succeeded());
    capture("d.jpg");
    EXPECT_TRUE(logTexts().contains(
        "Saving locally is off and only RAW is uploaded to Vindora, so d.jpg is not uploaded: turn on saving "
        "locally to keep photos like it. Until then they are dropped once more than 50 pile up, and when Kiravo "
        "closes unless you keep them."))
        << logTexts().join('\n').toStdString();
}

TEST_F(VindoraQueue, SignOutLetsTheUploadInFlightFinishAndStopsThere) {
    ready();
    slowUploads(100ms);
    capture("a.jpg");
    capture("b.jpg");
    ASSERT_TRUE(spinUntil([&] { return vindora->current() != nullptr; }));
    ASSERT_TRUE(runWithin(vindora->signOut()).succeeded());
    ASSERT_TRUE(spinUntil([&] { return vindora->current() == nullptr; }));
    drainEvents();
    EXPECT_EQ(states(), (std::vector<S>{S::done, S::queued}));
}

TEST_F(VindoraQueue, RetryTwiceStartsOneRunner) {
    ready();
    FakeAnswer busy = FakeAnswer::json(500, R"({"error": {"code": "busy"}})");
    service.onNext("POST", kPhotos, busy);
    service.onNext("POST", kPhotos, busy);
    slowUploads(50ms);
    capture("a.jpg");
    capture("b.jpg");
    ASSERT_TRUE(settle());
    ASSERT_EQ(vindora->failed(), 2);
    vindora->retryFailed();
    vindora->retryFailed();
    ASSERT_TRUE(settle());
    EXPECT_EQ(service.mostAtOnce(), 1);
    EXPECT_EQ(sentNames(), (QStringList{"a.jpg", "b.jpg", "a.jpg", "b.jpg"}));
}

TEST_F(VindoraQueue, ProgressNotifiesAtMostOncePerPercent) {
    ready();
    capture("big.jpg", 8 << 20);
    int notifications = 0;
    QObject::connect(vindora.get(), &VindoraController::changed, [&] { ++notifications; });
    ASSERT_TRUE(settle());
    EXPECT_EQ(vindora->queue().at(0).progress, 1.0);
    EXPECT_GT(notifications, 3);
    EXPECT_LE(notifications, 100 + 5);
}

// Past 500 items each arrival drops the oldest uploaded one; with none
// uploaded the queue grows.
TEST_F(VindoraQueue, QueueLimitDropsOnlyUploadedItems) {
    ready();
    service.onNext("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})"));
    service.on("POST", kPhotos, FakeAnswer::stalled());
    capture("first.jpg");
    ASSERT_TRUE(spinUntil([&] { return vindora->done() == 1; }));
    for (int i = 0; i < 500; ++i) capture(QStringLiteral("p%1.jpg").arg(i));
    EXPECT_EQ(vindora->queue().size(), size_t(VindoraController::kQueueLimit));
    EXPECT_EQ(QFileInfo(vindora->queue().front().path).fileName(), "p0.jpg");
    EXPECT_EQ(vindora->done(), 0);
    capture("p500.jpg");
    EXPECT_EQ(vindora->queue().size(), size_t(VindoraController::kQueueLimit) + 1);
}

}  // namespace
}  // namespace kiravo::testing
