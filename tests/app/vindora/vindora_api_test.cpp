// The Vindora client against the fake service: what each call sends and how
// each kind of answer is read, the wrong-shaped ones included.
#include "vindora_api_fixture.h"

#include "vindora/upload_body.h"

#include <QUrlQuery>

#include <vector>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;

// ---- What each call sends ----

TEST_F(VindoraApiTest, SignInPostsTheCredentialsInOrderAndLaterRequestsCarryTheToken) {
    service.on("POST", kSignIn, FakeAnswer::json(200, R"({"token": "tok-7f3a", "account": {"name": "Ann", "email": "ann@example.com"}})"));
    service.on("GET", kGalleries, FakeAnswer::json(200, R"({"galleries": []})"));

    auto signedIn = runWithin(api.login("ann@example.com", " pass word ", "Kiravo on studio"));
    ASSERT_TRUE(signedIn.succeeded());
    EXPECT_EQ(*signedIn.value, (VindoraAccount{"Ann", "ann@example.com"}));
    EXPECT_EQ(api.token(), kToken);
    ASSERT_TRUE(runWithin(api.galleries()).succeeded());

    ASSERT_EQ(service.requests().size(), 2u);
    const auto& login = service.requests()[0];
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(str(login.path), "/api.php");
    EXPECT_EQ(str(login.route), "/v1/auth/token");
    EXPECT_EQ(login.header("Accept"), "application/json");
    EXPECT_EQ(login.header("Content-Type"), "application/json");
    EXPECT_FALSE(login.hasHeader("Authorization"));
    // Keys in this order; the password exactly as typed.
    EXPECT_EQ(login.body, R"({"email":"ann@example.com","password":" pass word ","device_name":"Kiravo on studio"})");

    const auto& list = service.requests()[1];
    EXPECT_EQ(list.method, "GET");
    EXPECT_EQ(list.header("Authorization"), "Bearer tok-7f3a");
    EXPECT_EQ(list.header("Accept"), "application/json");
    EXPECT_EQ(list.bodyLength, 0);
}

