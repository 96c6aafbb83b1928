// The Vindora screens under the offscreen platform: the summary and the
// gallery details in both languages, the sign-in form's states, the save
// options, the queue's status, the gallery picker and the new-gallery dialog.
#include "../../support/vindora_fixture.h"

#include "kit/action_button.h"
#include "kit/buttons.h"
#include "kit/labels.h"
#include "kit/option_row.h"
#include "ui/tether/camera_connection.h"
#include "ui/tether/save_options.h"
#include "ui/vindora/gallery_list.h"
#include "ui/vindora/vindora_galleries.h"
#include "ui/vindora/vindora_settings.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;

// The texts are compared straight from these two objects, so tests of plain functions need no
// change of the current strings. Tests of widgets switch with setCurrentStrings() and then call
// retranslate() on the page, because a widget takes its words from the current strings.
const AppLocalizationsEn en;
const AppLocalizationsNl nl;

// ---- Texts ----

struct DetailCase {
    // Names the case in failure output and also becomes the end of the test's name. GoogleTest
    // takes letters, digits and underscores there, and two cases with the same name would clash.
    const char* name;
    // Filled by position: id, name, type as the service sends it, the date if there is one, and
    // the number of photos.
    VindoraGallery gallery;
    const char* english;
    const char* dutch;
};

// GoogleTest finds this by the type of its argument. Without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }

class GalleryDetails : public ::testing::TestWithParam<DetailCase> {};

TEST_P(GalleryDetails, ReadInBothLanguages) {
    EXPECT_EQ(galleryDetails(en, GetParam().gallery).toStdString(), GetParam().english);
    EXPECT_EQ(galleryDetails(nl, GetParam().gallery).toStdString(), GetParam().dutch);
}

// A count of 1 takes the singular, 0 and the others the plural. A type that is not known is passed
// through untranslated while the count beside it is still translated. An empty type takes the
// count away with it: "collaboration" with 0 photos reads "Collaboration · 0 photos", but "" with
// 0 photos leaves just the date, and without a date an empty text, with no stray separator.
INSTANTIATE_TEST_SUITE_P(
    Texts, GalleryDetails,
    ::testing::Values(
        DetailCase{"full", {"g", "W", "delivery", QString("2024-06-01"), 3}, "Delivery · 2024-06-01 · 3 photos",
                   "Levering · 2024-06-01 · 3 foto's"},
        DetailCase{"one_photo_is_written_out", {"g", "W", "culling", std::nullopt, 1}, "Culling · 1 photo",
                   "Selectie · 1 foto"},
        DetailCase{"none_is_plural", {"g", "W", "collaboration", std::nullopt, 0}, "Collaboration · 0 photos",
                   "Samenwerking · 0 foto's"},
        DetailCase{"unknown_type_shows_as_sent", {"g", "W", "archive", std::nullopt, 5}, "archive · 5 photos",
                   "archive · 5 foto's"},
        DetailCase{"restored_shows_only_its_date", {"g", "W", "", QString("2023-01-02"), 0}, "2023-01-02", "2023-01-02"},
        DetailCase{"restored_without_date_shows_nothing", {"g", "W", "", std::nullopt, 0}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The parts are padded with zeros: month 3 becomes "03" and year 999 becomes "0999", so the text
// has the same length for both dates.
TEST(VindoraDates, IsoDateKeepsFourYearDigitsAndTwoForMonthAndDay) {
    EXPECT_EQ(isoDate(QDate(2025, 3, 9)), "2025-03-09");
    EXPECT_EQ(isoDate(QDate(999, 12, 31)), "0999-12-31");
}

// The tests change the state through the controller, the answers of the service and the token
// store, or through clicks and keys, and then read the widgets by object name. Changing an object
// name in the screens therefore breaks these tests, mostly as a null from find().
class VindoraScreens : public VindoraScreenFixture {
public:
    // Looks through all levels below `in`, or below the host when none is given, and gives null
    // when no child has both the name and the type W. Tests use that null to show that a part of
    // the page is gone, and not merely hidden.
    template <class W>
    W* find(const char* name, QWidget* in = nullptr) const {
        return (in ? in : host.get())->findChild<W*>(QString::fromLatin1(name));
    }
    // For dialogs opened by a click, where the test gets no pointer back. The check for visibility
    // passes over a closed dialog that is still waiting to be deleted. Gives null when none is
    // found, so callers assert on the result before they use it.
    QDialog* topDialog(const char* name) const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name) && w->isVisible()) return qobject_cast<QDialog*>(w);
        return nullptr;
    }
    // The page is bound to the controller that exists now and belongs to the host. A test that
    // makes the controller anew has to delete the old page first, or make the controller before it
    // calls this, as the page would otherwise refer to the one that was replaced.
    VindoraSettings* showSettings() {
        auto* page = new VindoraSettings(*vindora, host.get());
        page->resize(500, 700);
        page->show();
        return page;
    }
};

