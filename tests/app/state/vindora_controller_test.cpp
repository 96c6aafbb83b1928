// The Vindora controller's start, sign-in and sign-out, galleries and the
// rule that a saved sign-in belongs to one service address.
#include "../support/vindora_fixture.h"

#include <QRegularExpression>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;

class VindoraControllerTest : public VindoraFixture {};

// ---- Start: stored server × saved token ----

enum class Server { absent, same, other };
enum class Token { none, present, readError };

struct StartCase {
    const char* name;
    Server server;
    Token token;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class VindoraStart : public VindoraFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(VindoraStart, KeepsTheSignInOnlyForTheSameService) {
    const StartCase& c = GetParam();
    prefs.setValue("vindora.email", "ann@example.com");
    prefs.setValue("vindora.accountName", "Ann");
    prefs.setValue("vindora.galleryId", "g1");
    prefs.setValue("vindora.galleryName", "Wedding (saved)");
    prefs.setValue("vindora.uploadFormat", "raw");
    prefs.setValue("vindora.autoUpload", false);
    if (c.server == Server::same) prefs.setValue("vindora.server", service.baseUrl());
    if (c.server == Server::other) prefs.setValue("vindora.server", "https://other.example");
    if (c.token == Token::present) tokens->stored = kToken;
    if (c.token == Token::readError) tokens->readFailure = "The keyring is locked";

    auto& v = makeVindora();
    const bool same = c.server == Server::same;
    const bool restored = same && c.token == Token::present;

    EXPECT_EQ(v.account().has_value(), restored);
    if (restored) { EXPECT_EQ(*v.account(), (VindoraAccount{"Ann", "ann@example.com"})); }
    EXPECT_EQ(v.gallery().has_value(), same);
    if (same) { EXPECT_EQ(v.gallery()->name, "Wedding (saved)"); }
    EXPECT_EQ(prefs.values().contains("vindora.galleryId"), same);
    EXPECT_EQ(prefs.values().contains("vindora.galleryName"), same);
    // A token of another service is deleted with its account name.
    const bool dropped = !same && c.token == Token::present;
    EXPECT_EQ(tokens->deletes, dropped ? 1 : 0);
    EXPECT_EQ(tokens->stored.has_value(), c.token == Token::present && !dropped);
    // Signed in last time, yet the keychain holds nothing: said on screen
    // and beside the form, and the account is no longer taken as signed in.
    const bool lost = same && c.token == Token::none;
    EXPECT_EQ(prefs.values().contains("vindora.accountName"), !dropped && !lost);
    const QString lostText = "The saved Vindora sign-in of ann@example.com is no longer in the keychain; sign in again";
    EXPECT_EQ(logTexts().contains("Vindora: the saved Vindora sign-in of ann@example.com is no longer in the keychain; "
                                  "sign in again"),
              lost);
    EXPECT_EQ(v.signInNotice(), lost ? std::optional<QString>(lostText) : std::nullopt);
    if (lost) { EXPECT_TRUE(controller->log().front().error); }
    // What is not tied to the service stays.
    EXPECT_EQ(v.email(), "ann@example.com");
    EXPECT_EQ(v.uploadFormat(), UploadFormat::raw);
    EXPECT_FALSE(v.autoUpload());
    EXPECT_TRUE(bool(controller->uploadHook()));

    const bool readFailed = c.token == Token::readError;
    // The program's own words first, the store's after them; only where a
    // sign-in of this service was kept.
    EXPECT_EQ(logTexts().contains("Vindora: the keychain could not give the saved sign-in, so you are not signed in "
                                  "for this run (keychain error: The keyring is locked)"),
              readFailed && same);
    if (readFailed && same) { EXPECT_TRUE(controller->log().front().error); }
    EXPECT_EQ(v.keychainProblem(), readFailed ? std::optional<QString>("The keyring is locked") : std::nullopt);

    // A restored sign-in loads the galleries with its token.
    if (restored) {
        ASSERT_TRUE(spinUntil([&] { return !v.galleries().empty(); }));
        EXPECT_EQ(service.requests().at(0).header("Authorization"), QByteArray("Bearer ") + kToken);
    } else {
        drainEvents();
        EXPECT_TRUE(service.requests().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, VindoraStart,
    ::testing::Values(StartCase{"server_absent_no_token", Server::absent, Token::none},
                      StartCase{"server_absent_token_dropped", Server::absent, Token::present},
                      StartCase{"server_absent_read_error", Server::absent, Token::readError},
                      StartCase{"same_server_no_token", Server::same, Token::none},
                      StartCase{"same_server_token_restores", Server::same, Token::present},
                      StartCase{"same_server_read_error_signs_out", Server::same, Token::readError},
                      StartCase{"other_server_no_token", Server::other, Token::none},
                      StartCase{"other_server_token_dropped", Server::other, Token::present},
                      StartCase{"other_server_read_error", Server::other, Token::readError}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A keychain that fails where nothing was kept ----

// Without a secret store every start once said so on screen, also to a
// profile that never signed in. It is said where it matters: at a start
// that had a sign-in to restore, and when the person signs in; a sign-in
// the keychain could not keep leaves nothing for later starts to miss.
enum class Store { fails, hangs };
struct KeychainCase {
    const char* name;
    Store store;
    bool signedInBefore;
};
void PrintTo(const KeychainCase& c, std::ostream* os) { *os << c.name; }

class VindoraKeychainAtStart : public VindoraFixture, public ::testing::WithParamInterface<KeychainCase> {};

TEST_P(VindoraKeychainAtStart, IsToldOnlyWhereASignInWasKept) {
    const KeychainCase& c = GetParam();
    prefs.setValue("vindora.email", "ann@example.com");
    prefs.setValue("vindora.server", service.baseUrl());
    if (c.signedInBefore) prefs.setValue("vindora.accountName", "Ann");
    if (c.store == Store::fails) tokens->readFailure = "No keychain service available";
    if (c.store == Store::hangs) {
        tokens->answerGate = std::make_shared<QPromise<void>>();
        tokens->answerGate->start();
    }
    signInCheckLimit = 100ms;
    auto errors = [&] {
        QStringList said;
        for (const auto& entry : controller->log())
            if (entry.error) said.append(entry.message);
        return said;
    };
    auto& v = makeVindora();
    ASSERT_TRUE(spinUntil([&] { return !v.checkingSignIn(); }, 5s));
    EXPECT_EQ(errors().size(), c.signedInBefore ? 1 : 0) << errors().join('\n').toStdString();
    EXPECT_EQ(v.keychainProblem().has_value(), c.store == Store::fails);

    if (c.store == Store::hangs) return;
    // Signed in: that the keychain cannot keep it is said now.
    tokens->writeFailure = "No keychain service available";
    ASSERT_TRUE(runWithin(v.signIn("ann@example.com", kPassword)).succeeded());
    EXPECT_TRUE(errors().front().startsWith("Vindora: signed in for this run only")) << errors().front().toStdString();
    EXPECT_FALSE(prefs.values().contains("vindora.accountName")) << "nothing was kept to be restored";
    // The next start has nothing to restore and says nothing.
    vindora.reset();
    const qsizetype before = errors().size();
    auto& next = makeVindora();
    ASSERT_TRUE(spinUntil([&] { return !next.checkingSignIn(); }, 5s));
    EXPECT_EQ(errors().size(), before);
    EXPECT_FALSE(next.signInNotice());
}

INSTANTIATE_TEST_SUITE_P(
    Stores, VindoraKeychainAtStart,
    ::testing::Values(KeychainCase{"fails_never_signed_in", Store::fails, false},
                      KeychainCase{"fails_signed_in_before", Store::fails, true},
                      KeychainCase{"hangs_never_signed_in", Store::hangs, false},
                      KeychainCase{"hangs_signed_in_before", Store::hangs, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Settings folders side by side ----

// Two settings folders (two XDG_CONFIG_HOMEs) started one after the other,
// against one secret store. A folder whose settings name no service once took
// the token under the one key of every folder as saved against another
// service and deleted it: the first folder's next start was signed out.
TEST_F(VindoraControllerTest, AStartFromAnotherSettingsFolderLeavesTheFirstFoldersSignIn) {
    ASSERT_TRUE(runWithin(makeVindora().signIn("ann@example.com", kPassword)).succeeded());
    ASSERT_EQ(tokens->stored, kToken);
    EXPECT_FALSE(sharedTokens->stored);  // nothing goes under the shared key any more

    MemoryPreferenceStore secondFolder;
    const auto secondKey = std::make_shared<FakeTokenStore::State>();
    auto& second = startWith(secondFolder, secondKey);
    ASSERT_TRUE(spinUntil([&] { return !second.checkingSignIn(); }));
    EXPECT_FALSE(second.account());
    EXPECT_EQ(tokens->reads, 1);  // the first start's own
    EXPECT_EQ(sharedTokens->reads, 0);
    EXPECT_EQ(tokens->deletes + secondKey->deletes + sharedTokens->deletes, 0);

    // Its own sign-in and sign-out touch its own key alone.
    service.on("POST", "/v1/auth/token", FakeAnswer::json(200, R"({"token": "tok-bo", "account": {"name": "Bo"}})"));
    ASSERT_TRUE(runWithin(second.signIn("bo@example.com", kPassword)).succeeded());
    EXPECT_EQ(secondKey->stored, "tok-bo");
    ASSERT_TRUE(runWithin(second.signOut()).succeeded());
    EXPECT_FALSE(secondKey->stored);
    EXPECT_EQ(tokens->stored, kToken);
    EXPECT_EQ(tokens->writes + tokens->deletes, 1);  // the first sign-in's write

    auto& first = startWith(prefs, tokens);
    ASSERT_TRUE(spinUntil([&] { return !first.checkingSignIn(); }));
    ASSERT_TRUE(first.account());
    EXPECT_EQ(first.account()->name, "Ann");
    ASSERT_TRUE(spinUntil([&] { return !first.galleries().empty(); }));
    EXPECT_EQ(service.requestsTo("GET", "/v1/galleries").back().header("Authorization"), QByteArray("Bearer ") + kToken);
}

// A token that an earlier version kept under the key every folder shared.
struct SharedKeyCase {
    const char* name;
    Server server;
    bool accountSaved;                  // the folder's settings say it was signed in
    std::optional<const char*> own;     // under the folder's own key
    std::optional<const char*> readFailure;  // of the shared key
    std::optional<const char*> usedToken;    // what the restored sign-in sends
    int sharedReads;
};

void PrintTo(const SharedKeyCase& c, std::ostream* os) { *os << c.name; }

class VindoraSharedKey : public VindoraFixture, public ::testing::WithParamInterface<SharedKeyCase> {};

TEST_P(VindoraSharedKey, IsReadOnlyByAFolderSignedInAndNeverDeletedAtStart) {
    const SharedKeyCase& c = GetParam();
    prefs.setValue("vindora.email", "ann@example.com");
    if (c.accountSaved) prefs.setValue("vindora.accountName", "Ann");
    if (c.server == Server::same) prefs.setValue("vindora.server", service.baseUrl());
    if (c.server == Server::other) prefs.setValue("vindora.server", "https://other.example");
    if (c.own) tokens->stored = QString(*c.own);
    sharedTokens->stored = QStringLiteral("tok-old");
    if (c.readFailure) sharedTokens->readFailure = QString(*c.readFailure);

    auto& v = makeVindora();
    ASSERT_TRUE(spinUntil([&] { return !v.checkingSignIn(); }));
    EXPECT_EQ(v.account().has_value(), c.usedToken.has_value());
    EXPECT_EQ(sharedTokens->reads, c.sharedReads);
    // The shared key stays for any other folder that used it.
    EXPECT_EQ(sharedTokens->stored, "tok-old");
    EXPECT_EQ(sharedTokens->deletes + sharedTokens->writes, 0);
    if (c.usedToken) {
        // Taken over: the folder's own key holds it from now on.
        EXPECT_EQ(tokens->stored, QString(*c.usedToken));
        ASSERT_TRUE(spinUntil([&] { return !v.galleries().empty(); }));
        EXPECT_EQ(service.requests().at(0).header("Authorization"), "Bearer " + QByteArray(*c.usedToken));
    } else {
        drainEvents();
        EXPECT_TRUE(service.requests().empty());
    }
    if (c.readFailure) {
        EXPECT_EQ(controller->log().front().message,
                  "Vindora: the keychain could not give the saved sign-in, so you are not signed in for this run "
                  "(keychain error: " + QString(*c.readFailure) + ")");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, VindoraSharedKey,
    ::testing::Values(
        SharedKeyCase{"signed_in_folder_takes_it_over", Server::same, true, std::nullopt, std::nullopt, "tok-old", 1},
        SharedKeyCase{"own_token_comes_first", Server::same, true, "tok-own", std::nullopt, "tok-own", 0},
        SharedKeyCase{"folder_never_signed_in_leaves_it", Server::absent, false, std::nullopt, std::nullopt,
                      std::nullopt, 0},
        SharedKeyCase{"folder_signed_out_leaves_it", Server::same, false, std::nullopt, std::nullopt, std::nullopt, 0},
        SharedKeyCase{"folder_of_another_service_leaves_it", Server::other, true, std::nullopt, std::nullopt,
                      std::nullopt, 0},
        SharedKeyCase{"unreadable_shared_key_is_said", Server::same, true, std::nullopt, "The keyring is locked",
                      std::nullopt, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The token taken over is the one given up at sign-out: dead for every
// folder, so it goes from the shared key too; another token there is not
// this folder's to delete.
TEST_F(VindoraControllerTest, SignOutDeletesTheSharedKeyOnlyWhenItHoldsTheTokenSignedOut) {
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "the shared key holds another token" : "the shared key holds the same token");
        prefs.setValue("vindora.email", "ann@example.com");
        prefs.setValue("vindora.accountName", "Ann");
        prefs.setValue("vindora.server", service.baseUrl());
        tokens->stored.reset();
        sharedTokens->stored = QStringLiteral("tok-old");
        sharedTokens->deletes = 0;
        auto& v = startWith(prefs, tokens);
        ASSERT_TRUE(spinUntil([&] { return !v.checkingSignIn(); }));
        ASSERT_TRUE(v.account());
        if (replaced) sharedTokens->stored = QStringLiteral("tok-of-another-folder");
        ASSERT_TRUE(runWithin(v.signOut()).succeeded());
        EXPECT_FALSE(tokens->stored);
        EXPECT_EQ(sharedTokens->stored,
                  replaced ? std::optional<QString>("tok-of-another-folder") : std::optional<QString>());
        EXPECT_EQ(sharedTokens->deletes, replaced ? 0 : 1);
        // Signed out: the next start reads the shared key no more.
        const int reads = sharedTokens->reads;
        auto& next = startWith(prefs, tokens);
        ASSERT_TRUE(spinUntil([&] { return !next.checkingSignIn(); }));
        EXPECT_FALSE(next.account());
        EXPECT_EQ(sharedTokens->reads, reads);
    }
}

// ---- A secret store that is slow or never answers ----

struct SlowStoreCase {
    const char* name;
    bool otherServer;  // a token of another service would be deleted on a timely answer
    bool answersLate;  // the store answers after the limit, else never
};

void PrintTo(const SlowStoreCase& c, std::ostream* os) { *os << c.name; }

class VindoraSlowStore : public VindoraFixture, public ::testing::WithParamInterface<SlowStoreCase> {};

TEST_P(VindoraSlowStore, AfterTheLimitTheAccountIsSignedOutForThisRunAndNothingIsDeleted) {
    const SlowStoreCase& c = GetParam();
    prefs.setValue("vindora.email", "ann@example.com");
    prefs.setValue("vindora.accountName", "Ann");
    prefs.setValue("vindora.server", c.otherServer ? QString("https://other.example") : service.baseUrl());
    tokens->stored = kToken;
    tokens->answerGate = std::make_shared<QPromise<void>>();
    tokens->answerGate->start();
    // Long enough to see the check under way right after init.
    signInCheckLimit = 300ms;

    // init does not wait for the store.
    auto& v = makeVindora();
    EXPECT_TRUE(v.checkingSignIn());
    EXPECT_FALSE(v.account());
    EXPECT_EQ(tokens->reads, 1);

    ASSERT_TRUE(spinUntil([&] { return !v.checkingSignIn(); }, 5s));
    EXPECT_FALSE(v.account());
    // Said where a sign-in of this service was kept: one of another has
    // nothing to restore here.
    EXPECT_EQ(logTexts().contains("Vindora: the keychain did not answer within 0.3 s; not signed in for this run"),
              !c.otherServer)
        << logTexts().join('\n').toStdString();
    if (!c.otherServer) { EXPECT_TRUE(controller->log().front().error); }

    if (c.answersLate) {
        tokens->answerGate->finish();
        drainEvents();
        ASSERT_TRUE(spinUntil([&] { return tokens->answerGate->future().isFinished(); }, 5s));
        drainEvents();
    }
    EXPECT_FALSE(v.account());
    EXPECT_FALSE(v.checkingSignIn());
    EXPECT_EQ(tokens->deletes, 0);
    EXPECT_EQ(tokens->stored, std::optional<QString>(kToken));
    EXPECT_TRUE(prefs.values().contains("vindora.accountName"));
    EXPECT_TRUE(service.requests().empty());
    tokens->answerGate.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Stores, VindoraSlowStore,
    ::testing::Values(SlowStoreCase{"never_answers", false, false},
                      SlowStoreCase{"never_answers_other_server", true, false},
                      SlowStoreCase{"late_answer_is_ignored", false, true},
                      SlowStoreCase{"late_answer_deletes_nothing", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VindoraControllerTest, AnswerWithinTheLimitRestoresTheSignIn) {
    prefs.setValue("vindora.email", "ann@example.com");
    prefs.setValue("vindora.accountName", "Ann");
    prefs.setValue("vindora.server", service.baseUrl());
    tokens->stored = kToken;
    tokens->answerGate = std::make_shared<QPromise<void>>();
    tokens->answerGate->start();
    auto& v = makeVindora();
    EXPECT_TRUE(v.checkingSignIn());
    tokens->answerGate->finish();
    ASSERT_TRUE(spinUntil([&] { return !v.checkingSignIn(); }, 5s));
    ASSERT_TRUE(v.account());
    EXPECT_EQ(v.account()->name, "Ann");
    tokens->answerGate.reset();
}

// Saved against another service, so a timely answer would be deleted; the
// token read back is the one the sign-in by hand just stored.
TEST_F(VindoraControllerTest, SignInByHandWhileTheStoreIsSlowIsNotUndoneByItsAnswer) {
    prefs.setValue("vindora.server", "https://other.example");
    tokens->answerGate = std::make_shared<QPromise<void>>();
    tokens->answerGate->start();
    auto& v = makeVindora();
    ASSERT_TRUE(runWithin(v.signIn("ann@example.com", kPassword)).succeeded());
    tokens->answerGate->finish();
    ASSERT_TRUE(spinUntil([&] { return !v.checkingSignIn(); }, 5s));
    ASSERT_TRUE(v.account());
    EXPECT_EQ(v.account()->email, "ann@example.com");
    EXPECT_EQ(tokens->deletes, 0);
    EXPECT_EQ(tokens->stored, std::optional<QString>(kToken));
    tokens->answerGate.reset();
}

TEST_F(VindoraControllerTest, RestoredGalleryTakesItsListedDetailsOnceLoaded) {
    prefs.setValue("vindora.server", service.baseUrl());
    prefs.setValue("vindora.email", "ann@example.com");
    prefs.setValue("vindora.galleryId", "g1");
    tokens->stored = kToken;
    auto& v = makeVindora();
    // The name falls back to the id; an empty type marks unfetched details.
    EXPECT_EQ(*v.gallery(), (VindoraGallery{"g1", "g1", "", std::nullopt, 0}));
    // The account name falls back to the e-mail.
    EXPECT_EQ(v.account()->name, "ann@example.com");
    ASSERT_TRUE(spinUntil([&] { return !v.loadingGalleries() && !v.galleries().empty(); }));
    EXPECT_EQ(*v.gallery(), (VindoraGallery{"g1", "Wedding", "delivery", QString("2024-06-01"), 3}));
    // The stored choice is not rewritten by a list load.
    EXPECT_FALSE(prefs.values().contains("vindora.galleryName"));
}

TEST_F(VindoraControllerTest, UnknownFormatNameMeansJpeg) {
    prefs.setValue("vindora.uploadFormat", "tiff");
    EXPECT_EQ(makeVindora().uploadFormat(), UploadFormat::jpeg);
    EXPECT_TRUE(makeVindora().autoUpload());
}

// ---- Sign-in ----

TEST_F(VindoraControllerTest, SignInKeepsTheTokenInTheSecretStoreAndNeverThePassword) {
    auto& v = makeVindora();
    std::vector<bool> busy;
    QObject::connect(&v, &VindoraController::changed, [&] { busy.push_back(v.signingIn()); });
    ASSERT_TRUE(runWithin(v.signIn("  ann@example.com \n", kPassword)).succeeded());

    EXPECT_EQ(*v.account(), (VindoraAccount{"Ann", "ann@example.com"}));
    ASSERT_GE(busy.size(), 2u);
    EXPECT_TRUE(busy.front());
    EXPECT_FALSE(busy.back());
    EXPECT_EQ(tokens->stored, kToken);
    EXPECT_EQ(prefs.string("vindora.email"), "ann@example.com");
    EXPECT_EQ(prefs.string("vindora.accountName"), "Ann");
    EXPECT_EQ(prefs.string("vindora.server"), service.baseUrl());
    for (const auto& [key, value] : prefs.values().toStdMap()) {
        EXPECT_FALSE(value.toString().contains(kToken)) << key.toStdString();
        EXPECT_FALSE(value.toString().contains(kPassword)) << key.toStdString();
    }
    EXPECT_EQ(controller->log().front().message, "Signed in to Vindora as Ann");

    // The e-mail trimmed, the password as typed, this computer named.
    // A copy: requestsTo answers a new list, gone at the end of this line.
    const FakeRequest login = service.requestsTo("POST", "/v1/auth/token").at(0);
    EXPECT_TRUE(login.body.startsWith(R"({"email":"ann@example.com","password":"s3cret pass","device_name":"Kiravo)"));
    // And the galleries are loaded.
    EXPECT_TRUE(spinUntil([&] { return v.galleries().size() == 2; }));
}

TEST_F(VindoraControllerTest, AccountWithoutNameIsLoggedByItsEmail) {
    service.on("POST", "/v1/auth/token", FakeAnswer::json(200, R"({"token": "t", "account": {"email": "bo@example.com"}})"));
    auto& v = makeVindora();
    ASSERT_TRUE(runWithin(v.signIn("bo@example.com", "pw")).succeeded());
    EXPECT_EQ(controller->log().front().message, "Signed in to Vindora as bo@example.com");
}

struct RefusalCase {
    const char* name;
    int status;
    const char* body;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class VindoraSignInRefused : public VindoraFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VindoraSignInRefused, ThrowsTheFormsTextAndChangesNothing) {
    const RefusalCase& c = GetParam();
    service.on("POST", "/v1/auth/token", FakeAnswer::json(c.status, c.body));
    auto& v = makeVindora();
    const auto logBefore = controller->log().size();
    auto e = runWithin(v.signIn("ann@example.com", "wrong")).failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message().toStdString(), c.message);
    EXPECT_EQ(e->status(), c.status);
    EXPECT_FALSE(v.signingIn());
    EXPECT_FALSE(v.account());
    EXPECT_FALSE(tokens->stored);
    EXPECT_FALSE(prefs.values().contains("vindora.server"));
    EXPECT_EQ(controller->log().size(), logBefore);  // the form shows it, not the log
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, VindoraSignInRefused,
    ::testing::Values(
        RefusalCase{"wrong_password", 401, R"({"error": {"code": "invalid_credentials", "message": "Nope"}})",
                    "Wrong email or password. If you have not signed in on the Vindora website for a long time, do that "
                    "once first."},
        RefusalCase{"rate_limited", 429, R"({"error": {"code": "rate_limited", "message": "Slow down"}})",
                    "Too many sign-in attempts. Try again in a few minutes."},
        RefusalCase{"other_with_fields", 422,
                    R"({"error": {"code": "invalid", "message": "Invalid input", "fields": {"email": "not an address"}}})",
                    "Invalid input (not an address)"},
        RefusalCase{"answer_without_token", 200, R"({"account": {}})",
                    "Vindora's answer could not be read: \"token\" is missing or of the wrong kind"}),
    [](const auto& info) { return std::string(info.param.name); });

// A token the store refuses or never takes: the sign-in holds for this
// run, within the store's time limit however long the store hangs, and the
// person is told at once, on screen and beside the account.
enum class Keep { refuses, hangs };
struct KeepCase {
    const char* name;
    Keep store;
    bool dutch;
    const char* notice;
    const char* logged;
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class VindoraTokenNotKept : public VindoraFixture, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(VindoraTokenNotKept, SignedInForThisRunOnlyAndSaidSo) {
    const KeepCase& c = GetParam();
    if (c.dutch) setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    if (c.store == Keep::refuses) tokens->writeFailure = "No secret service";
    if (c.store == Keep::hangs) {
        tokens->writeGate = std::make_shared<QPromise<void>>();
        tokens->writeGate->start();
    }
    signInCheckLimit = 200ms;
    auto& v = makeVindora();
    // A second try behind the first hung write is held no longer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(runWithin(v.signIn("ann@example.com", kPassword), 10s).succeeded());
        EXPECT_TRUE(v.account());
        EXPECT_FALSE(v.signingIn());
        EXPECT_EQ(v.signInNotice(), std::optional<QString>(QString::fromUtf8(c.notice)));
        EXPECT_EQ(controller->log().front().message.toStdString(), c.logged);
        EXPECT_TRUE(controller->log().front().error);
        EXPECT_FALSE(tokens->stored);
        if (attempt == 0) ASSERT_TRUE(runWithin(v.signOut(), 10s).succeeded());
    }
    EXPECT_EQ(tokens->writes, 2);
    EXPECT_TRUE(spinUntil([&] { return v.galleries().size() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, VindoraTokenNotKept,
    ::testing::Values(
        KeepCase{"refused", Keep::refuses, false,
                 "Signed in for this run only: the keychain could not keep the sign-in, so Kiravo asks for it again at "
                 "the next start",
                 "Vindora: signed in for this run only: the keychain could not keep the sign-in, so Kiravo asks for it "
                 "again at the next start (keychain error: No secret service)"},
        KeepCase{"refused_in_dutch", Keep::refuses, true,
                 "Alleen in deze sessie aangemeld: de sleutelhanger kon de aanmelding niet bewaren, dus Kiravo vraagt "
                 "er bij de volgende start opnieuw om",
                 "Vindora: alleen in deze sessie aangemeld: de sleutelhanger kon de aanmelding niet bewaren, dus Kiravo "
                 "vraagt er bij de volgende start opnieuw om (fout van de sleutelhanger: No secret service)"},
        KeepCase{"store_hangs", Keep::hangs, false,
                 "Signed in for this run only: the keychain did not answer within 0.2 s, so Kiravo may ask for the "
                 "sign-in again at the next start",
                 "Vindora: signed in for this run only: the keychain did not answer within 0.2 s, so Kiravo may ask for "
                 "the sign-in again at the next start"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VindoraControllerTest, AKeptSignInSaysNothingMore) {
    auto& v = makeVindora();
    ASSERT_TRUE(runWithin(v.signIn("ann@example.com", kPassword)).succeeded());
    EXPECT_FALSE(v.signInNotice());
    EXPECT_EQ(controller->log().front().message, "Signed in to Vindora as Ann");
    EXPECT_FALSE(controller->log().front().error);
}

TEST_F(VindoraControllerTest, DutchLogLinesFollowTheLanguageInForce) {
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    auto& v = makeVindora();
    ASSERT_TRUE(runWithin(v.signIn("ann@example.com", kPassword)).succeeded());
    EXPECT_EQ(controller->log().front().message, "Aangemeld bij Vindora als Ann");
    ASSERT_TRUE(runWithin(v.signOut()).succeeded());
    EXPECT_EQ(controller->log().front().message, "Afgemeld bij Vindora");
}

// ---- Sign-out and expired sign-ins ----

TEST_F(VindoraControllerTest, SignOutForgetsTheAccountButKeepsTheChoices) {
    auto& v = makeVindora();
    signInAndChoose();
    ASSERT_TRUE(runWithin(v.setFormat(UploadFormat::raw)).succeeded());
    ASSERT_TRUE(runWithin(v.signOut()).succeeded());

    EXPECT_EQ(service.requestsTo("DELETE", "/v1/auth/token").at(0).header("Authorization"),
              QByteArray("Bearer ") + kToken);
    EXPECT_FALSE(v.account());
    EXPECT_TRUE(v.galleries().empty());
    EXPECT_FALSE(tokens->stored);
    EXPECT_FALSE(prefs.values().contains("vindora.accountName"));
    EXPECT_EQ(v.gallery()->id, "g1");
    EXPECT_EQ(prefs.string("vindora.galleryId"), "g1");
    EXPECT_EQ(v.email(), "ann@example.com");
    EXPECT_EQ(v.uploadFormat(), UploadFormat::raw);
    EXPECT_EQ(controller->log().front().message, "Signed out of Vindora");
}

TEST_F(VindoraControllerTest, SignOutCompletesWithoutTheService) {
    auto& v = makeVindora();
    signInAndChoose();
    service.on("DELETE", "/v1/auth/token", FakeAnswer::dropped());
    tokens->writeFailure = "locked";
    ASSERT_TRUE(runWithin(v.signOut()).succeeded());
    EXPECT_FALSE(v.account());
    EXPECT_EQ(controller->log().front().message, "Signed out of Vindora");
}

TEST_F(VindoraControllerTest, OnlyAnExpiredSignInDuringAListLoadSignsOut) {
    auto& v = makeVindora();
    signInAndChoose();
    // A refused password is not an expired sign-in.
    service.onNext("GET", "/v1/galleries",
                   FakeAnswer::json(401, R"({"error": {"code": "invalid_credentials", "message": "No"}})"));
    ASSERT_TRUE(runWithin(v.refreshGalleries()).succeeded());
    EXPECT_TRUE(v.account());
    EXPECT_EQ(v.galleryError(), "No");
    EXPECT_EQ(v.galleries().size(), 2u);  // the list keeps what it had

    service.onNext("GET", "/v1/galleries", FakeAnswer::json(401, R"({"error": {"code": "token_expired", "message": "Old"}})"));
    ASSERT_TRUE(runWithin(v.refreshGalleries()).succeeded());
    EXPECT_FALSE(v.account());
    EXPECT_FALSE(v.galleryError());
    EXPECT_FALSE(v.loadingGalleries());
    EXPECT_FALSE(tokens->stored);
    EXPECT_EQ(controller->log().front().message, "Vindora sign-in expired; sign in again");
    EXPECT_TRUE(controller->log().front().error);
}

TEST_F(VindoraControllerTest, ListOfAnAccountSignedOutMeanwhileIsDropped) {
    auto& v = makeVindora();
    signInAndChoose();
    FakeAnswer late = FakeAnswer::json(200, kWeddingList).delayed(150ms);
    service.onNext("GET", "/v1/galleries", late);
    auto refreshing = v.refreshGalleries();
    ASSERT_TRUE(runWithin(v.signOut()).succeeded());
    ASSERT_TRUE(runWithin(std::move(refreshing)).succeeded());
    EXPECT_TRUE(v.galleries().empty());
}

// ---- Galleries ----

TEST_F(VindoraControllerTest, NewGalleryComesFirstAndIsChosen) {
    service.on("POST", "/v1/galleries",
               FakeAnswer::json(201, R"({"gallery": {"id": "g7", "name": "Portraits", "type": "delivery", "photo_count": 0}})"));
    auto& v = makeVindora();
    signInAndChoose();
    auto made = runWithin(v.createGallery("  Portraits ", "2025-02-03", "delivery"));
    ASSERT_TRUE(made.succeeded());
    EXPECT_EQ(made.value->id, "g7");
    EXPECT_EQ(v.galleries().front().id, "g7");
    EXPECT_EQ(v.galleries().size(), 3u);
    EXPECT_EQ(v.gallery()->id, "g7");
    EXPECT_EQ(prefs.string("vindora.galleryId"), "g7");
    EXPECT_EQ(prefs.string("vindora.galleryName"), "Portraits");
    EXPECT_EQ(controller->log().front().message, "Created Vindora gallery Portraits");
    EXPECT_EQ(service.requestsTo("POST", "/v1/galleries").at(0).body,
              R"({"name":"Portraits","shootdate":"2025-02-03","type":"delivery"})");
}

TEST_F(VindoraControllerTest, NewGalleryWithAnExpiredSignInSignsOutAndThrows) {
    service.on("POST", "/v1/galleries", FakeAnswer::json(401, R"({"error": {"code": "expired", "message": "Old"}})"));
    auto& v = makeVindora();
    signInAndChoose();
    auto e = runWithin(v.createGallery("X", "2025-02-03", "delivery")).failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), "expired");
    EXPECT_FALSE(v.account());
    EXPECT_EQ(v.gallery()->id, "g1");
}

// ---- Secrets stay out of every log ----

TEST_F(VindoraControllerTest, NeitherPasswordNorTokenReachesALogOrAText) {
    static QStringList messages;
    messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messages.append(text); });
    service.on("POST", "/v1/galleries/g1/photos",
               FakeAnswer::json(401, R"({"error": {"code": "expired", "message": "Sign in again"}})"));
    auto& v = makeVindora();
    signInAndChoose();
    capture("a.jpg");
    settle();
    service.on("GET", "/v1/galleries", FakeAnswer::dropped());
    ASSERT_TRUE(runWithin(v.signIn("ann@example.com", kPassword)).succeeded());
    spinUntil([&] { return !v.loadingGalleries(); });
    ASSERT_TRUE(runWithin(v.signOut()).succeeded());
    qInstallMessageHandler(previous);

    QStringList texts = messages + logTexts();
    for (const auto& item : v.queue()) texts.append(item.error.value_or(QString()));
    if (v.galleryError()) texts.append(*v.galleryError());
    for (const QString& text : texts) {
        EXPECT_FALSE(text.contains(kPassword)) << text.toStdString();
        EXPECT_FALSE(text.contains(kToken)) << text.toStdString();
    }
}

}  // namespace
}  // namespace kiravo::testing
