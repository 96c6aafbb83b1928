// The lock that keeps a second main application from starting: held while
// its owner lives, free as soon as the owner is gone, never passed on to a
// child process.
#include "state/instance_lock.h"

#include <QDir>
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

}  // namespace
