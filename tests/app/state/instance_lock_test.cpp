// The lock that keeps a second main application from starting: held while
// its owner lives, free as soon as the owner is gone, never passed on to a
// child process.
#include "state/instance_lock.h"

#include "base/async.h"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Outcome = InstanceLock::Outcome;

class InstanceLockTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("config/Kiravo/instance.lock"); }
};

TEST_F(InstanceLockTest, IsHeldUntilItsOwnerLetsGo) {
    ASSERT_TRUE(dir.isValid());
    {
        InstanceLock first(path());
        EXPECT_EQ(first.outcome(), Outcome::acquired) << first.problem().toStdString();
        InstanceLock second(path());
        EXPECT_EQ(second.outcome(), Outcome::heldByAnother);
    }
    InstanceLock again(path());
    EXPECT_EQ(again.outcome(), Outcome::acquired) << again.problem().toStdString();
}

TEST_F(InstanceLockTest, AChildProcessDoesNotKeepIt) {
    ASSERT_TRUE(dir.isValid());
    QProcess child;
    {
        InstanceLock first(path());
        ASSERT_EQ(first.outcome(), Outcome::acquired);
        // Waits on its input, which stays open until the test closes it.
        child.start("/bin/sh", {"-c", "read line"});
        ASSERT_TRUE(child.waitForStarted(10000));
    }
    InstanceLock next(path());
    EXPECT_EQ(next.outcome(), Outcome::acquired) << "the child inherited the lock";
    child.closeWriteChannel();
    EXPECT_TRUE(child.waitForFinished(10000));
}

TEST_F(InstanceLockTest, AFolderThatCannotBeMadeIsNamed) {
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("config"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // a file where the folder would go
    file.close();
    InstanceLock lock(path());
    EXPECT_EQ(lock.outcome(), Outcome::unavailable);
    EXPECT_TRUE(lock.problem().contains(path())) << lock.problem().toStdString();
}

// A second start asks the running one, through its door, to show its
// window, and passes on its launcher's start-up id.
class InstanceDoorTest : public InstanceLockTest {
protected:
    QString socketPath() const { return dir.filePath("config/Kiravo/instance.socket"); }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(dir.filePath("config/Kiravo"))); }
};

TEST_F(InstanceDoorTest, ASecondStartIsHeardWithItsStartupId) {
    InstanceDoor door(socketPath());
    ASSERT_TRUE(door.isOpen()) << door.problem().toStdString();
    QSignalSpy asked(&door, &InstanceDoor::showRequested);
    EXPECT_TRUE(async::waitFor(askRunningInstanceToShow(socketPath(), "openbox/menu-1234_TIME5678",
                                                        std::chrono::seconds(5))));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.at(0).at(0).toByteArray(), "openbox/menu-1234_TIME5678");
    // From a terminal there is no id; one with spaces or control bytes is
    // left out, and the window still shown.
    for (const QByteArray& id : {QByteArray(), QByteArray("two words"), QByteArray("bell\a")}) {
        EXPECT_TRUE(async::waitFor(askRunningInstanceToShow(socketPath(), id, std::chrono::seconds(5))));
    }
    ASSERT_EQ(asked.size(), 4);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(asked.at(i).at(0).toByteArray(), QByteArray());
}

TEST_F(InstanceDoorTest, IsTheUsersAloneAndReplacesASocketLeftByACrash) {
    {
        QFile left(socketPath());  // what a run that crashed leaves
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    }
    InstanceDoor door(socketPath());
    ASSERT_TRUE(door.isOpen()) << door.problem().toStdString();
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFileInfo(socketPath()).permissions() & others, QFile::Permissions()) << "others can reach the door";
}

TEST_F(InstanceDoorTest, OtherWordsAndEndlessLinesShowNothing) {
    InstanceDoor door(socketPath());
    ASSERT_TRUE(door.isOpen()) << door.problem().toStdString();
    QSignalSpy asked(&door, &InstanceDoor::showRequested);
    for (const QByteArray& said : {QByteArray("quit\n"), QByteArray(InstanceDoor::kLineCap + 10, 'x')}) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        ASSERT_TRUE(socket.waitForConnected(5000));
        QSignalSpy gone(&socket, &QLocalSocket::disconnected);
        socket.write(said);
        EXPECT_TRUE(gone.wait(5000)) << "the door closes on what it cannot use";
    }
    EXPECT_EQ(asked.size(), 0);
    EXPECT_FALSE(async::waitFor(askRunningInstanceToShow(dir.filePath("nobody.socket"), {}, std::chrono::seconds(2))))
        << "nobody listens there";
}

}  // namespace
