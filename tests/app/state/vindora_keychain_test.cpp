// The sign-in token in a real Secret Service: GNOME Keyring on a private
// D-Bus session that this test starts and stops, with its keyring in a
// temporary home. Outside CI a machine without the daemons skips; under
// CI=true it fails instead.
#include "../support/vindora_fixture.h"

#include "state/vindora_token_store.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;

// dbus-daemon with a bus of its own (no service activation, so nothing but
// what the test starts can answer) and gnome-keyring-daemon on it, its login
// keyring made and unlocked with a throw-away password.
//
// One session serves the whole test process and is never stopped by it: the
// secret-store client keeps its bus connection for the life of the process,
// and GLib ends a process whose session bus goes away. The daemons end with
// the process; its folder goes at exit.
class SecretServiceSession {
public:
    static SecretServiceSession& shared() {
        static auto* session = new SecretServiceSession;
        return *session;
    }
    // Empty when running; else why not.
    const QString& failure() const { return failure_; }
    const QString& address() const { return address_; }
    QString configHome() const { return root_.filePath("config"); }

private:
    SecretServiceSession() {
        root_.setAutoRemove(false);
        static QString folder;
        folder = root_.path();
        std::atexit([] { QDir(folder).removeRecursively(); });
        failure_ = start();
    }

