// What a core dump taken after a sign-in holds of the password and the
// token. The real sign-in form, controller and network stack sign in over
// TLS to the fake service, which runs in a process of its own (this program
// again, with --serve), so that only the client's memory is looked at. The
// password is typed key by key into the form; the program then takes a
// core of itself with gcore and counts the password (UTF-8 and UTF-16) and
// the token in it. Neither secret is ever whole in this program's memory
// but where the code under test puts it: both are kept masked, and made
// plain only once the core is written.
//
// The counts are printed (the measure), and the test fails on any copy of
// the password and on any copy of the token left of the sign-in's answer.
// KIRAVO_SECRET_CORE_KEEP=path keeps the core there, and prints both
// secrets, to look for the copies in it; KIRAVO_SECRET_CORE_KEYCHAIN=1
// keeps the token in the session's real keychain instead of one in memory.
// Without gcore or openssl it skips, but fails under CI=true.
#include "../support/vindora_fixture.h"

#include "ui/vindora/vindora_settings.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;

// A secret held as two random halves whose XOR is the text.
class Masked {
public:
    explicit Masked(qsizetype size, const char* alphabet) {
        const size_t letters = strlen(alphabet);
        for (qsizetype i = 0; i < size; ++i) {
            const char plain = alphabet[QRandomGenerator::system()->bounded(quint32(letters))];
            const char m = char(QRandomGenerator::system()->bounded(1, 256));
            mask_.push_back(m);
            masked_.push_back(char(plain ^ m));
        }
    }
    qsizetype size() const { return qsizetype(mask_.size()); }
    char at(qsizetype i) const { return char(mask_[size_t(i)] ^ masked_[size_t(i)]); }
    std::string plain() const {
        std::string s;
        for (qsizetype i = 0; i < size(); ++i) s.push_back(at(i));
        return s;
    }

private:
    std::vector<char> mask_, masked_;
};

std::string utf16(const std::string& ascii) {
    std::string s;
    for (char c : ascii) {
        s.push_back(c);
        s.push_back('\0');
    }
    return s;
}

size_t occurrences(const char* data, size_t size, const std::string& needle) {
    size_t n = 0;
    for (const char* at = data; (at = static_cast<const char*>(memmem(at, size_t(data + size - at), needle.data(),
                                                                       needle.size())));
         at += needle.size())
        ++n;
    return n;
}

// The toolkit's network threads of this process (one for each client).
int networkThreads() {
    int found = 0;
    const QString tasks = QStringLiteral("/proc/self/task/");
    for (const QString& id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + id + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("QNetworkAccessM")) ++found;
    }
    return found;
}

void skipOrFail(const std::string& why) {
    if (qgetenv("CI") == "true") FAIL() << "CI=true, not skipped: " << why;
    GTEST_SKIP() << why;
}

// The service takes the password, or refuses it.
class SecretCore : public VindoraFixture, public ::testing::WithParamInterface<bool> {
public:
    void TearDown() override {
        page.reset();
        VindoraFixture::TearDown();
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(10000);
        }
    }

    // The token into a file for the service, byte by byte from the stack.
    void writeToken(const QString& path, const Masked& token) {
        const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        for (qsizetype i = 0; i < token.size(); ++i) {
            volatile char c = token.at(i);
            const char byte = c;
            ASSERT_EQ(::write(fd, &byte, 1), 1);
        }
        ::close(fd);
    }

    std::unique_ptr<QWidget> page;
    QProcess child;
};