// The sign-in's body is written without a copy of the password besides it,
// so its text must still be the JSON a parser reads back as typed; and the
// password's buffer, shared by every copy the callers hold, reads zeros
// once the body is made, whatever the service answers.
struct PasswordCase {
    const char* name;
    QString password;
    const char* inBody;  // as the body writes it
    QString readBack;    // as a JSON parser reads it
};
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class VindoraSignInBody : public VindoraApiTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(VindoraSignInBody, HoldsThePasswordAsTypedAndNoCopyOutlivesIt) {
    const PasswordCase& c = GetParam();
    const std::pair<const char*, FakeAnswer> answers[] = {
        {"taken", FakeAnswer::json(200, R"({"token": "tok-7f3a"})")},
        {"refused", FakeAnswer::json(401, R"({"error": {"code": "invalid_credentials", "message": "No"}})")},
        {"unreadable", FakeAnswer::json(200, R"({"account": {}})")},
    };
    for (const auto& [answered, answer] : answers) {
        SCOPED_TRACE(answered);
        service.onNext("POST", kSignIn, answer);
        QString typed(c.password.constData(), c.password.size());  // a buffer of its own, as a text field's
        const QString held = typed;
        auto call = runWithin(api.login("ann@example.com", typed, "Kiravo"));
        ASSERT_TRUE(call.finished);
        EXPECT_EQ(call.error == nullptr, std::string(answered) == "taken");
        EXPECT_EQ(held.count(QChar(0)), held.size()) << "the password's buffer still holds it";
        const FakeRequest& sent = service.requests().back();
        EXPECT_TRUE(sent.body.contains(QByteArray(R"("password":)") + c.inBody)) << sent.body.toStdString();
        const auto parsed = nlohmann::json::parse(sent.body.toStdString(), nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << sent.body.toStdString();
        EXPECT_EQ(QString::fromStdString(parsed["password"].get<std::string>()), c.readBack);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, VindoraSignInBody,
    ::testing::Values(
        PasswordCase{"plain", "s3cret pass", R"("s3cret pass")", "s3cret pass"},
        PasswordCase{"quotes_and_backslash", R"(a"b\c)", R"("a\"b\\c")", R"(a"b\c)"},
        PasswordCase{"control_characters", QString::fromUtf8("t\tn\nx\x01"), R"("t\tn\nx\u0001")",
                     QString::fromUtf8("t\tn\nx\x01")},
        PasswordCase{"beyond_ascii", QString::fromUtf8("wachtwoörd €😀"), "\"wachtwoörd €😀\"",
                     QString::fromUtf8("wachtwoörd €😀")},
        PasswordCase{"lone_surrogate_as_the_replacement", QString(QChar(0xD800)) + "x", "\"\xEF\xBF\xBDx\"",
                     QString(QChar(0xFFFD)) + "x"}),
    [](const auto& info) { return std::string(info.param.name); });

// The sign-in's answer holds the token; read as it arrives a few bytes at a
// time (the buffer grows, and what it held is overwritten as it does), it is
// read whole.
TEST_F(VindoraApiTest, SignInAnswerInSmallSlicesGivesTheWholeToken) {
    FakeAnswer slices = FakeAnswer::json(200, R"({"token": "tok-7f3a-0123456789abcdef-0123456789abcdef",)"
                                              R"( "account": {"name": "Ann", "email": "ann@example.com"}})");
    slices.sendPause = 2ms;
    slices.sendSlice = 5;
    service.on("POST", kSignIn, slices);
    service.on("GET", kGalleries, FakeAnswer::json(200, R"({"galleries": []})"));
    auto signedIn = runWithin(api.login("ann@example.com", "pw", "Kiravo"), 10s);
    ASSERT_TRUE(signedIn.succeeded());
    EXPECT_EQ(api.token(), QString("tok-7f3a-0123456789abcdef-0123456789abcdef"));
    EXPECT_EQ(signedIn.value->name, "Ann");
    ASSERT_TRUE(runWithin(api.galleries()).succeeded());
    EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer tok-7f3a-0123456789abcdef-0123456789abcdef");
    // A new token is sent in place of the old; none once signed out.
    api.setToken(QStringLiteral("tok-2"));
    ASSERT_TRUE(runWithin(api.galleries()).succeeded());
    EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer tok-2");
    api.setToken(std::nullopt);
    ASSERT_TRUE(runWithin(api.galleries()).succeeded());
    EXPECT_FALSE(service.requests().back().hasHeader("Authorization"));
}

TEST_F(VindoraApiTest, SignInWithoutAccountKeepsTheEmailThatWasSent) {
    service.on("POST", kSignIn, FakeAnswer::json(200, R"({"token": "t"})"));
    auto signedIn = runWithin(api.login("bo@example.com", "pw", "Kiravo"));
    ASSERT_TRUE(signedIn.succeeded());
    EXPECT_EQ(*signedIn.value, (VindoraAccount{"", "bo@example.com"}));
}

TEST_F(VindoraApiTest, SignOutDeletesTheTokenOnlyWhenOneIsHeld) {
    ASSERT_TRUE(runWithin(api.logout()).succeeded());
    EXPECT_TRUE(service.requests().empty());

    service.on("DELETE", kSignIn, FakeAnswer::json(200, "{}"));
    api.setToken(kToken);
    ASSERT_TRUE(runWithin(api.logout()).succeeded());
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].method, "DELETE");
    EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer tok-7f3a");
    EXPECT_FALSE(api.token().has_value());
}

TEST_F(VindoraApiTest, FailedSignOutKeepsTheToken) {
    // 204 has no body object, which is not an answer this client reads.
    FakeAnswer noContent = FakeAnswer::json(204, "");
    service.on("DELETE", kSignIn, noContent);
    api.setToken(kToken);
    auto out = runWithin(api.logout());
    auto e = out.failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->code()), "http_204");
    EXPECT_EQ(str(e->message()), "Unexpected response from Vindora (HTTP 204)");
    EXPECT_EQ(api.token(), kToken);
}

TEST_F(VindoraApiTest, GalleriesKeepTheServicesOrderAndFillDefaults) {
    service.on("GET", kGalleries, FakeAnswer::json(200, R"({"galleries": [
        {"id": "g2", "name": "Wedding", "type": "culling", "shootdate": "2024-05-01", "photo_count": 12.7, "url": "https://x"},
        {"id": "g1"},
        {"id": "g3", "name": null, "type": null, "shootdate": null, "photo_count": -3.9, "url": null}]})"));
    auto list = runWithin(api.galleries());
    ASSERT_TRUE(list.succeeded());
    const std::vector<VindoraGallery> expected = {
        {"g2", "Wedding", "culling", QString("2024-05-01"), 12},
        {"g1", "", "delivery", std::nullopt, 0},
        {"g3", "", "delivery", std::nullopt, -3},
    };
    EXPECT_EQ(*list.value, expected);
}