TEST_F(VindoraScreens, SummaryFollowsTheStateInBothLanguages) {
    // A lambda, so that both summaries are worked out again at each comparison and follow the
    // state of that moment.
    auto both = [&] { return std::pair{vindoraSummary(en, *vindora), vindoraSummary(nl, *vindora)}; };
    EXPECT_EQ(both(), (std::pair<QString, QString>{"Not signed in", "Niet aangemeld"}));
    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    EXPECT_EQ(both(), (std::pair<QString, QString>{"Choose a gallery to upload to", "Kies een galerij om naar te uploaden"}));
    // The galleries are loaded apart from the sign-in, so a finished signIn() does not mean they
    // are there. front() on an empty list would be undefined behaviour, hence the assertion before
    // it.
    ASSERT_TRUE(spinUntil([&] { return !vindora->galleries().empty(); }));
    ASSERT_TRUE(runWithin(vindora->selectGallery(vindora->galleries().front())).succeeded());
    EXPECT_EQ(both(), (std::pair<QString, QString>{"Wedding · upload JPEG", "Wedding · JPEG uploaden"}));

    // One failed, then one stuck sending and two waiting.
    service.onNext("POST", "/v1/galleries/g1/photos", FakeAnswer::json(500, R"({"error": {"code": "busy"}})"));
    service.on("POST", "/v1/galleries/g1/photos", FakeAnswer::stalled());
    capture("a.jpg");
    // Waiting here lets a.jpg use up the single 500 before anything else is queued. The stalled
    // answer then holds b.jpg in sending, so c.jpg and d.jpg stay behind it and the count cannot
    // move during the comparison: 1 sending and 2 waiting read as "uploading 3".
    ASSERT_TRUE(spinUntil([&] { return vindora->failed() == 1; }));
    capture("b.jpg");
    capture("c.jpg");
    capture("d.jpg");
    EXPECT_EQ(both(), (std::pair<QString, QString>{"Wedding · upload JPEG · uploading 3 · 1 failed",
                                                   "Wedding · JPEG uploaden · 3 uploaden · 1 mislukt"}));
    // Switching off changes the middle part of the summary and nothing else: what was queued
    // before is not dropped, so the 3 and the 1 stay as they were.
    ASSERT_TRUE(runWithin(vindora->setAutoUpload(false)).succeeded());
    EXPECT_EQ(both().first, "Wedding · not saving to Vindora · uploading 3 · 1 failed");
    EXPECT_EQ(both().second, "Wedding · niet opslaan in Vindora · 3 uploaden · 1 mislukt");
}

// A secret store that never answers: the page says the sign-in is being
// checked (and offers no form that could sign in twice) until the limit,
// then offers the form.
TEST_F(VindoraScreens, PageSaysTheSignInIsBeingCheckedUntilTheStoreAnswersOrTheLimitPasses) {
    // Starts a controller on a stored token whose store gives no answer. The token, the gate and
    // the limit are all set before makeVindora(), because the check of the saved sign-in begins
    // with the new controller.
    auto startSilentStore = [&](std::chrono::milliseconds limit) {
        vindora.reset();
        prefs.setValue("vindora.server", service.baseUrl());
        tokens->stored = kToken;
        tokens->answerGate = std::make_shared<QPromise<void>>();
        // A promise that is started but not finished keeps its future pending, which is what makes
        // the store silent for as long as the gate lives.
        tokens->answerGate->start();
        signInCheckLimit = limit;
        makeVindora();
        return showSettings();
    };
    {
        SCOPED_TRACE("while checking");
        // Sixty seconds is far more than this block takes, so the limit cannot pass while the
        // texts are compared.
        auto* page = startSilentStore(60s);
        drainEvents();
        auto* checking = find<QLabel>("vindoraCheckingText", page);
        ASSERT_TRUE(checking);
        EXPECT_TRUE(checking->isVisible());
        EXPECT_EQ(checking->text(), "Checking the saved sign-in…");
        EXPECT_FALSE(find<QWidget>("vindoraSignIn", page));
        EXPECT_EQ(vindoraSummary(en, *vindora), "Checking the saved sign-in…");
        EXPECT_EQ(vindoraSummary(nl, *vindora), "Opgeslagen aanmelding controleren…");
        setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
        page->retranslate();
        // Looked up again, since retranslate() may build the label anew and the earlier pointer
        // would then be dangling.
        checking = find<QLabel>("vindoraCheckingText", page);
        ASSERT_TRUE(checking);
        EXPECT_EQ(checking->text(), "Opgeslagen aanmelding controleren…");
        // The current strings are not tied to this page. Without going back to English, the page
        // made after the limit would be in Dutch.
        setCurrentStrings(lookupAppLocalizations(QLocale("en")));
        delete page;
    }
    SCOPED_TRACE("after the limit");
    auto* page = startSilentStore(1ms);
    // The form appears through the event loop once the limit has run out, so it is polled for. The
    // five seconds leave room for a slow machine and say nothing about the limit itself, which is
    // 1 ms.
    ASSERT_TRUE(spinUntil([&] { return find<QWidget>("vindoraSignIn", page) != nullptr; }, 5s));
    EXPECT_FALSE(find<QWidget>("vindoraChecking", page));
    EXPECT_EQ(vindoraSummary(en, *vindora), "Not signed in");
    // Running out of time does not show that the token is bad, so it has to stay in the store for
    // a later start.
    EXPECT_EQ(tokens->deletes, 0);
    // Dropping the last owner of an unfinished QPromise cancels and finishes its future, so
    // nothing is left waiting on the store when the fixture is taken down.
    tokens->answerGate.reset();
}

// ---- The sign-in form ----

