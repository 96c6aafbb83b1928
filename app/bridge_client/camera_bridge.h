// The bridge operations the tether controller uses, behind one interface so
// that the controller can be driven by a scripted camera in tests.
// NativeCameraBridge forwards to the bridge client (the real library).
#pragma once

#include "bridge_client/bridge_client.h"
#include "bridge_client/wire.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The events of one camera connection, on the UI thread, in order. After
// cancel() nothing more is delivered.
class CameraConnection {
public:
    using OnEvent = std::function<void(const wire::CameraEvent&)>;
    // The text form of a failure (BridgeError(...), BridgePanic(...)).
    using OnError = std::function<void(const QString&)>;

    virtual ~CameraConnection() = default;
    // onError: the stream failed. onConnectFailed: the connect call itself
    // was refused, so no session runs and no event will come.
    virtual void listen(OnEvent onEvent, OnError onError, OnError onConnectFailed) = 0;
    virtual void cancel() = 0;
};

class CameraBridge {
public:
    virtual ~CameraBridge() = default;

    virtual QCoro::Task<std::vector<wire::CameraDevice>> listCameras(bool includeSimulated) = 0;
    // Throws at once when the bridge cannot take the call (not initialised).
    // numberedAfter, here and in updateOutput: the highest shot number the
    // shoot's files carry outside outputDir; new shots are numbered after it.
    virtual std::unique_ptr<CameraConnection> connectCamera(const QString& deviceId, const QString& outputDir,
                                                            const QString& nameTemplate, quint64 numberedAfter) = 0;
    virtual QCoro::Task<> disconnectCamera() = 0;
    virtual QCoro::Task<> capture() = 0;
    virtual QCoro::Task<> setLiveView(bool enabled) = 0;
    virtual QCoro::Task<> setProperty(wire::PropertyKind kind, int64_t value) = 0;
    // Arguments by value: the coroutine keeps its own copies across suspension.
    virtual QCoro::Task<> updateOutput(QString outputDir, QString nameTemplate, quint64 numberedAfter) = 0;
    virtual QCoro::Task<std::vector<QString>> listPhotos(QString dir) = 0;
};

class NativeCameraBridge final : public CameraBridge {
public:
    QCoro::Task<std::vector<wire::CameraDevice>> listCameras(bool includeSimulated) override;
    std::unique_ptr<CameraConnection> connectCamera(const QString& deviceId, const QString& outputDir,
                                                    const QString& nameTemplate, quint64 numberedAfter) override;
    QCoro::Task<> disconnectCamera() override;
    QCoro::Task<> capture() override;
    QCoro::Task<> setLiveView(bool enabled) override;
    QCoro::Task<> setProperty(wire::PropertyKind kind, int64_t value) override;
    QCoro::Task<> updateOutput(QString outputDir, QString nameTemplate, quint64 numberedAfter) override;
    QCoro::Task<std::vector<QString>> listPhotos(QString dir) override;
};