TEST_P(SecretCore, ACoreAfterASignInHoldsNoPasswordNorTheAnswersToken) {
    const bool refused = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator holds freed blocks back and fills none: it is not the heap measured";
#endif
    const QString gcore = QStandardPaths::findExecutable(QStringLiteral("gcore"));
    if (gcore.isEmpty()) return skipOrFail("gcore (gdb) is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        return skipOrFail("openssl is not installed");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const TestCertificate made = makeTestCertificate(dir.path());
    ASSERT_TRUE(made.error.isEmpty()) << made.error.toStdString();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(made.certificate);
    QSslConfiguration::setDefaultConfiguration(tls);

    const Masked password(20, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789");
    const Masked token(40, "0123456789abcdef");
    writeToken(dir.filePath("token"), token);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--serve", dir.path(), refused ? "refuse" : "accept"});
    ASSERT_TRUE(child.waitForReadyRead(20000)) << "the service did not start";
    const quint16 port = child.readLine().trimmed().toUShort();
    ASSERT_NE(port, 0);

    VindoraSetup s = setup(tokens);
    s.baseUrl = QStringLiteral("https://127.0.0.1:%1").arg(port);
    if (qEnvironmentVariableIsSet("KIRAVO_SECRET_CORE_KEYCHAIN")) {
        s.tokens.reset();
        s.sharedTokens.reset();
    }
    make();
    vindora = std::make_unique<VindoraController>(*controller, prefs, std::move(s));
    ASSERT_TRUE(runWithin(vindora->init()).succeeded());
    ASSERT_TRUE(spinUntil([&] { return !vindora->checkingSignIn(); }));

    page = std::make_unique<VindoraSettings>(*vindora);
    page->resize(500, 700);
    page->show();
    auto* email = page->findChild<QLineEdit*>(QStringLiteral("vindoraEmail"));
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("vindoraPassword"));
    ASSERT_TRUE(email && field);
    QTest::keyClicks(email, QStringLiteral("ann@example.com"));
    field->setFocus();
    for (qsizetype i = 0; i < password.size(); ++i) QTest::keyClick(field, password.at(i));
    QTest::keyClick(field, Qt::Key_Return);
    auto* error = page->findChild<QLabel*>(QStringLiteral("signInError"));
    ASSERT_TRUE(error);
    ASSERT_TRUE(spinUntil([&] {
        if (refused) return !vindora->signingIn() && error->isVisibleTo(page.get());
        return vindora->account() && !vindora->signingIn() && !vindora->loadingGalleries() &&
               !vindora->galleries().empty();
    })) << "the sign-in did not end as the service answered";
    // A crash soon after: once the sign-in's own network thread has ended
    // (the one left is the client's, for the gallery list).
    ASSERT_TRUE(spinUntil([&] { return networkThreads() <= (refused ? 0 : 1); }))
        << networkThreads() << " network threads are left";
    ASSERT_EQ(vindora->account().has_value(), !refused);

    // Where only a parent may trace its children (Yama), gcore may trace this.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const QString prefix = dir.filePath("core");
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(gcore, {"-o", prefix, QString::number(QCoreApplication::applicationPid())});
    ASSERT_TRUE(gdb.waitForFinished(120000)) << "gcore did not finish";
    const QString core = prefix + QLatin1Char('.') + QString::number(QCoreApplication::applicationPid());
    ASSERT_TRUE(QFile::exists(core)) << "gcore wrote no core: " << gdb.readAll().toStdString();

    const int fd = ::open(core.toLocal8Bit().constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const size_t size = size_t(st.st_size);
    auto* data = static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
    ::close(fd);
    ASSERT_NE(data, MAP_FAILED);
    const std::string plainPassword = password.plain(), plainToken = token.plain();
    const size_t password8 = occurrences(data, size, plainPassword);
    const size_t password16 = occurrences(data, size, utf16(plainPassword));
    const size_t token8 = occurrences(data, size, plainToken);
    const size_t token16 = occurrences(data, size, utf16(plainToken));
    // As the service's answer to the sign-in put it.
    const size_t answered = occurrences(data, size, R"("token": ")" + plainToken);
    ::munmap(const_cast<char*>(data), size);
    std::printf("core of %zu MB: password %zu (UTF-8) %zu (UTF-16), token %zu (UTF-8, %zu as answered) %zu "
                "(UTF-16)\n",
                size >> 20, password8, password16, token8, answered, token16);
    if (qEnvironmentVariableIsSet("KIRAVO_SECRET_CORE_KEEP")) {
        const QString kept = qEnvironmentVariable("KIRAVO_SECRET_CORE_KEEP");
        QFile::remove(kept);
        EXPECT_TRUE(QFile::rename(core, kept)) << "cannot keep the core in " << kept.toStdString();
        std::printf("core kept in %s\npassword %s\ntoken %s\n", qPrintable(kept), plainPassword.c_str(),
                    plainToken.c_str());
    }
    QFile::remove(core);

    EXPECT_EQ(password8, 0u);
    EXPECT_EQ(password16, 0u);
    // The token lives on while signed in: as the client keeps it (UTF-16,
    // which the in-memory store shares) and in the header every request
    // sends, which the toolkit's network thread copies into the buffers of
    // its connection to the service (UTF-8, a few copies, each request
    // writing over the last). None is left of the answer that brought it.
    EXPECT_EQ(answered, 0u);
    EXPECT_LE(token16, refused ? 0u : 1u);
    if (refused) EXPECT_EQ(token8, 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, SecretCore, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "refused" : "accepted"); });

// The fake service for the test above, in this process: answers the
// sign-in with the token from the file (or refuses it) and the gallery
// list; prints its port.
int serve(const QString& dir, bool refuse) {
    QFile certFile(dir + QStringLiteral("/cert.pem")), keyFile(dir + QStringLiteral("/key.pem")),
        tokenFile(dir + QStringLiteral("/token"));
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly) ||
        !tokenFile.open(QIODevice::ReadOnly))
        return 1;
    FakeVindoraService service(QSslCertificate(certFile.readAll()), QSslKey(keyFile.readAll(), QSsl::Ec));
    service.on("POST", "/v1/auth/token",
               refuse ? FakeAnswer::json(401, R"({"error": {"code": "invalid_credentials", "message": "No"}})")
                      : FakeAnswer::json(200, R"({"token": ")" + tokenFile.readAll() +
                                                  R"(", "account": {"name": "Ann", "email": "ann@example.com"}})"));
    service.on("GET", "/v1/galleries", FakeAnswer::json(200, kWeddingList));
    std::cout << service.port() << std::endl;
    return QCoreApplication::exec();
}

}  // namespace
}  // namespace kiravo::testing

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--serve") == 0) {
        QCoreApplication app(argc, argv);
        return kiravo::testing::serve(QString::fromLocal8Bit(argv[2]), std::strcmp(argv[3], "refuse") == 0);
    }
    // As the program does at start.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QT_QPA_OFFSCREEN_NO_GLX", "1");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