TEST_F(VindoraScreens, SignInFormAsksForBothFieldsAndSendsThePasswordAsTyped) {
    // Stored before the controller and the page are made, so the form finds the address when it is
    // first filled.
    prefs.setValue("vindora.email", "kept@example.com");
    makeVindora();
    auto* page = showSettings();
    auto* email = find<QLineEdit>("vindoraEmail", page);
    auto* password = find<QLineEdit>("vindoraPassword", page);
    auto* button = find<ActionButton>("signInButton", page);
    auto* error = find<QLabel>("signInError", page);
    ASSERT_TRUE(email && password && button && error);
    EXPECT_EQ(email->text(), "kept@example.com");  // the last e-mail used
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    // Three spaces count as no e-mail: the form answers by itself and no request goes out.
    email->setText("   ");
    password->setText("pw");
    button->click();
    EXPECT_TRUE(error->isVisibleTo(page));
    EXPECT_EQ(error->text(), "Enter your email and password");
    EXPECT_TRUE(service.requests().empty());

    email->setText("ann@example.com");
    // The same three spaces are a valid password, as spaces may belong to one. They have to arrive
    // in the body untouched, so trimming both fields alike would break this.
    password->setText("   ");
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return vindora->account().has_value(); }));
    EXPECT_TRUE(service.requestsTo("POST", "/v1/auth/token").at(0).body.contains(R"("password":"   ")"));
}

// Said where the sign-in is given: beside the account when the keychain did
// not keep it, above the form at a start that finds a kept one gone.
TEST_F(VindoraScreens, SignInNoticesStandBesideTheAccountAndAboveTheForm) {
    tokens->writeFailure = "No secret service";
    auto* page = showSettings();
    ASSERT_TRUE(find<QLabel>("signInNotice", page));
    // The label exists even while there is nothing to say, so the test looks at its visibility and
    // not at whether it can be found.
    EXPECT_FALSE(find<QLabel>("signInNotice", page)->isVisibleTo(page));
    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    QLabel* notice = nullptr;
    // The account's part of the page comes into being after the sign-in, so the label is looked up
    // anew at each try instead of once before the wait.
    ASSERT_TRUE(spinUntil([&] {
        notice = find<QLabel>("accountNotice", page);
        return notice && notice->isVisibleTo(page);
    }));
    EXPECT_TRUE(notice->text().startsWith("Signed in for this run only")) << notice->text().toStdString();

    delete page;
    // Kept this time, and then gone from the keychain.
    ASSERT_TRUE(runWithin(vindora->signOut()).succeeded());
    tokens->writeFailure.reset();
    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    ASSERT_EQ(tokens->stored, std::optional<QString>(kToken));
    tokens->stored.reset();
    makeVindora();
    ASSERT_TRUE(spinUntil([&] { return !vindora->checkingSignIn(); }));
    page = showSettings();
    ASSERT_TRUE(spinUntil([&] {
        notice = find<QLabel>("signInNotice", page);
        return notice && notice->isVisibleTo(page);
    }));
    EXPECT_EQ(notice->text(), "The saved Vindora sign-in of ann@example.com is no longer in the keychain; sign in again");
    EXPECT_EQ(vindoraSummary(en, *vindora), "Not signed in");
}

TEST_F(VindoraScreens, SignInFormIsBusyWhileSigningInAndShowsARefusal) {
    service.on("POST", "/v1/auth/token",
               FakeAnswer::json(401, R"({"error": {"code": "invalid_credentials", "message": "No"}})").delayed(150ms));
    auto* page = showSettings();
    auto* email = find<QLineEdit>("vindoraEmail", page);
    auto* password = find<QLineEdit>("vindoraPassword", page);
    auto* button = find<ActionButton>("signInButton", page);
    email->setText("ann@example.com");
    password->setText("wrong");
    button->click();
    // The answer is held back for 150 ms, which gives this wait time to catch the form while it is
    // busy. With an answer at once the state could be over before it was seen.
    ASSERT_TRUE(spinUntil([&] { return vindora->signingIn() && !button->isEnabled(); }));
    EXPECT_FALSE(email->isEnabled());
    EXPECT_FALSE(password->isEnabled());
    EXPECT_TRUE(button->busy());
    EXPECT_TRUE(button->label().isEmpty());  // the spinner in place of the label

    ASSERT_TRUE(spinUntil([&] { return !vindora->signingIn() && button->isEnabled(); }));
    auto* error = find<QLabel>("signInError", page);
    EXPECT_TRUE(error->isVisibleTo(page));
    EXPECT_TRUE(error->text().startsWith("Wrong email or password."));
    EXPECT_TRUE(email->isEnabled());
    EXPECT_TRUE(password->isEnabled());
    EXPECT_EQ(button->label(), "Sign in");
    // The e-mail stays for a correction; the password went with the request.
    EXPECT_EQ(email->text(), "ann@example.com");
    EXPECT_EQ(password->text(), "");
}