TEST_F(VindoraApiTest, NewGalleryPostsNameDateAndTypeInOrder) {
    service.on("POST", kGalleries, FakeAnswer::json(201, R"({"gallery": {"id": "g9", "name": "Shoot", "type": "delivery", "photo_count": 0}})"));
    api.setToken(kToken);
    auto made = runWithin(api.createGallery("Shoot", "2025-03-09", "delivery"));
    ASSERT_TRUE(made.succeeded());
    EXPECT_EQ(made.value->id, "g9");
    const auto& r = service.requests().at(0);
    EXPECT_EQ(r.body, R"({"name":"Shoot","shootdate":"2025-03-09","type":"delivery"})");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-7f3a");
}

TEST_F(VindoraApiTest, UploadSendsOneFilePartStreamedFromTheFile) {
    QByteArray bytes;
    for (int i = 0; i < 300000; ++i) bytes += char(i * 31 % 251);
    const QString path = writeFile("IMG_0001.JPG", bytes);
    service.on("POST", "/v1/galleries/g1/photos",
               FakeAnswer::json(200, R"({"files": [{"filename": "IMG_0001-2.JPG", "renamed": true, "error": null, "photo_id": "p", "task_id": null}]})"));
    api.setToken(kToken);
    std::vector<double> progress;
    auto sent = runWithin(api.upload("g1", path, [&](double p) { progress.push_back(p); }));
    ASSERT_TRUE(sent.succeeded());
    EXPECT_EQ(*sent.value, (VindoraUpload{"IMG_0001-2.JPG", true}));

    const auto& r = service.requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(str(r.route), "/v1/galleries/g1/photos");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-7f3a");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_TRUE(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
    const auto parts = r.parts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].header("Content-Disposition"), R"(form-data; name="file"; filename="IMG_0001.JPG")");
    EXPECT_EQ(parts[0].header("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(parts[0].body == bytes);

    // Rising shares of the file, the whole file reported exactly once.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 1.0), 1);
    EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(VindoraApiTest, UploadAnswersOfFilesAndTheirRefusals) {
    const QString path = writeFile("a.cr3", "raw");
    api.setToken(kToken);
    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* filename;  // success: the stored name; failure: nullptr
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"empty_list_is_the_local_name", 200, R"({"files": []})", "a.cr3", nullptr, nullptr},
        {"unsupported_type_has_its_own_text", 422, R"({"files": [{"error": "unsupported_type"}]})", nullptr,
         "unsupported_type", "Vindora does not accept this file type"},
        {"other_refusal_names_its_code", 200, R"({"files": [{"error": "too_big"}]})", nullptr, "too_big",
         "Upload failed (too_big)"},
        {"422_without_files_is_an_ordinary_failure", 422, R"({"files": null, "error": {"code": "quota", "message": "Full"}})",
         nullptr, "quota", "Full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.onNext("POST", "/v1/galleries/g1/photos", FakeAnswer::json(c.status, c.body));
        auto sent = runWithin(api.upload("g1", path, {}));
        if (c.filename) {
            ASSERT_TRUE(sent.succeeded());
            EXPECT_EQ(*sent.value, (VindoraUpload{c.filename, false}));
        } else {
            auto e = sent.failure<VindoraException>();
            ASSERT_TRUE(e);
            EXPECT_EQ(str(e->code()), c.code);
            EXPECT_EQ(str(e->message()), c.message);
        }
    }
}

// Answers whose status is not 2xx: failures whatever their "files" say.
struct UploadStatusCase {
    const char* name;
    int status;
    const char* body;
    const char* code;     // nullptr: the upload succeeds
    const char* message;
    std::optional<int> failureStatus;
};

void PrintTo(const UploadStatusCase& c, std::ostream* os) { *os << c.name; }

class VindoraUploadStatus : public VindoraApiTest, public ::testing::WithParamInterface<UploadStatusCase> {};

TEST_P(VindoraUploadStatus, OnlyA2xxAnswerIsAnUpload) {
    const UploadStatusCase& c = GetParam();
    const QString path = writeFile("a.cr3", "raw");
    api.setToken(kToken);
    service.on("POST", "/v1/galleries/g1/photos", FakeAnswer::json(c.status, c.body));
    auto sent = runWithin(api.upload("g1", path, {}));
    if (!c.code) {
        ASSERT_TRUE(sent.succeeded());
        EXPECT_EQ(*sent.value, (VindoraUpload{"a.cr3", false}));
        return;
    }
    auto e = sent.failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->code()), c.code);
    EXPECT_EQ(str(e->message()), c.message);
    EXPECT_EQ(e->status(), c.failureStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VindoraUploadStatus,
    ::testing::Values(
        UploadStatusCase{"Ok200", 200, R"({"files": [{"filename": "a.cr3"}]})", nullptr, nullptr, std::nullopt},
        UploadStatusCase{"Created201", 201, R"({"files": [{"filename": "a.cr3", "error": null}]})", nullptr, nullptr,
                         std::nullopt},
        UploadStatusCase{"Status422WithAFileWithoutError", 422, R"({"files": [{"filename": "a.cr3"}]})", "http_422",
                         "Unexpected response from Vindora (HTTP 422)", 422},
        UploadStatusCase{"Status422WithANullError", 422, R"({"files": [{"filename": "a.cr3", "error": null}]})",
                         "http_422", "Unexpected response from Vindora (HTTP 422)", 422},
        UploadStatusCase{"Status422WithNoFiles", 422, R"({"files": []})", "http_422",
                         "Unexpected response from Vindora (HTTP 422)", 422},
        UploadStatusCase{"Status422WithAFileAndTheServicesError", 422,
                         R"({"files": [{"filename": "a.cr3"}], "error": {"code": "quota", "message": "Full"}})", "quota",
                         "Full", 422},
        UploadStatusCase{"Status422WithTheFilesRefusal", 422, R"({"files": [{"error": "unsupported_type"}]})",
                         "unsupported_type", "Vindora does not accept this file type", std::nullopt},
        UploadStatusCase{"Status500WithAFile", 500, R"({"files": [{"filename": "a.cr3"}]})", "http_500",
                         "Unexpected response from Vindora (HTTP 500)", 500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VindoraApiTest, UploadOfAnEmptyFileReportsNoProgress) {
    const QString path = writeFile("empty.jpg", "");
    service.on("POST", "/v1/galleries/g1/photos", FakeAnswer::json(200, R"({"files": [{"filename": "empty.jpg"}]})"));
    int calls = 0;
    ASSERT_TRUE(runWithin(api.upload("g1", path, [&](double) { ++calls; })).succeeded());
    EXPECT_EQ(calls, 0);
}

TEST_F(VindoraApiTest, UploadOfAMissingFileIsAFileFailureAndSendsNothing) {
    auto sent = runWithin(api.upload("g1", dir.filePath("gone.jpg"), {}));
    EXPECT_TRUE(sent.failure<VindoraFileError>());
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(VindoraApiTest, GalleryIdCannotAddQueryParameters) {
    const QString path = writeFile("a.jpg", "x");
    service.on("POST", "/v1/galleries/a&route=/v1/x#y/photos", FakeAnswer::json(200, R"({"files": []})"));
    ASSERT_TRUE(runWithin(api.upload("a&route=/v1/x#y", path, {})).succeeded());
    const QUrl target(QString::fromLatin1(service.requests().at(0).target));
    EXPECT_EQ(QUrlQuery(target).queryItems().size(), 1);
    EXPECT_TRUE(target.fragment().isEmpty());
}

// ---- File names in the multipart header ----

struct NameCase {
    const char* name;
    QString file;
    QByteArray sent;  // between the quotes of filename="..."
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class MultipartFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(MultipartFileName, IsEscapedSoTheHeaderStaysOneField) {
    EXPECT_EQ(multipartFileName(GetParam().file), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MultipartFileName,
    ::testing::Values(NameCase{"plain", "IMG_1.JPG", "IMG_1.JPG"},
                      NameCase{"quote_would_end_the_value", "a\"b.jpg", "a\\\"b.jpg"},
                      NameCase{"backslash_would_escape_the_quote", "a\\\".jpg", "a\\\\\\\".jpg"},
                      NameCase{"crlf_would_start_a_header", "a\r\nX-Evil: 1.jpg", "a%0D%0AX-Evil: 1.jpg"},
                      NameCase{"other_controls", QString("a\tb\x7f.jpg"), "a%09b%7F.jpg"},
                      NameCase{"non_ascii_as_utf8", QString::fromUtf8("bruiloft-é-日.jpg"),
                               QByteArray("bruiloft-\xc3\xa9-\xe6\x97\xa5.jpg")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VindoraApiTest, OddFileNameReachesTheServiceAsOneEscapedValue) {
    const QString path = writeFile(QString::fromUtf8("ü\"\\\n.jpg"), "x");
    service.on("POST", "/v1/galleries/g1/photos", FakeAnswer::json(200, R"({"files": []})"));
    auto sent = runWithin(api.upload("g1", path, {}));
    ASSERT_TRUE(sent.succeeded());
    // The name sent back when the service names none is the local one.
    EXPECT_EQ(sent.value->filename, QString::fromUtf8("ü\"\\\n.jpg"));
    const auto parts = service.requests().at(0).parts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].headers.count('\n'), 1);  // two header lines, nothing injected
    EXPECT_EQ(parts[0].header("Content-Disposition"), "form-data; name=\"file\"; filename=\"\xc3\xbc\\\"\\\\%0A.jpg\"");
}

// ---- How answers are read ----

struct AnswerCase {
    const char* name;
    int status;
    QByteArray body;
    QByteArray contentType;
    const char* code;
    std::optional<int> errorStatus;
    const char* text;  // toString()
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class VindoraAnswer : public VindoraApiTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(VindoraAnswer, BecomesTheRightFailure) {
    const AnswerCase& c = GetParam();
    FakeAnswer answer = FakeAnswer::json(c.status, c.body);
    answer.contentType = c.contentType;
    service.on("GET", kGalleries, answer);
    auto e = runWithin(api.galleries()).failure<VindoraException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->code()), c.code);
    EXPECT_EQ(e->status(), c.errorStatus);
    EXPECT_EQ(str(e->toString()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VindoraAnswer,
    ::testing::Values(
        AnswerCase{"service_error_with_field_messages", 422,
                   R"({"error": {"code": "invalid", "message": "Invalid input", "fields": {"name": "too long"}}})",
                   "application/json", "invalid", 422, "Invalid input (too long)"},
        AnswerCase{"field_values_of_any_kind_become_text", 400,
                   R"({"error": {"code": "x", "message": "Bad", "fields": {"b": 5, "a": true, "c": 1.5, "d": null}}})",
                   "application/json", "x", 400, "Bad (5, true, 1.5, null)"},
        AnswerCase{"error_without_code_or_message", 500, R"({"error": {"code": null}})", "application/json", "error",
                   500, "Request failed"},
        AnswerCase{"error_member_that_is_text", 500, R"({"error": "boom"})", "application/json", "http_500", 500,
                   "Unexpected response from Vindora (HTTP 500)"},
        AnswerCase{"empty_2xx_body", 204, "", "", "http_204", 204, "Unexpected response from Vindora (HTTP 204)"},
        AnswerCase{"json_list_is_not_an_object", 200, "[1, 2]", "application/json", "http_200", 200,
                   "Unexpected response from Vindora (HTTP 200)"},
        AnswerCase{"html_error_page", 502, "<html>Bad gateway</html>", "text/html", "http_502", 502,
                   "Unexpected response from Vindora (HTTP 502)"},
        AnswerCase{"declared_charset_is_used", 403, "{\"error\": {\"code\": \"no\", \"message\": \"caf\xe9\"}}",
                   "application/json; charset=\"ISO-8859-1\"", "no", 403, "caf\xc3\xa9"},
        AnswerCase{"no_charset_and_not_json_type_reads_latin1", 403,
                   "{\"error\": {\"code\": \"no\", \"message\": \"caf\xe9\"}}", "text/plain", "no", 403, "caf\xc3\xa9"},
        AnswerCase{"invalid_utf8_is_no_body_object", 403, "{\"error\": {\"code\": \"no\", \"message\": \"caf\xe9\"}}",
                   "application/json", "http_403", 403, "Unexpected response from Vindora (HTTP 403)"},
        AnswerCase{"unknown_charset_is_no_body_object", 403, R"({"error": {"code": "no"}})",
                   "application/json; charset=klingon", "http_403", 403, "Unexpected response from Vindora (HTTP 403)"},
        AnswerCase{"expired_sign_in", 401, R"({"error": {"code": "token_expired", "message": "Expired"}})",
                   "application/json", "token_expired", 401, "Expired"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VindoraExceptionTest, OnlyA401OtherThanARefusedPasswordIsAnExpiredSignIn) {
    EXPECT_TRUE(VindoraException("token_expired", "x", 401).isUnauthenticated());
    EXPECT_TRUE(VindoraException("error", "x", 401).isUnauthenticated());
    EXPECT_FALSE(VindoraException("invalid_credentials", "x", 401).isUnauthenticated());
    EXPECT_FALSE(VindoraException("forbidden", "x", 403).isUnauthenticated());
    EXPECT_FALSE(VindoraException::network("down").isUnauthenticated());
}

TEST(VindoraExceptionTest, TextsFollowTheLanguageInForceWhenMade) {
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    EXPECT_EQ(str(VindoraException::network("weg").message()), "Kan Vindora niet bereiken: weg");
    EXPECT_EQ(str(VindoraException::unexpectedStatus(500).message()), "Onverwacht antwoord van Vindora (HTTP 500)");
    EXPECT_EQ(str(VindoraException::fileRefused("unsupported_type").message()), "Vindora accepteert dit bestandstype niet");
    EXPECT_EQ(str(VindoraException::fileRefused("x").message()), "Upload mislukt (x)");
    setCurrentStrings(lookupAppLocalizations(QLocale("en")));
    EXPECT_EQ(str(VindoraException::network("gone").message()), "Cannot reach Vindora: gone");
}

// ---- Answers of the wrong shape ----

struct ShapeCase {
    const char* name;
    QByteArray method;
    QString route;
    QByteArray body;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class VindoraShape : public VindoraApiTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(VindoraShape, IsAFailureOfItsOwnAndNotATokenOrList) {
    const ShapeCase& c = GetParam();
    service.on(c.method, c.route, FakeAnswer::json(200, c.body));
    const QString path = writeFile("a.jpg", "x");
    std::optional<VindoraException> e;
    if (c.route == kSignIn) {
        e = runWithin(api.login("a@b.c", "pw", "d")).failure<VindoraException>();
        EXPECT_FALSE(api.token().has_value());
    } else if (c.method == "GET") {
        e = runWithin(api.galleries()).failure<VindoraException>();
    } else if (c.route == kGalleries) {
        e = runWithin(api.createGallery("n", "2024-01-01", "delivery")).failure<VindoraException>();
    } else {
        e = runWithin(api.upload("g1", path, {})).failure<VindoraException>();
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(str(e->code()), "bad_answer");
    EXPECT_EQ(e->status(), 200);
    EXPECT_FALSE(e->isUnauthenticated());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, VindoraShape,
    ::testing::Values(ShapeCase{"missing_token", "POST", kSignIn, R"({"account": {}})"},
                      ShapeCase{"token_not_text", "POST", kSignIn, R"({"token": 12})"},
                      ShapeCase{"account_not_object", "POST", kSignIn, R"({"token": "t", "account": "Ann"})"},
                      ShapeCase{"galleries_not_a_list", "GET", kGalleries, R"({"galleries": {"id": "g"}})"},
                      ShapeCase{"gallery_element_not_object", "GET", kGalleries, R"({"galleries": ["g"]})"},
                      ShapeCase{"gallery_without_text_id", "GET", kGalleries, R"({"galleries": [{"id": 7}]})"},
                      ShapeCase{"photo_count_not_a_number", "GET", kGalleries,
                                R"({"galleries": [{"id": "g", "photo_count": "3"}]})"},
                      ShapeCase{"url_not_text", "GET", kGalleries, R"({"galleries": [{"id": "g", "url": 5}]})"},
                      ShapeCase{"new_gallery_missing", "POST", kGalleries, R"({"id": "g"})"},
                      ShapeCase{"files_not_a_list", "POST", "/v1/galleries/g1/photos", R"({"files": {}})"},
                      ShapeCase{"renamed_not_bool", "POST", "/v1/galleries/g1/photos",
                                R"({"files": [{"renamed": "yes"}]})"},
                      ShapeCase{"file_error_not_text", "POST", "/v1/galleries/g1/photos",
                                R"({"files": [{"error": 3}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Records ----

TEST(VindoraRecords, AcceptedFileTypes) {
    for (const char* name : {"IMG_1.CR3", "a.JPEG", "b.jpg", "c.nef", "d.ARW", "e.dng", "f.iiq", "/x.y/g.3fr"})
        EXPECT_TRUE(vindoraAccepts(name)) << name;
    for (const char* name : {"a.crw", "a.png", "noextension", "a.jpg.part", "/dir.jpg/file", ".jpg.tif"})
        EXPECT_FALSE(vindoraAccepts(name)) << name;
}

}  // namespace
}  // namespace kiravo::testing
