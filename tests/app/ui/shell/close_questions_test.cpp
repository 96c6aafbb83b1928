// Closing the main window while uploads are on their way, or while captures
// are held with saving locally off: it asks first, and each question
// follows what it counts while uploads go on behind it.
#include "../../support/vindora_shell_fixture.h"

#include "ui/shell/app_window.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;

const QString kPhotos = QStringLiteral("/v1/galleries/g1/photos");

class CloseWithUploads : public VindoraShellFixture {
public:
    void TearDown() override {
        app.reset();
        drainEvents();
        VindoraShellFixture::TearDown();
    }
    KiravoApp& showApp() {
        app = std::make_unique<KiravoApp>(*controller, *develop, *displays, vindora.get(), *language, *appearance,
                                          update, prefs);
        app->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        drainEvents();
        return *app;
    }
    static QDialog* question() { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }
    static QString title() {
        QDialog* dialog = question();
        auto* label = dialog ? dialog->findChild<QLabel*>("confirmTitle") : nullptr;
        return label ? label->text() : QString();
    }
    static QString text() {
        QDialog* dialog = question();
        auto* label = dialog ? dialog->findChild<QLabel*>("confirmText") : nullptr;
        return label ? label->text() : QString();
    }
    static bool press(const char* button) {
        QDialog* dialog = question();
        auto* pressed = dialog ? dialog->findChild<QPushButton*>(button) : nullptr;
        if (!pressed) return false;
        pressed->click();
        drainEvents();
        return true;
    }
    // Asks to close; true once the question is open and the window with it.
    bool closeAndAsk() {
        app->close();
        drainEvents();
        return question() != nullptr && app->isVisible();
    }

    PendingUpdate update;
    std::unique_ptr<KiravoApp> app;
};

// Saving locally on, five photos still to go: closing asks; Cancel keeps the
// window open and the uploads going, and the next close asks again; Quit
// now closes at once.
TEST_F(CloseWithUploads, AsksFirstAndCancelKeepsTheWindowAndTheUploads) {
    signInAndChoose();
    service.on("POST", kPhotos, FakeAnswer::stalled());
    for (const char* name : {"0004.jpg", "0005.jpg", "0006.jpg", "0007.jpg", "0008.jpg"}) capture(name);
    showApp();

    ASSERT_TRUE(closeAndAsk());
    EXPECT_EQ(title(), "5 photos are still uploading");
    EXPECT_EQ(text(), "Kiravo closes once they have reached Vindora. Quit now and they are not sent; the next start "
                      "names them.");
    EXPECT_TRUE(question()->findChild<QPushButton*>("confirmCancel")->isDefault()) << "Enter keeps Kiravo open";
    ASSERT_TRUE(press("confirmCancel"));
    EXPECT_TRUE(app->isVisible());
    EXPECT_EQ(vindora->pending(), 5);

    ASSERT_TRUE(closeAndAsk()) << "asked again";
    ASSERT_TRUE(press("confirmAccept"));
    EXPECT_FALSE(app->isVisible());
    EXPECT_EQ(vindora->pending(), 5) << "the quit, not the window, ends them";
}

// Left open, the question counts down as the uploads go, and once the last
// one is in the window closes by itself.
TEST_F(CloseWithUploads, WaitingClosesTheWindowOnceTheLastUploadIsIn) {
    signInAndChoose();
    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})").delayed(150ms));
    capture("0001.jpg");
    capture("0002.jpg");
    showApp();
    ASSERT_TRUE(closeAndAsk());
    EXPECT_EQ(title(), "2 photos are still uploading");
    ASSERT_TRUE(spinUntil([&] { return title() == "1 photo is still uploading"; }, 5s)) << title().toStdString();
    EXPECT_EQ(text(), "Kiravo closes once it has reached Vindora. Quit now and it is not sent; the next start names it.");
    ASSERT_TRUE(spinUntil([&] { return !app->isVisible(); }, 5s));
    EXPECT_EQ(question(), nullptr);
    EXPECT_EQ(vindora->done(), 2);
}

// The sign-in expired: what waits for the next one cannot go while Kiravo
// waits, so the question says so; Dutch too.
TEST_F(CloseWithUploads, UploadsWaitingForASignInAreSaidSo) {
    signInAndChoose();
    service.on("POST", kPhotos, FakeAnswer::json(401, R"({"error": {"code": "token_expired", "message": "Expired"}})"));
    capture("0001.jpg");
    ASSERT_TRUE(spinUntil([&] { return !vindora->account(); }));
    capture("0002.jpg");
    capture("0003.jpg");
    showApp();
    ASSERT_TRUE(closeAndAsk());
    EXPECT_EQ(title(), "2 photos wait for a Vindora sign-in");
    EXPECT_EQ(text(), "Cancel keeps Kiravo open to sign in. Quit now and they are not sent; the next start names "
                      "them.");
    ASSERT_TRUE(press("confirmCancel"));

    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    ASSERT_TRUE(closeAndAsk());
    EXPECT_EQ(title(), "2 foto's wachten op een Vindora-aanmelding");
    EXPECT_EQ(text(), "Annuleren houdt Kiravo open om je aan te melden. Sluit je nu af, dan worden ze niet verstuurd; "
                      "de volgende start noemt ze.");
    EXPECT_EQ(question()->findChild<QPushButton*>("confirmAccept")->text(), "Nu afsluiten");
    ASSERT_TRUE(press("confirmAccept"));
    EXPECT_FALSE(app->isVisible());
}

// Saving locally off: the question about the captures that would be
// deleted comes after the uploads', and its count follows the uploads that
// end while it is open (each frees its capture), so what it says is what
// Keep keeps.
TEST_F(CloseWithUploads, TheKeepQuestionCountsTheCapturesFreedByUploadsBehindIt) {
    ASSERT_TRUE(runWithin(controller->setSaveLocally(false)).succeeded());
    // Two taken before the sign-in are only held for viewing.
    capture("0001.jpg");
    capture("0002.jpg");
    signInAndChoose();
    service.on("POST", kPhotos, FakeAnswer::json(200, R"({"files": []})").delayed(150ms));
    for (const char* name : {"0003.jpg", "0004.jpg", "0005.jpg"}) capture(name);
    showApp();
    ASSERT_TRUE(closeAndAsk());
    EXPECT_EQ(title(), "3 photos are still uploading");
    ASSERT_TRUE(press("confirmAccept"));  // Quit now: the uploads go on behind the next question

    ASSERT_TRUE(spinUntil([&] { return question() != nullptr; }));
    EXPECT_EQ(title(), QString("Keep the %1 captures that are not saved?").arg(controller->unsavedCaptures().size()));
    ASSERT_TRUE(spinUntil([&] { return vindora->pending() == 0; }, 5s));
    drainEvents();
    EXPECT_EQ(title(), "Keep the 5 captures that are not saved?");
    ASSERT_TRUE(press("choiceFirst"));
    EXPECT_FALSE(app->isVisible());
    EXPECT_EQ(controller->unsavedAtQuit(), TetherController::UnsavedAtQuit::keep);
    EXPECT_EQ(controller->unsavedCaptures().size(), 5);
}

// Nothing queued: the window closes without a word.
TEST_F(CloseWithUploads, NothingQueuedClosesAtOnce) {
    signInAndChoose();
    capture("0001.jpg");
    ASSERT_TRUE(settle());
    showApp();
    app->close();
    drainEvents();
    EXPECT_EQ(question(), nullptr);
    EXPECT_FALSE(app->isVisible());
}

}  // namespace
}  // namespace kiravo::testing