// The password does not outlive its request: the field is emptied as it is
// sent, its undo steps (every character typed) dropped, and the buffer the
// request was made from overwritten once the body is made, whether the
// service takes it or refuses it.
TEST_F(VindoraScreens, ThePasswordIsClearedFromTheFormOnceSent) {
    // Refuses the first attempt alone; the second one gets the fixture's usual answer. The loop so
    // takes the same path once through a refusal and once through a success.
    service.onNext("POST", "/v1/auth/token",
                   FakeAnswer::json(401, R"({"error": {"code": "invalid_credentials", "message": "No"}})"));
    auto* page = showSettings();
    auto* email = find<QLineEdit>("vindoraEmail", page);
    auto* password = find<QLineEdit>("vindoraPassword", page);
    email->setText("ann@example.com");
    for (const char* typed : {"wrong pass", "s3cret pass"}) {
        SCOPED_TRACE(typed);
        password->setFocus();
        QTest::keyClicks(password, typed);
        // What the field holds, sharing its buffer as every copy handed down does.
        const QString held = password->text();
        // Makes sure that there is text to be overwritten. With an empty string the count of zeros
        // further down would be 0 of 0 and prove nothing.
        ASSERT_EQ(held, QString::fromLatin1(typed));
        QTest::keyClick(password, Qt::Key_Return);
        EXPECT_EQ(password->text(), "") << "emptied as it is sent";
        EXPECT_FALSE(password->isUndoAvailable()) << "its undo steps hold every character";
        ASSERT_TRUE(spinUntil([&] { return !vindora->signingIn(); }));
        // QString shares its buffer between copies until one of them is changed through the
        // ordinary calls. `held` can turn to zeros only if the shared buffer itself is overwritten
        // in place; clearing another copy would leave this one readable. The length stays, so
        // "wrong pass" has to give 10 zero characters out of 10.
        EXPECT_EQ(held.count(QChar(0)), held.size()) << "the buffer still reads " << held.toStdString();
    }
    ASSERT_TRUE(vindora->account());
    const auto sent = service.requestsTo("POST", "/v1/auth/token");
    // Exactly one request for each press of Enter: an attempt sent twice would show up here.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].body.contains(R"("password":"wrong pass")"));
    EXPECT_TRUE(sent[1].body.contains(R"("password":"s3cret pass")"));
}

// The footnote promises a lasting sign-in only where a keychain can keep it.
TEST_F(VindoraScreens, FootnoteSaysASignInLastsForThisRunWithoutAKeychain) {
    // The end of the footnote is the same in both languages, so it is added to the expected texts
    // instead of being repeated in the cases.
    const QString server = " Server: " + service.baseUrl();
    struct Case {
        const char* name;
        std::optional<QString> readFailure;
        const char* en;
        const char* nl;
    } cases[] = {
        {"keychain_answers", std::nullopt, "You stay signed in on this device; the password itself is not stored.",
         "Je blijft aangemeld op dit apparaat; het wachtwoord zelf wordt niet opgeslagen."},
        {"no_keychain", QString("No keychain service available"),
         "You stay signed in until Kiravo closes: the keychain cannot keep the sign-in on this device. The password "
         "itself is not stored.",
         "Je blijft aangemeld tot Kiravo sluit: de sleutelhanger kan de aanmelding op dit apparaat niet bewaren. Het "
         "wachtwoord zelf wordt niet opgeslagen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the controller is made, as the store is read at its start. No value means
        // that the store answers; a text is the failure it reports.
        tokens->readFailure = c.readFailure;
        makeVindora();
        // While the saved sign-in is being checked the page offers no form and so has no footnote.
        // The page is made after the check to find it there at once.
        ASSERT_TRUE(spinUntil([&] { return !vindora->checkingSignIn(); }));
        auto* page = showSettings();
        auto* footnote = find<QLabel>("signInFootnote", page);
        ASSERT_TRUE(footnote);
        EXPECT_EQ(footnote->text(), QString::fromUtf8(c.en) + server);
        setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
        page->retranslate();
        EXPECT_EQ(find<QLabel>("signInFootnote", page)->text(), QString::fromUtf8(c.nl) + server);
        setCurrentStrings(lookupAppLocalizations(QLocale("en")));
        // The next round replaces the controller, so the page bound to this one has to go first.
        delete page;
    }
}

// Enter in the password field signs in; the fields are disabled meanwhile,
// which sends the focus elsewhere (in the dialog: to its close button). A
// refusal gives it back to the password, so the correction can be typed.
TEST_F(VindoraScreens, ARefusalGivesTheFocusBackToThePassword) {
    service.on("POST", "/v1/auth/token",
               FakeAnswer::json(401, R"({"error": {"code": "invalid_credentials", "message": "No"}})").delayed(50ms));
    auto* page = showSettings();
    // A second widget that can take the focus. Qt moves the focus on when the focused field is
    // disabled, and this gives it somewhere to go, as the dialog's close button does.
    auto* close = new QPushButton("close", host.get());
    close->show();
    // hasFocus() is true only inside the active window, so without this step and the wait after it
    // both checks of the focus would mean nothing.
    QApplication::setActiveWindow(host.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    auto* email = find<QLineEdit>("vindoraEmail", page);
    auto* password = find<QLineEdit>("vindoraPassword", page);
    email->setText("ann@example.com");
    password->setFocus();
    QTest::keyClicks(password, "wrong");
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return vindora->signingIn(); }));
    EXPECT_FALSE(password->hasFocus());
    ASSERT_TRUE(spinUntil([&] { return find<QLabel>("signInError", page)->isVisibleTo(page); }));
    EXPECT_TRUE(password->hasFocus()) << "the focus is on "
                                      << (QApplication::focusWidget()
                                              ? QApplication::focusWidget()->metaObject()->className()
                                              : "nothing");
    // Typing replaces the refused password.
    QTest::keyClicks(password, "secret");
    EXPECT_EQ(password->text(), "secret");
}

