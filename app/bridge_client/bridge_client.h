// The application's half of the bridge: loads libkiravo_bridge, checks that
// both halves were built from the same interface, and offers the library's
// calls as asynchronous operations. Replies and stream items are handled on
// the UI thread in arrival order; each call has its own reply port.
#pragma once

#include "bridge_client/wire.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

struct KiravoBridgeMessage;

// A failed call, with the library's error report text.
class BridgeError : public std::runtime_error {
public:
    explicit BridgeError(QString message) : std::runtime_error(message.toStdString()), message_(std::move(message)) {}
    const QString& message() const { return message_; }
    // "BridgeError(<report>)", the form the activity log shows.
    QString toString() const { return QStringLiteral("BridgeError(") + message_ + QLatin1Char(')'); }

private:
    QString message_;
};

// A call that panicked in the library.
class BridgePanic : public std::runtime_error {
public:
    explicit BridgePanic(QString message) : std::runtime_error(message.toStdString()), message_(std::move(message)) {}
    const QString& message() const { return message_; }
    QString toString() const { return QStringLiteral("BridgePanic(") + message_ + QLatin1Char(')'); }

private:
    QString message_;
};

// Misuse of the client or a library that does not fit: developer diagnostics.
class BridgeStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A library that cannot be used: not found, an entry point missing, or built
// from another interface. what() is the full report; summary() is one line
// for whoever started the program: what failed, which places were tried, and
// that KIRAVO_BRIDGE_LIB_DIR chooses another folder.
class BridgeLoadError : public BridgeStateError {
public:
    BridgeLoadError(const QString& report, QString summary)
        : BridgeStateError(report.toStdString()), summary_(std::move(summary)) {}
    const QString& summary() const { return summary_; }

private:
    QString summary_;
};

// The text form of an exception caught from a bridge call.
QString bridgeErrorText(const std::exception& e);

using BridgeMessagePtr = std::shared_ptr<KiravoBridgeMessage>;

// A receive port of the runtime: messages posted to its id arrive through
// received() on the UI thread, in order. Closing (or destroying) it makes
// later posts fail, so the library releases them itself.
class BridgePort : public QObject {
    Q_OBJECT
public:
    BridgePort();
    ~BridgePort() override;
    int64_t id() const { return id_; }
    void close();

signals:
    void received(BridgeMessagePtr message);

private:
    int64_t id_;
};

// The event stream of one camera connection. Items that arrive before
// listen() are kept and handed over by it.
class CameraEventStream : public QObject {
    Q_OBJECT
public:
    using OnEvent = std::function<void(const wire::CameraEvent&)>;
    // The text form of the failure (BridgeError(...) or BridgePanic(...)).
    using OnError = std::function<void(const QString&)>;
    using OnDone = std::function<void()>;

    CameraEventStream();
    int64_t port() const { return port_.id(); }
    void listen(OnEvent onEvent, OnError onError, OnDone onDone = {});
    // Stops delivery and closes the port.
    void cancel();
    bool finished() const { return finished_; }

    // For tests and the client: one raw message of the stream.
    void handle(const uint8_t* data, int64_t length);

private:
    using Item = std::variant<wire::CameraEvent, QString, std::monostate>;  // event, error, end
    void deliver(Item item);
    void flush();

    BridgePort port_;
    std::deque<Item> pending_;
    OnEvent onEvent_;
    OnError onError_;
    OnDone onDone_;
    bool listening_ = false;
    bool finished_ = false;
};

namespace bridge {

// Where the library is looked for: KIRAVO_BRIDGE_LIB_DIR when set and the
// file is there; else the file name alone (the system's search path, which
// holds the lib folder beside the program), and where that fails the lib
// folder beside the program by its full path. Never the working folder.
struct LibraryChoice {
    QString path;         // what dlopen is given
    QString description;  // how it was chosen, for error messages
    QStringList tried;    // the places looked at, in order, for the user
    QString fallback;     // opened by its full path when `path` fails; may be empty
};
// For the program at `programFile` (links are followed).
LibraryChoice chooseLibrary(const QString& programFile);
// For this process's own program.
LibraryChoice chooseLibrary();

// Starts opening the library on a worker thread, so that it loads while the
// toolkit starts; init() takes the result and reports any failure. Optional;
// call before init().
void preload();
// Loads the library, checks the interface identity, connects the runtime and
// calls init_app. Throws BridgeLoadError when the library cannot be used, a
// BridgeStateError on a second call.
QCoro::Task<> init();
bool initialised();
// The interface identity this client was built with.
int32_t interfaceIdentity();

QCoro::Task<> capture();
// Returns the event stream at once; the stream reports the session's errors.
// A refused connect call starts no session, so its stream stays silent: the
// call's failure goes to onCallFailed (with its text form) when given.
// numberedAfter: the highest shot number the shoot's files carry outside
// outputDir; new shots are numbered after it (0: none).
std::shared_ptr<CameraEventStream> connectCamera(const QString& deviceId, const QString& outputDir,
                                                 const QString& nameTemplate, quint64 numberedAfter,
                                                 std::function<void(const QString&)> onCallFailed = {});
QCoro::Task<> disconnectCamera();
QCoro::Task<std::vector<wire::CameraDevice>> listCameras(bool includeSimulated);
QCoro::Task<std::vector<QString>> listPhotos(const QString& dir);
QCoro::Task<std::optional<QByteArray>> loadPreview(const QString& path);
QCoro::Task<> setLiveView(bool enabled);
QCoro::Task<> setProperty(wire::PropertyKind kind, int64_t value);
QCoro::Task<> updateOutput(const QString& outputDir, const QString& nameTemplate, quint64 numberedAfter);

// Turns one reply message into the call's result, or throws BridgeError,
// BridgePanic or a decoding error.
template <class Call>
typename Call::Result decodeReply(const uint8_t* data, int64_t length);

}  // namespace bridge
