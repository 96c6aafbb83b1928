// Folders that refuse writes the way a user's disk does: a folder on a
// read-only mount, and a small disk (tmpfs) filled to its last byte. Both
// need root and a mount namespace of the test process's own, which the test
// main enters before anything else starts; the mounts vanish with the
// process however it ends. Without them a read-only folder falls back to
// taking the write permission away (which does not hold root back), and no
// full disk can be had: `available()` says so, and the test skips, or
// fails under CI=true.
#pragma once

#include <QString>

namespace kiravo::testing {

// Enters a mount namespace of the process's own, with every mount private
// to it. Call it first thing in main, while the process has one thread.
// False without root (or without the right to).
bool enterPrivateMountNamespace();
bool privateMounts();

// Makes an existing folder read-only while it lives; what it holds stays
// readable. `lift` makes it writable again.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Writes to the folder fail now.
    bool available() const { return active_; }
    // How it was made, for failure messages.
    const QString& how() const { return how_; }
    void lift();

private:
    QString path_;
    QString how_;
    bool active_ = false;
    bool mounted_ = false;
};

// A small disk mounted on an existing, empty folder while it lives. `fill`
// takes up every byte left, `makeRoom` gives them back.
class SmallDisk {
public:
    SmallDisk(QString path, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool available() const { return mounted_; }
    void fill();
    void makeRoom();

private:
    QString path_;
    bool mounted_ = false;
};

// Skips the test when such a folder cannot be had here (`made` is false),
// and fails it instead under CI=true, where it must run.
#define KIRAVO_REQUIRE_MOUNTED(made)                                                                          \
    do {                                                                                                      \
        if (!(made)) {                                                                                        \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                          \
                GTEST_FAIL() << "needs root with its own mount namespace under CI";                          \
            GTEST_SKIP() << "needs root with its own mount namespace";                                       \
        }                                                                                                     \
    } while (false)

}  // namespace kiravo::testing