TEST_F(VindoraScreens, UnreadableAnswerIsShownAndTheFormIsUsableAgain) {
    // The status says success but the body has no token, so the sign-in cannot be completed. The
    // form must treat that as a failure, with a message and a button that works again, and not
    // stay busy.
    service.on("POST", "/v1/auth/token", FakeAnswer::json(200, R"({"account": {"name": "Ann"}})"));
    auto* page = showSettings();
    find<QLineEdit>("vindoraEmail", page)->setText("ann@example.com");
    find<QLineEdit>("vindoraPassword", page)->setText("pw");
    find<ActionButton>("signInButton", page)->click();
    auto* error = find<QLabel>("signInError", page);
    ASSERT_TRUE(spinUntil([&] { return error->isVisibleTo(page); }));
    EXPECT_TRUE(error->text().startsWith("Vindora's answer could not be read"));
    EXPECT_TRUE(find<ActionButton>("signInButton", page)->isEnabled());
}

TEST_F(VindoraScreens, FormKeepsWhatIsTypedWhileTheControllerChanges) {
    auto* page = showSettings();
    auto* email = find<QLineEdit>("vindoraEmail", page);
    email->setText("half@exa");
    ASSERT_TRUE(runWithin(vindora->setFormat(UploadFormat::raw)).succeeded());
    drainEvents();
    // Compares the pointer as well as the text: a field built anew with the same text would still
    // lose the cursor, the selection and the focus of someone typing.
    EXPECT_EQ(find<QLineEdit>("vindoraEmail", page), email);
    EXPECT_EQ(email->text(), "half@exa");
}

TEST_F(VindoraScreens, AccountRowShowsNameOrEmailAndTheAddress) {
    auto* page = showSettings();
    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    drainEvents();
    EXPECT_FALSE(find<QLineEdit>("vindoraEmail", page));
    EXPECT_EQ(find<QLabel>("accountTitle", page)->text(), "Ann");
    // With a name known, the name is the title and the e-mail stands above the server address. The
    // second account comes without a name: there the e-mail moves up to the title and is not
    // repeated below.
    EXPECT_EQ(find<QLabel>("accountSubtitle", page)->text(), "ann@example.com\n" + service.baseUrl());

    ASSERT_TRUE(runWithin(vindora->signOut()).succeeded());
    drainEvents();
    EXPECT_TRUE(find<QLineEdit>("vindoraEmail", page));
    service.on("POST", "/v1/auth/token", FakeAnswer::json(200, R"({"token": "t", "account": {"email": "bo@example.com"}})"));
    ASSERT_TRUE(runWithin(vindora->signIn("bo@example.com", kPassword)).succeeded());
    drainEvents();
    EXPECT_EQ(find<QLabel>("accountTitle", page)->text(), "bo@example.com");
    EXPECT_EQ(find<QLabel>("accountSubtitle", page)->text(), service.baseUrl());
}

// ---- Save options and the queue's status ----

TEST_F(VindoraScreens, SwitchingUploadOffHidesTheOptionsButNotTheQueue) {
    signInAndChoose();
    service.onNext("POST", "/v1/galleries/g1/photos", FakeAnswer::json(500, R"({"error": {"code": "busy", "message": "Busy"}})"));
    capture("a.jpg");
    ASSERT_TRUE(spinUntil([&] { return vindora->failed() == 1; }));
    auto* page = showSettings();
    drainEvents();
    auto* options = page->findChild<VindoraSaveOptions*>();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->galleryRow()->title()->text(), "Wedding");
    EXPECT_EQ(options->galleryRow()->action()->text(), "Change");
    EXPECT_TRUE(options->statusLine()->isVisibleTo(page));
    EXPECT_EQ(options->statusLine()->text(), "1 failed");
    EXPECT_EQ(options->statusLine()->property("tone").toString(), "error");
    EXPECT_TRUE(options->retryButton()->isVisibleTo(page));

    // The one failed upload is still in the queue at this point. The options, with their own
    // status line, disappear with the switch, so the page's separate status part has to remain as
    // the place where the failure can be seen.
    options->uploadSwitch()->click();
    ASSERT_TRUE(spinUntil([&] { return !vindora->autoUpload(); }));
    drainEvents();
    // Asked for again, as the page may have built its options anew when the controller changed.
    options = page->findChild<VindoraSaveOptions*>();
    EXPECT_FALSE(options->galleryRow()->isVisibleTo(page));
    EXPECT_FALSE(options->formatChoice()->isVisibleTo(page));
    EXPECT_FALSE(options->statusLine()->isVisibleTo(page));
    EXPECT_TRUE(find<QWidget>("uploadStatus", page));
}

TEST_F(VindoraScreens, FormatChoiceSetsTheControllersFormat) {
    signInAndChoose();
    // Stands alone, without a page or a parent. As a local object it is destroyed at the end of
    // the test, before the fixture's controller that it refers to.
    VindoraSaveOptions options(*vindora);
    EXPECT_TRUE(options.formatChoice()->segment(0)->isChecked());
    options.formatChoice()->segment(1)->click();
    // The click goes through the controller, so the test waits for the controller's format before
    // it reads the marks. Segment 0 is the choice at the start and segment 1 is raw; exactly one
    // of the two may be checked.
    ASSERT_TRUE(spinUntil([&] { return vindora->uploadFormat() == UploadFormat::raw; }));
    EXPECT_TRUE(options.formatChoice()->segment(1)->isChecked());
    EXPECT_FALSE(options.formatChoice()->segment(0)->isChecked());
}