    QString start() {
        // The daemons end with this process, even when it is killed.
        for (QProcess* p : {&bus_, &keyring_}) p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        if (!root_.isValid()) return "no temporary folder";
        for (const char* d : {"home/.local/share", "config", "run"}) QDir().mkpath(root_.filePath(d));
        QFile::setPermissions(root_.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile config(root_.filePath("bus.conf"));
        if (!config.open(QIODevice::WriteOnly)) return "cannot write the bus configuration";
        config.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + root_.filePath("run").toUtf8() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        config.close();

        bus_.start("dbus-daemon", {"--nofork", "--print-address=1", "--config-file=" + config.fileName()});
        if (!bus_.waitForStarted(5000)) return "dbus-daemon does not start: " + bus_.errorString();
        if (!spinUntil([&] { return bus_.canReadLine() || bus_.state() == QProcess::NotRunning; }, 10s) ||
            !bus_.canReadLine())
            return "dbus-daemon gave no address: " + QString::fromUtf8(bus_.readAllStandardError());
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        env.insert("HOME", root_.filePath("home"));
        env.insert("XDG_DATA_HOME", root_.filePath("home/.local/share"));
        env.insert("XDG_CONFIG_HOME", root_.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", root_.filePath("run"));
        env_ = env;
        keyring_.setProcessEnvironment(env);
        keyring_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        if (!keyring_.waitForStarted(5000)) return "gnome-keyring-daemon does not start: " + keyring_.errorString();
        keyring_.write("kiravo-test-keyring");
        keyring_.closeWriteChannel();

        QDBusConnection bus = QDBusConnection::connectToBus(address_, "kiravo-keychain-test-" + address_);
        if (!bus.isConnected()) return "cannot connect to the private bus: " + bus.lastError().message();
        const bool up = spinUntil(
            [&] {
                return keyring_.state() == QProcess::NotRunning ||
                       bus.interface()->isServiceRegistered("org.freedesktop.secrets").value();
            },
            15s);
        if (!up || keyring_.state() == QProcess::NotRunning)
            return "gnome-keyring-daemon did not offer the Secret Service: " +
                   QString::fromUtf8(keyring_.readAllStandardError());
        return {};
    }

public:
    // What secret-tool finds under a key, through the same bus.
    std::optional<QString> lookup(const QString& key) const {
        QProcess tool;
        tool.setProcessEnvironment(env_);
        tool.start("secret-tool", {"lookup", "server", "Kiravo", "user", key});
        if (!tool.waitForFinished(10000) || tool.exitCode() != 0) return std::nullopt;
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

private:
    QTemporaryDir root_;
    QProcess bus_;
    QProcess keyring_;
    QString address_;
    QProcessEnvironment env_;
    QString failure_;
};

class VindoraKeychain : public VindoraFixture {
public:
    void SetUp() override {
        VindoraFixture::SetUp();
        const QString why = session.failure();
        if (why.isEmpty()) {
            // This process's secret-store client connects to the private bus
            // on first use; a fallback file, were there one, would go here.
            qputenv("DBUS_SESSION_BUS_ADDRESS", session.address().toUtf8());
            qputenv("XDG_CONFIG_HOME", session.configHome().toUtf8());
            qputenv("XDG_CURRENT_DESKTOP", "GNOME");
            return;
        }
        if (qgetenv("CI") == "true") FAIL() << "no Secret Service for the test: " << why.toStdString();
        GTEST_SKIP() << "no Secret Service for the test: " << why.toStdString();
    }

    VindoraController& makeReal() {
        if (!controller) make();
        VindoraSetup setup;
        setup.baseUrl = service.baseUrl();
        vindora = std::make_unique<VindoraController>(*controller, prefs, std::move(setup));
        EXPECT_TRUE(runWithin(vindora->init()).succeeded());
        // The secret store answers over D-Bus, after init.
        EXPECT_TRUE(spinUntil([&] { return !vindora->checkingSignIn(); }));
        return *vindora;
    }

    // A start with the settings folder of `settingsFile`, its preferences in
    // `folder`, once the previous start has ended.
    VindoraController& startReal(PreferenceStore& folder, const QString& settingsFile) {
        if (!controller) make();
        vindora.reset();
        VindoraSetup setup;
        setup.baseUrl = service.baseUrl();
        setup.tokens = std::make_unique<KeychainTokenStore>(SecureTokenStore::keyForSettings(settingsFile));
        setup.sharedTokens = std::make_unique<KeychainTokenStore>(SecureTokenStore::sharedKey());
        vindora = std::make_unique<VindoraController>(*controller, folder, std::move(setup));
        EXPECT_TRUE(runWithin(vindora->init()).succeeded());
        EXPECT_TRUE(spinUntil([&] { return !vindora->checkingSignIn(); }));
        return *vindora;
    }

    // The key of the settings folder the program opens by default.
    static QString ownKey() { return SecureTokenStore::keyForSettings(QSettings().fileName()); }

    SecretServiceSession& session = SecretServiceSession::shared();
};

TEST_F(VindoraKeychain, TokenRoundTripsThroughTheSecretServiceAndAcrossARestart) {
    {
        SCOPED_TRACE("the store alone");
        KeychainTokenStore store(ownKey());
        auto nothing = runWithin(store.read());
        ASSERT_TRUE(nothing.succeeded());
        EXPECT_FALSE(*nothing.value);
        ASSERT_TRUE(runWithin(store.write(QString("first-token"))).succeeded());
        auto back = runWithin(store.read());
        ASSERT_TRUE(back.succeeded());
        EXPECT_EQ(*back.value, "first-token");
        // In the keyring itself, where the user's other programs find it.
        EXPECT_EQ(session.lookup(ownKey()), "first-token");
        ASSERT_TRUE(runWithin(store.write(std::nullopt)).succeeded());
        auto gone = runWithin(store.read());
        ASSERT_TRUE(gone.succeeded());
        EXPECT_FALSE(*gone.value);
        EXPECT_FALSE(session.lookup(ownKey()));
        // Deleting what is not there is no failure.
        EXPECT_TRUE(runWithin(store.write(std::nullopt)).succeeded());
    }

    SCOPED_TRACE("the controller");
    ASSERT_TRUE(runWithin(makeReal().signIn("ann@example.com", kPassword)).succeeded());
    EXPECT_EQ(session.lookup(ownKey()), kToken);
    // Nothing holds the token in the clear: no fallback file, no preference.
    QDirIterator files(session.configHome(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(kToken)) << f.fileName().toStdString();
    }

    vindora.reset();
    auto& again = makeReal();
    ASSERT_TRUE(again.account());
    EXPECT_EQ(again.account()->name, "Ann");
    ASSERT_TRUE(spinUntil([&] { return !again.galleries().empty(); }));
    EXPECT_EQ(service.requestsTo("GET", "/v1/galleries").back().header("Authorization"),
              QByteArray("Bearer ") + kToken);

    ASSERT_TRUE(runWithin(again.signOut()).succeeded());
    EXPECT_FALSE(session.lookup(ownKey()));
    vindora.reset();
    EXPECT_FALSE(makeReal().account());
}

// Two settings folders, one keyring, and the token an earlier version kept
// under the key that every folder shared.
TEST_F(VindoraKeychain, SettingsFoldersSideBySideKeepTheirOwnSignIns) {
    const QString shared = SecureTokenStore::sharedKey();
    const QString fileA = session.configHome() + "/a/Kiravo/Kiravo.conf";
    const QString fileB = session.configHome() + "/b/Kiravo/Kiravo.conf";
    const QString keyA = SecureTokenStore::keyForSettings(fileA), keyB = SecureTokenStore::keyForSettings(fileB);
    ASSERT_NE(keyA, keyB);
    {
        KeychainTokenStore earlier(shared);
        ASSERT_TRUE(runWithin(earlier.write(QString("tok-earlier"))).succeeded());
    }
    MemoryPreferenceStore folderA, folderB;
    folderA.setValue("vindora.email", "ann@example.com");
    folderA.setValue("vindora.accountName", "Ann");
    folderA.setValue("vindora.server", service.baseUrl());

    ASSERT_TRUE(startReal(folderA, fileA).account());
    EXPECT_EQ(session.lookup(keyA), "tok-earlier");
    // A folder that never signed in reads and deletes nothing.
    EXPECT_FALSE(startReal(folderB, fileB).account());
    EXPECT_EQ(session.lookup(shared), "tok-earlier");
    EXPECT_EQ(session.lookup(keyA), "tok-earlier");
    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    EXPECT_EQ(session.lookup(keyB), kToken);

    // The first folder signs out: its token goes, with the shared copy of it.
    ASSERT_TRUE(runWithin(startReal(folderA, fileA).signOut()).succeeded());
    EXPECT_FALSE(session.lookup(keyA));
    EXPECT_FALSE(session.lookup(shared));
    EXPECT_EQ(session.lookup(keyB), kToken);
    ASSERT_TRUE(startReal(folderB, fileB).account());
    ASSERT_TRUE(runWithin(vindora->signOut()).succeeded());
    EXPECT_FALSE(session.lookup(keyB));
}

}  // namespace
}  // namespace kiravo::testing
