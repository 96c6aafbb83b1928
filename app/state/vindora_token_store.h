// Where the Vindora sign-in token is kept between runs: the desktop's secret
// store (the Secret Service of GNOME Keyring or KWallet), never a file.
//
// Each settings folder keeps its token under a key of its own, so that a
// start with another folder (another XDG_CONFIG_HOME, a second profile)
// neither reads nor deletes the sign-in of the first. Earlier versions kept
// one token for every folder under sharedKey(); it is still read by a folder
// whose settings say it was signed in, and never written again.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

class SecureTokenStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The key of the settings folder that holds `settingsFile`: the shared
    // key followed by the folder's absolute path, symbolic links left as
    // given, so that the key is the same before and after the folder exists.
    static QString keyForSettings(const QString& settingsFile);
    // The one key of earlier versions.
    static QString sharedKey() { return QStringLiteral("vindora.token"); }

    // The stored token, none when nothing is stored. Throws
    // std::runtime_error with the store's own text when it cannot be read.
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // Stores the token, or deletes it when given none. Throws
    // std::runtime_error when the store refuses.
    virtual QCoro::Task<> write(std::optional<QString> token) = 0;
};

// The system's secret store through QtKeychain, with no fallback to a plain
// settings file: where no secret store answers, reading and writing fail.
// One key of the service "Kiravo".
class KeychainTokenStore final : public SecureTokenStore {
    Q_OBJECT
public:
    explicit KeychainTokenStore(QString key, QObject* parent = nullptr)
        : SecureTokenStore(parent), key_(std::move(key)) {}
    const QString& key() const { return key_; }
    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<> write(std::optional<QString> token) override;

private:
    QString key_;
};

// One store call awaited for at most a time limit: true when it ended in
// time (its failure is thrown), false when it did not. A call not done in
// time goes on, and how it ends is not looked at. A Secret Service that hangs
// holds every later call behind it, so nothing may wait on it unbounded.
// The waiter is never woken once `context` is gone.
QCoro::Task<bool> finishedWithin(QCoro::Task<> call, std::chrono::milliseconds limit, QObject* context);

// What finishedWithin waits on: it signals the end of the call.
class StoreCallEnd : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void ended();
};