TEST_F(VindoraScreens, UploadStatusShowsTheLastEightNewestFirstWithRetry) {
    signInAndChoose();
    service.onNext("POST", "/v1/galleries/g1/photos", FakeAnswer::json(500, R"({"error": {"code": "x", "message": "Full"}})"));
    // Ten captures with a single refused request give 9 uploaded and 1 failed. The counts cover
    // all ten, while the rows stop after eight: p9 down to p2, with p1 and p0 left out.
    for (int i = 0; i < 10; ++i) capture(QStringLiteral("p%1.jpg").arg(i));
    ASSERT_TRUE(settle());
    auto* page = showSettings();
    drainEvents();
    EXPECT_EQ(find<QLabel>("uploadCounts", page)->text(), "9 uploaded · 1 failed");
    QStringList files, details;
    for (auto* label : page->findChildren<ElidedLabel*>("uploadFile")) files.append(label->text());
    for (auto* label : page->findChildren<ElidedLabel*>("uploadDetail")) details.append(label->text());
    EXPECT_EQ(files, (QStringList{"p9.jpg", "p8.jpg", "p7.jpg", "p6.jpg", "p5.jpg", "p4.jpg", "p3.jpg", "p2.jpg"}));
    EXPECT_EQ(details.front(), "Wedding");

    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    page->retranslate();
    drainEvents();
    EXPECT_EQ(find<QLabel>("uploadCounts", page)->text(), "9 geüpload · 1 mislukt");
    setCurrentStrings(lookupAppLocalizations(QLocale("en")));
    page->retranslate();
    drainEvents();

    // The 500 was meant for one request and is used up, so the retry gets the usual answer and 9 +
    // 1 becomes 10. With nothing failed any more the button is taken away, not just hidden.
    find<QPushButton>("retryFailed", page)->click();
    ASSERT_TRUE(settle());
    drainEvents();
    EXPECT_EQ(find<QLabel>("uploadCounts", page)->text(), "10 uploaded");
    EXPECT_FALSE(find<QPushButton>("retryFailed", page));
}

// Names of one shoot differ only at their end: a narrow page cuts them in
// the middle, so the sequence number still tells the uploads apart.
TEST_F(VindoraScreens, UploadStatusKeepsTheEndOfALongFileName) {
    signInAndChoose();
    capture("20261216-Smith Wedding Reception Evening-0041.jpg");
    ASSERT_TRUE(settle());
    auto* page = showSettings();
    // Narrower than the 500 that showSettings() gives, so that the name no longer fits and has to
    // be cut.
    page->resize(300, 700);
    drainEvents();
    auto* file = find<ElidedLabel>("uploadFile", page);
    ASSERT_NE(file, nullptr);
    const QString shown = file->shownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "too narrow for the whole name: " << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("2026")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("0041.jpg")) << shown.toStdString();
}

// ---- The gallery picker ----

TEST_F(VindoraScreens, PickerSearchesChoosesAndCloses) {
    service.on("GET", "/v1/galleries", FakeAnswer::json(200, R"({"galleries": [
        {"id": "g1", "name": "Wedding", "type": "delivery", "photo_count": 3},
        {"id": "g3", "name": "<b>Bold</b> wedding", "type": "culling", "photo_count": 1}]})"));
    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    ASSERT_TRUE(spinUntil([&] { return !vindora->galleries().empty(); }));
    QDialog* picker = showGalleryPicker(host.get(), *vindora);
    auto* list = picker->findChild<GalleryListView*>("galleryList");
    ASSERT_TRUE(list);
    auto rows = [&] {
        QStringList titles;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            titles.append(list->model()->index(row, 0).data().toString());
        return titles;
    };
    drainEvents();
    // Service text as it is: no markup made of it.
    EXPECT_EQ(rows(), (QStringList{"Wedding", "<b>Bold</b> wedding"}));

    auto* search = picker->findChild<QLineEdit*>("gallerySearch");
    // Capitals in the search match lower case and the other way round: "WEDD" finds "Wedding" as
    // well as "<b>Bold</b> wedding".
    search->setText("WEDD");
    drainEvents();
    EXPECT_EQ(rows().size(), 2);
    search->setText("zzz");
    drainEvents();
    auto* empty = picker->findChild<QLabel*>("pickerEmpty");
    EXPECT_TRUE(empty->isVisibleTo(picker));
    EXPECT_EQ(empty->text(), "No matches");
    search->setText("bold");
    drainEvents();
    ASSERT_EQ(rows(), QStringList{"<b>Bold</b> wedding"});

    // Closing may delete the dialog. The QPointer turns null then, so the wait below can ask about
    // it without touching a deleted object.
    QPointer<QDialog> open(picker);
    // Item views take mouse events on their viewport, so the click is sent there. Row 0 of the
    // filtered list is the second gallery of the full one: choosing g3 shows that the click
    // follows the rows on screen and not the unfiltered order.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(0).center());
    ASSERT_TRUE(spinUntil([&] { return vindora->gallery() && vindora->gallery()->id == "g3"; }));
    ASSERT_TRUE(spinUntil([&] { return !open || !open->isVisible(); }));
}

