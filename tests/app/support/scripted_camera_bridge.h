// A camera bridge whose answers the test sets beforehand and whose camera
// events the test sends by hand; it records every call.
#pragma once

#include "bridge_client/camera_bridge.h"
#include "state/tether_folder_watch.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kiravo::testing {

class ScriptedConnection final : public CameraConnection {
public:
    void listen(OnEvent onEvent, OnError onError, OnError onConnectFailed) override {
        onEvent_ = std::move(onEvent);
        onError_ = std::move(onError);
        onConnectFailed_ = std::move(onConnectFailed);
    }
    void cancel() override {
        *cancelled = true;
        onEvent_ = nullptr;
        onError_ = nullptr;
        onConnectFailed_ = nullptr;
    }

    // Each runs on a copy, as a real stream may be cancelled by its own item.
    void send(const wire::CameraEvent& event) {
        if (auto f = onEvent_) f(event);
    }
    void fail(const QString& error) {
        if (auto f = onError_) f(error);
    }
    void refuseConnect(const QString& error) {
        if (auto f = onConnectFailed_) f(error);
    }

    // Outlives the connection, which the controller owns and destroys.
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);

private:
    OnEvent onEvent_;
    OnError onError_;
    OnError onConnectFailed_;
};

class ScriptedCameraBridge final : public CameraBridge {
public:
    struct Connect {
        QString deviceId, outputDir, nameTemplate;
        quint64 numberedAfter = 0;
    };

    QCoro::Task<std::vector<wire::CameraDevice>> listCameras(bool includeSimulated) override {
        listCamerasCalls.push_back(includeSimulated);
        // A copy: GCC 12 moves from a member named in co_return.
        std::vector<wire::CameraDevice> answer = cameras;
        co_return answer;
    }
    std::unique_ptr<CameraConnection> connectCamera(const QString& deviceId, const QString& outputDir,
                                                    const QString& nameTemplate, quint64 numberedAfter) override {
        if (connectThrows) throw std::logic_error(connectThrows->toStdString());
        connects.push_back({deviceId, outputDir, nameTemplate, numberedAfter});
        auto connection = std::make_unique<ScriptedConnection>();
        connections.push_back(connection.get());
        cancelled.push_back(connection->cancelled);
        return connection;
    }
    QCoro::Task<> disconnectCamera() override {
        ++disconnects;
        co_return;
    }
    QCoro::Task<> capture() override {
        ++captures;
        if (failWith) throw BridgeError(*failWith);
        co_return;
    }
    QCoro::Task<> setLiveView(bool enabled) override {
        liveViewCalls.push_back(enabled);
        if (failWith) throw BridgeError(*failWith);
        co_return;
    }
    QCoro::Task<> setProperty(wire::PropertyKind kind, int64_t value) override {
        propertyCalls.push_back({kind, value});
        if (failWith) throw BridgeError(*failWith);
        co_return;
    }
    QCoro::Task<> updateOutput(QString outputDir, QString nameTemplate, quint64 numberedAfter) override {
        updates.push_back({QString(), outputDir, nameTemplate, numberedAfter});
        if (failWith) throw BridgeError(*failWith);
        co_return;
    }
    QCoro::Task<std::vector<QString>> listPhotos(QString dir) override {
        listPhotosCalls.push_back(dir);
        if (listFails) throw BridgeError(*listFails);
        QStringList list = folders.value(dir);
        if (listsDisk) {
            // As the camera library lists: by modification time, then path.
            list.clear();
            QFileInfoList files = QDir(dir).entryInfoList(QDir::Files);
            std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
                if (a.lastModified() != b.lastModified()) return a.lastModified() < b.lastModified();
                return a.filePath() < b.filePath();
            });
            for (const QFileInfo& f : files) list.append(f.filePath());
        }
        co_return std::vector<QString>(list.begin(), list.end());
    }

    ScriptedConnection& lastConnection() { return *connections.back(); }

    std::vector<wire::CameraDevice> cameras;
    QMap<QString, QStringList> folders;  // what listPhotos answers per folder
    bool listsDisk = false;              // listPhotos lists the folder's files instead
    std::optional<QString> failWith;     // capture, live view, property and output calls fail with this
    std::optional<QString> listFails;
    std::optional<QString> connectThrows;

    std::vector<bool> listCamerasCalls;
    std::vector<Connect> connects;
    std::vector<ScriptedConnection*> connections;  // owned by the controller: valid while it holds them
    std::vector<std::shared_ptr<bool>> cancelled;   // per connection, whether it was cancelled
    std::vector<Connect> updates;
    std::vector<bool> liveViewCalls;
    std::vector<std::pair<wire::PropertyKind, int64_t>> propertyCalls;
    QStringList listPhotosCalls;
    int disconnects = 0;
    int captures = 0;
};

// Folder watches the test raises events on.
class FakeFolderWatch final : public FolderWatch {
public:
    void touch() { emit folderChanged(); }
};

class FakeFolderWatcher final : public FolderWatcher {
public:
    bool available() const override { return true; }
    std::unique_ptr<FolderWatch> watch(const QString& dir) override {
        watched.append(dir);
        auto w = std::make_unique<FakeFolderWatch>();
        current = w.get();
        QObject::connect(w.get(), &QObject::destroyed, [this, raw = w.get()] {
            if (current == raw) current = nullptr;
        });
        return w;
    }
    QStringList watched;
    FakeFolderWatch* current = nullptr;
};

}  // namespace kiravo::testing
