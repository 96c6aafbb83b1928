/*
 * Adapts the bridge client's free functions to the CameraBridge interface. The single-result calls
 * await the client and pass its result or exception through, while connectCamera returns a
 * connection that joins two sources: the event stream and the separately reported failure of the
 * connect call. That failure travels through a shared record, so it can arrive before listen() or
 * after the connection is gone.
 */
#include "bridge_client/camera_bridge.h"

namespace {

// The connect call's failure can arrive before listen(): it is kept until
// then. The failure record is shared with the reply's task, which may finish
// after this connection is gone.
class _NativeConnection final : public CameraConnection {
public:
    void start(const QString& deviceId, const QString& outputDir, const QString& nameTemplate,
               quint64 numberedAfter) {
        // Captured instead of this, so that a late callback still has a record to write to once
        // the connection is destroyed.
        auto failure = failure_;
        auto failed = [failure](const QString& error) {
            failure->text = error;
            // A copy: the handler may cancel the connection, which clears it.
            if (auto handler = failure->handler) handler(error);
        };
        stream_ = bridge::connectCamera(deviceId, outputDir, nameTemplate, numberedAfter, std::move(failed));
    }

    void listen(OnEvent onEvent, OnError onError, OnError onConnectFailed) override {
        // Set before the stream's listen(), which can run callbacks for kept items. If one of them
        // cancels, the handler is null again when it is read below, and the stored failure is not
        // reported.
        failure_->handler = std::move(onConnectFailed);
        stream_->listen(std::move(onEvent), std::move(onError));
        if (auto handler = failure_->handler; handler && failure_->text) handler(*failure_->text);
    }

    void cancel() override {
        failure_->handler = nullptr;
        stream_->cancel();
    }

    ~_NativeConnection() override { failure_->handler = nullptr; }

private:
    struct Failure {
        std::optional<QString> text;
        OnError handler;
    };
    std::shared_ptr<Failure> failure_ = std::make_shared<Failure>();
    std::shared_ptr<CameraEventStream> stream_;
};

}  // namespace

QCoro::Task<std::vector<wire::CameraDevice>> NativeCameraBridge::listCameras(bool includeSimulated) {
    co_return co_await bridge::listCameras(includeSimulated);
}

std::unique_ptr<CameraConnection> NativeCameraBridge::connectCamera(const QString& deviceId, const QString& outputDir,
                                                                    const QString& nameTemplate,
                                                                    quint64 numberedAfter) {
    auto connection = std::make_unique<_NativeConnection>();
    connection->start(deviceId, outputDir, nameTemplate, numberedAfter);
    return connection;
}

QCoro::Task<> NativeCameraBridge::disconnectCamera() { co_await bridge::disconnectCamera(); }

QCoro::Task<> NativeCameraBridge::capture() { co_await bridge::capture(); }

QCoro::Task<> NativeCameraBridge::setLiveView(bool enabled) { co_await bridge::setLiveView(enabled); }

QCoro::Task<> NativeCameraBridge::setProperty(wire::PropertyKind kind, int64_t value) {
    co_await bridge::setProperty(kind, value);
}

// The client takes the strings by reference; they refer to this coroutine's own parameters, which
// live until the awaited call ends.
QCoro::Task<> NativeCameraBridge::updateOutput(QString outputDir, QString nameTemplate, quint64 numberedAfter) {
    co_await bridge::updateOutput(outputDir, nameTemplate, numberedAfter);
}

QCoro::Task<std::vector<QString>> NativeCameraBridge::listPhotos(QString dir) {
    co_return co_await bridge::listPhotos(dir);
}