TEST_F(VindoraScreens, PickerLoadsAnEmptyListAndShowsLoadingAndErrors) {
    prefs.setValue("vindora.server", service.baseUrl());
    prefs.setValue("vindora.galleryId", "g1");
    tokens->stored = kToken;
    // The delay keeps each load running long enough for the disabled button and the progress bar
    // to be seen.
    service.on("GET", "/v1/galleries", FakeAnswer::json(200, R"({"galleries": []})").delayed(100ms));
    makeVindora();
    // The controller starts loading by itself from the stored token. That load has to end first,
    // so that the loading seen below is the one the picker started.
    ASSERT_TRUE(spinUntil([&] { return !vindora->loadingGalleries(); }));
    QDialog* picker = showGalleryPicker(host.get(), *vindora);  // the list is empty: loads again
    auto* refresh = picker->findChild<QToolButton*>("pickerRefresh");
    ASSERT_TRUE(spinUntil([&] { return vindora->loadingGalleries(); }));
    drainEvents();
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_TRUE(picker->findChild<QProgressBar*>("pickerProgress")->isVisibleTo(picker));
    ASSERT_TRUE(spinUntil([&] { return !vindora->loadingGalleries(); }));
    drainEvents();
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(picker->findChild<QLabel*>("pickerEmpty")->text(), "No galleries yet. Create one with New.");

    service.on("GET", "/v1/galleries", FakeAnswer::json(503, R"({"error": {"code": "down", "message": "Down for maintenance"}})"));
    refresh->click();
    ASSERT_TRUE(spinUntil([&] { return vindora->galleryError().has_value(); }));
    drainEvents();
    auto* error = picker->findChild<QLabel*>("pickerError");
    EXPECT_TRUE(error->isVisibleTo(picker));
    EXPECT_EQ(error->text(), "Down for maintenance");
    // The list is still empty, but the error takes the place of the text about it: after a failed
    // load, an invitation to create the first gallery would mislead.
    EXPECT_FALSE(picker->findChild<QLabel*>("pickerEmpty")->isVisibleTo(picker));
}

// Wedding deleted on the service while it is the target. Its list could not
// be loaded again at once; the sheet no longer names it as the target but
// says that it is gone, and a picker opened after the answer loads the list
// again instead of showing the stale one with its check mark.
TEST_F(VindoraScreens, AGalleryDeletedOnTheServiceIsNoLongerTheTargetAndThePickerLoadsAgain) {
    signInAndChoose();
    auto* page = showSettings();
    service.on("POST", "/v1/galleries/g1/photos",
               FakeAnswer::json(404, R"({"error": {"code": "not_found", "message": "No such gallery"}})"));
    service.on("GET", "/v1/galleries", FakeAnswer::json(503, R"({"error": {"code": "down", "message": "Down"}})"));
    capture("a.jpg");
    // Two things follow from the capture: the upload fails with 404, and the list is asked for
    // again and gets 503. Both must be over, or the count of loads taken further down could still
    // change.
    ASSERT_TRUE(spinUntil([&] { return vindora->failed() == 1 && !vindora->loadingGalleries(); }));
    drainEvents();
    ASSERT_TRUE(vindora->galleryGone());
    auto* options = page->findChild<VindoraSaveOptions*>();
    ASSERT_TRUE(options);
    EXPECT_EQ(options->galleryRow()->title()->text(), "Choose a gallery");
    EXPECT_EQ(options->galleryRow()->action()->text(), "Choose");
    EXPECT_TRUE(options->goneLine()->isVisibleTo(page));
    EXPECT_EQ(options->goneLine()->text(), "The gallery Wedding no longer exists on Vindora; choose another gallery");
    EXPECT_EQ(options->goneLine()->property("tone").toString(), "error");
    EXPECT_EQ(vindoraSummary(en, *vindora), "The gallery Wedding no longer exists on Vindora; choose another gallery");
    EXPECT_EQ(vindoraSummary(nl, *vindora), "De galerij Wedding bestaat niet meer op Vindora; kies een andere galerij");

    // Counted before the picker opens, because earlier steps have loaded the list too. The
    // comparison with loads + 1 then shows one load made by the picker itself.
    const size_t loads = service.requestsTo("GET", "/v1/galleries").size();
    service.on("GET", "/v1/galleries", FakeAnswer::json(200, R"({"galleries": [{"id": "g2", "name": "Studio"}]})"));
    QDialog* picker = showGalleryPicker(host.get(), *vindora);
    ASSERT_TRUE(spinUntil([&] { return service.requestsTo("GET", "/v1/galleries").size() == loads + 1; }));
    ASSERT_TRUE(spinUntil([&] { return !vindora->loadingGalleries(); }));
    drainEvents();
    auto* list = picker->findChild<GalleryListView*>("galleryList");
    ASSERT_TRUE(list);
    QStringList rows;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        rows.append(index.data(Qt::AccessibleTextRole).toString());
        // The old target is gone from the service and nothing has been chosen since, so no row may
        // carry the mark.
        EXPECT_FALSE(index.data(GalleryListModel::ChosenRole).toBool()) << rows.back().toStdString();
    }
    EXPECT_EQ(rows, QStringList{"Studio"});
    EXPECT_FALSE(vindora->galleriesStale());

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(0).center());
    ASSERT_TRUE(spinUntil([&] { return vindora->gallery() && vindora->gallery()->id == "g2"; }));
    drainEvents();
    EXPECT_EQ(options->galleryRow()->title()->text(), "Studio");
    EXPECT_FALSE(options->goneLine()->isVisibleTo(page));
}

// ---- The new-gallery dialog ----

TEST_F(VindoraScreens, NewGalleryNeedsANameAndAFailureKeepsTheDialogOpen) {
    signInAndChoose();
    service.on("POST", "/v1/galleries",
               FakeAnswer::json(422, R"({"error": {"code": "invalid", "message": "Invalid input", "fields": {"name": "taken"}}})")
                   .delayed(100ms));
    QPointer<QDialog> dialog = openNewGalleryDialog(host.get(), *vindora);
    auto* name = dialog->findChild<QLineEdit*>("galleryName");
    auto* create = dialog->findChild<ActionButton*>("createGallery");
    auto* error = dialog->findChild<QLabel*>("newGalleryError");
    EXPECT_EQ(dialog->findChild<QComboBox*>("galleryType")->currentData().toString(), "delivery");
    EXPECT_EQ(dialog->findChild<QLabel*>("shootDate")->text(), isoDate(QDate::currentDate()));

    // A name of nothing but spaces is refused by the dialog itself, before a request is made.
    name->setText("   ");
    create->click();
    EXPECT_EQ(error->text(), "Enter a name");
    EXPECT_TRUE(error->isVisibleTo(dialog));
    EXPECT_TRUE(service.requestsTo("POST", "/v1/galleries").empty());

    name->setText("Taken");
    create->click();
    // Checked straight after the click, with no event loop between: the form has to be locked
    // within the click itself, so that a second click cannot send a second request. The delayed
    // answer keeps it locked during these checks.
    EXPECT_FALSE(name->isEnabled());
    EXPECT_FALSE(create->isEnabled());
    EXPECT_TRUE(create->busy());
    EXPECT_FALSE(dialog->findChild<QPushButton*>("cancelGallery")->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return create->isEnabled(); }));
    EXPECT_TRUE(dialog && dialog->isVisible());
    // The message of the answer and the reason given for the field are put together: "Invalid
    // input" and "taken" become "Invalid input (taken)".
    EXPECT_EQ(error->text(), "Invalid input (taken)");
    EXPECT_TRUE(name->isEnabled());
    EXPECT_EQ(create->label(), "Create");
    dialog->close();
}

TEST_F(VindoraScreens, NewGalleryClosesItselfAndThePickerOnceMade) {
    signInAndChoose();
    service.on("POST", "/v1/galleries",
               FakeAnswer::json(201, R"({"gallery": {"id": "g9", "name": "Portraits", "type": "culling", "photo_count": 0}})"));
    QPointer<QDialog> picker = showGalleryPicker(host.get(), *vindora);
    picker->findChild<QPushButton*>("newGallery")->click();
    QPointer<QDialog> dialog = topDialog("newGalleryDialog");
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>("galleryName")->setText("Portraits");
    // Index 2 is the culling type, as the end of the request's body shows. Reordering the types in
    // the box would break this test.
    dialog->findChild<QComboBox*>("galleryType")->setCurrentIndex(2);
    QTest::keyClick(dialog->findChild<QLineEdit*>("galleryName"), Qt::Key_Return);
    // Both pointers turn null only when the dialogs are deleted, so this asks for more than being
    // closed: neither may stay behind hidden under the host.
    ASSERT_TRUE(spinUntil([&] { return !dialog && !picker; }));
    EXPECT_EQ(vindora->gallery()->id, "g9");
    EXPECT_TRUE(service.requestsTo("POST", "/v1/galleries").at(0).body.endsWith(R"("type":"culling"})"));
}

TEST_F(VindoraScreens, DatePickerOffersOnly2000To2100AndAChoiceChangesTheDate) {
    signInAndChoose();
    QDialog* dialog = openNewGalleryDialog(host.get(), *vindora);
    // The date picker opens without blocking the click, so the test goes on and finds it among the
    // top-level windows.
    dialog->findChild<QPushButton*>("changeDate")->click();
    QDialog* picker = topDialog("datePicker");
    ASSERT_TRUE(picker);
    auto* calendar = picker->findChild<QCalendarWidget*>("calendar");
    EXPECT_EQ(calendar->minimumDate(), QDate(2000, 1, 1));
    EXPECT_EQ(calendar->maximumDate(), QDate(2100, 1, 1));
    calendar->setSelectedDate(QDate(1999, 5, 5));  // outside: held at the first day
    EXPECT_EQ(calendar->selectedDate(), QDate(2000, 1, 1));
    calendar->setSelectedDate(QDate(2031, 7, 4));
    // Selecting a day in the calendar is not yet the choice; this button hands the selected date
    // over to the dialog, which shows it in the isoDate() form.
    picker->findChild<QPushButton*>("pickDate")->click();
    EXPECT_EQ(dialog->findChild<QLabel*>("shootDate")->text(), "2031-07-04");
    dialog->close();
}

}  // namespace
}  // namespace kiravo::testing
