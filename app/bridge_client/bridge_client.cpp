#include "bridge_client/bridge_client.h"

#include "kiravo_bridge.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <atomic>
#include <future>
#include <dlfcn.h>
#include <link.h>
#include <execinfo.h>
#include <map>
#include <mutex>

#ifndef KIRAVO_BRIDGE_CONTENT_HASH
#error "KIRAVO_BRIDGE_CONTENT_HASH must come from the build, from the interface file and codec"
#endif

namespace {

constexpr const char* _libraryFile = "libkiravo_bridge.so";

// Ports by id. The post function runs on the library's threads: it looks the
// port up and queues the message to it under this lock, and a port leaves the
// table under the same lock before it is destroyed.
std::mutex _portsMutex;
std::map<int64_t, BridgePort*> _ports;
std::atomic<int64_t> _nextPort{1};

bool _postObject(int64_t port, KiravoBridgeMessage* message) {
    std::lock_guard lock(_portsMutex);
    auto it = _ports.find(port);
    if (it == _ports.end()) return false;
    BridgePort* target = it->second;
    BridgeMessagePtr shared(message, [](KiravoBridgeMessage* m) { m->release(m); });
    QMetaObject::invokeMethod(
        target, [target, shared] { emit target->received(shared); }, Qt::QueuedConnection);
    return true;
}

struct _Library {
    void* handle = nullptr;
    QString description;
    decltype(&bridge_dispatch) dispatch = nullptr;
    decltype(&bridge_vec_u8_new) vecNew = nullptr;
    decltype(&bridge_vec_u8_resize) vecResize = nullptr;
};

_Library _library;
bool _initialised = false;
bool _initStarted = false;

QString _backtrace() {
    void* frames[32];
    int n = backtrace(frames, 32);
    char** symbols = backtrace_symbols(frames, n);
    QString out;
    for (int i = 0; symbols && i < n; ++i) out += QStringLiteral("  %1: %2\n").arg(i).arg(QString::fromLocal8Bit(symbols[i]));
    free(symbols);
    return out;
}

// The file the loader actually opened, which for a load by name only it knows.
QString _loadedFile() {
    link_map* map = nullptr;
    if (_library.handle && dlinfo(_library.handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        return QString::fromLocal8Bit(map->l_name);
    return QString::fromLatin1(_libraryFile);
}

QString _identityText(int32_t identity) {
    return QStringLiteral("0x") + QString::number(uint32_t(identity), 16).rightJustified(8, QLatin1Char('0'));
}

const QString& _chooseAnother() {
    static const QString text =
        QStringLiteral("Set KIRAVO_BRIDGE_LIB_DIR to the folder of a libkiravo_bridge.so built with this kiravo_app.");
    return text;
}

template <class Fn>
Fn _lookup(const char* name) {
    dlerror();
    void* symbol = dlsym(_library.handle, name);
    if (!symbol) {
        const char* why = dlerror();
        const QString reason = QString::fromLocal8Bit(why ? why : "not found");
        throw BridgeLoadError(
            QStringLiteral("Failed to lookup symbol '%1': %2\nThe native library was not loaded correctly: %3\n%4")
                .arg(QString::fromLatin1(name), reason, _library.description, _backtrace()),
            QStringLiteral("libkiravo_bridge at %1 has no entry point '%2', so it is not the library of this "
                           "kiravo_app. ")
                    .arg(_loadedFile(), QString::fromLatin1(name)) +
                _chooseAnother());
    }
    return reinterpret_cast<Fn>(symbol);
}

void _requireInitialised() {
    if (!_initialised) throw BridgeStateError("the bridge has not been initialised");
}

QString _decodeText(wire::Reader& r) {
    QString text;
    wire::decode(r, text);
    return text;
}

template <class Call>
QCoro::Task<BridgeMessagePtr> _dispatch(const Call& call) {
    auto port = std::make_unique<BridgePort>();
    uint8_t* buffer = _library.vecNew(8);
    if (!buffer) throw std::bad_alloc();
    wire::Writer writer(buffer, 8, _library.vecResize);
    wire::encode(writer, call);
    // From here on the buffer belongs to the library.
    _library.dispatch(Call::kId, port->id(), writer.buffer(), writer.capacity(), writer.length());
    BridgeMessagePtr message = co_await qCoro(port.get(), &BridgePort::received);
    co_return message;
}

// The library opened by its chosen path, or the loader's error.
struct _Opened {
    bridge::LibraryChoice choice;
    void* handle = nullptr;
    QString error;
};

// dlerror() is per thread: read on the thread that opened.
QString _loaderError() {
    const char* why = dlerror();
    return QString::fromLocal8Bit(why ? why : "unknown error");
}

_Opened _open() {
    _Opened opened;
    opened.choice = bridge::chooseLibrary();
    bridge::LibraryChoice& choice = opened.choice;
    opened.handle = dlopen(choice.path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (opened.handle) return opened;
    opened.error = _loaderError();
    if (choice.fallback.isEmpty()) return opened;
    // A load by name that failed: the sanitizers' runtimes wrap dlopen, and
    // the loader then searches the run path of their library, not the
    // program's, so the lib folder beside the program is opened by its path.
    choice.tried.last() += QStringLiteral(" (") + opened.error + QLatin1Char(')');
    choice.tried << choice.fallback;
    opened.handle = dlopen(choice.fallback.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (opened.handle) {
        choice.description += QStringLiteral(", which failed; then opened from ") + choice.fallback;
        opened.error.clear();
        return opened;
    }
    opened.error = _loaderError();
    return opened;
}

// Callers build the call object as a local first: GCC 12 destroys a
// temporary with a destructor inside a co_await expression twice.
template <class Call>
QCoro::Task<typename Call::Result> _call(Call call) {
    _requireInitialised();
    BridgeMessagePtr message = co_await _dispatch(call);
    co_return bridge::decodeReply<Call>(message->data, message->length);
}

}  // namespace

QString bridgeErrorText(const std::exception& e) {
    if (auto* b = dynamic_cast<const BridgeError*>(&e)) return b->toString();
    if (auto* p = dynamic_cast<const BridgePanic*>(&e)) return p->toString();
    return QString::fromUtf8(e.what());
}

BridgePort::BridgePort() : id_(_nextPort++) {
    std::lock_guard lock(_portsMutex);
    _ports[id_] = this;
}

BridgePort::~BridgePort() { close(); }

void BridgePort::close() {
    std::lock_guard lock(_portsMutex);
    _ports.erase(id_);
}

CameraEventStream::CameraEventStream() {
    connect(&port_, &BridgePort::received, this,
            [this](const BridgeMessagePtr& m) { handle(m->data, m->length); });
}

void CameraEventStream::handle(const uint8_t* data, int64_t length) {
    if (finished_) return;
    try {
        if (length < 1) throw wire::DecodeError("empty message");
        wire::Reader r(data + 1, length - 1);
        switch (data[0]) {
        case KIRAVO_BRIDGE_ACTION_SUCCESS: {
            wire::CameraEvent event;
            wire::decode(r, event);
            deliver(std::move(event));
            return;
        }
        case KIRAVO_BRIDGE_ACTION_ERROR: deliver(BridgeError(_decodeText(r)).toString()); return;
        case KIRAVO_BRIDGE_ACTION_END_OF_STREAM: deliver(std::monostate{}); return;
        case KIRAVO_BRIDGE_ACTION_PANIC: deliver(BridgePanic(_decodeText(r)).toString()); return;
        default: deliver(QStringLiteral("Unsupported message (action=%1)").arg(data[0])); return;
        }
    } catch (const std::exception& e) {
        deliver(QString::fromUtf8(e.what()));
    }
}

void CameraEventStream::deliver(Item item) {
    if (finished_) return;
    if (!std::holds_alternative<wire::CameraEvent>(item)) {
        // The stream ends: no further message is taken from the port.
        finished_ = true;
        port_.close();
    }
    pending_.push_back(std::move(item));
    flush();
}

void CameraEventStream::listen(OnEvent onEvent, OnError onError, OnDone onDone) {
    onEvent_ = std::move(onEvent);
    onError_ = std::move(onError);
    onDone_ = std::move(onDone);
    listening_ = true;
    flush();
}

void CameraEventStream::flush() {
    while (listening_ && !pending_.empty()) {
        Item item = std::move(pending_.front());
        pending_.pop_front();
        if (auto* e = std::get_if<wire::CameraEvent>(&item)) {
            if (onEvent_) onEvent_(*e);
        } else if (auto* error = std::get_if<QString>(&item)) {
            if (onError_) onError_(*error);
        } else if (onDone_) {
            onDone_();
        }
    }
}

void CameraEventStream::cancel() {
    listening_ = false;
    finished_ = true;
    pending_.clear();
    onEvent_ = nullptr;
    onError_ = nullptr;
    onDone_ = nullptr;
    port_.close();
}

namespace bridge {

LibraryChoice chooseLibrary(const QString& programFile) {
    // By name the loader looks in LD_LIBRARY_PATH, then in the program's run
    // path (the lib folder beside its bin folder: $ORIGIN is the folder of the
    // executable as the kernel has it), then in the system's folders. Where
    // that fails, the lib folder beside the program is opened by its full
    // path. Both follow the program's links: a library is never looked for
    // under the working folder, as opening one runs its constructors before
    // anything can check it.
    const QString program = QFileInfo(programFile).canonicalFilePath();
    // A program that cannot be found has no folder beside it (an empty path
    // would stand for the working folder).
    const QString beside =
        program.isEmpty() ? QString()
                          : QDir::cleanPath(QFileInfo(program).absolutePath() + QStringLiteral("/../lib/") +
                                            QString::fromLatin1(_libraryFile));
    const QString byName = QString::fromLatin1(_libraryFile) +
                           QStringLiteral(" by name in LD_LIBRARY_PATH, the program's run path and the system's "
                                          "library folders");

    if (qEnvironmentVariableIsSet("KIRAVO_BRIDGE_LIB_DIR")) {
        const QString full = QDir(qEnvironmentVariable("KIRAVO_BRIDGE_LIB_DIR"))
                                 .filePath(QString::fromLatin1(_libraryFile));
        if (QFileInfo::exists(full)) return {full, QStringLiteral("opened from ") + full, {full}, {}};
        return {QString::fromLatin1(_libraryFile),
                QStringLiteral("opened by name (after trying ") + full + QStringLiteral(" but it does not exist)"),
                {full + QStringLiteral(" (not there)"), byName},
                beside};
    }
    return {QString::fromLatin1(_libraryFile), QStringLiteral("opened by name"), {byName}, beside};
}

// Read without the application object, as preload() runs before it exists.
LibraryChoice chooseLibrary() { return chooseLibrary(QStringLiteral("/proc/self/exe")); }

bool initialised() { return _initialised; }

int32_t interfaceIdentity() { return int32_t(uint32_t(KIRAVO_BRIDGE_CONTENT_HASH)); }

template <class Call>
typename Call::Result decodeReply(const uint8_t* data, int64_t length) {
    if (length < 1) throw wire::DecodeError("empty reply");
    wire::Reader r(data + 1, length - 1);
    switch (data[0]) {
    case KIRAVO_BRIDGE_ACTION_SUCCESS: {
        typename Call::Result result{};
        wire::decode(r, result);
        return result;
    }
    case KIRAVO_BRIDGE_ACTION_ERROR: {
        if (!Call::kReportsErrors) {
            QByteArray raw(reinterpret_cast<const char*>(data), int(length));
            throw std::runtime_error(std::string("an error reply arrived for ") + Call::kName +
                                     ", which has no error decoder: " + raw.toHex(' ').toStdString());
        }
        throw BridgeError(_decodeText(r));
    }
    case KIRAVO_BRIDGE_ACTION_PANIC: throw BridgePanic(_decodeText(r));
    default: throw std::runtime_error("Unsupported message (action=" + std::to_string(data[0]) + ")");
    }
}

#define KIRAVO_CALL_BEGIN(id, name, ResultType, errors) \
    template wire::name##_call::Result decodeReply<wire::name##_call>(const uint8_t*, int64_t);
#include "bridge/interface.def"

namespace {

// Opens the library, checks that it was built from this interface and
// connects the runtime; gives the runtime's shutdown callback. Runs on the
// preloading thread, or in init() when nothing preloaded; throws
// BridgeLoadError.
KiravoBridgeShutdownFn _openAndConnect() {
    _Opened opened = _open();
    _library.description = opened.choice.description;
    _library.handle = opened.handle;
    if (!_library.handle) {
        const LibraryChoice& choice = opened.choice;
        const QString& reason = opened.error;
        throw BridgeLoadError(QStringLiteral("cannot load libkiravo_bridge: ") + reason,
                              QStringLiteral("cannot load libkiravo_bridge (%1). Tried %2. ")
                                      .arg(reason, choice.tried.join(QStringLiteral(", then "))) +
                                  _chooseAnother());
    }

    auto contentHash = _lookup<decltype(&bridge_content_hash)>("bridge_content_hash");
    int32_t theirs = contentHash();
    int32_t ours = interfaceIdentity();
    if (theirs != ours) {
        throw BridgeLoadError(QStringLiteral("the two halves of the bridge are out of sync (library %1, app %2): "
                                             "rebuild libkiravo_bridge and kiravo_app together")
                                  .arg(theirs)
                                  .arg(ours),
                              QStringLiteral("libkiravo_bridge at %1 was built from another interface than this "
                                             "kiravo_app (library %2, app %3): rebuild the two together. ")
                                      .arg(_loadedFile(), _identityText(theirs), _identityText(ours)) +
                                  _chooseAnother());
    }
    _library.dispatch = _lookup<decltype(&bridge_dispatch)>("bridge_dispatch");
    _library.vecNew = _lookup<decltype(&bridge_vec_u8_new)>("bridge_vec_u8_new");
    _library.vecResize = _lookup<decltype(&bridge_vec_u8_resize)>("bridge_vec_u8_resize");
    auto storePost = _lookup<decltype(&bridge_store_post_object)>("bridge_store_post_object");
    auto initHostApi = _lookup<decltype(&bridge_init_host_api)>("bridge_init_host_api");
    auto createShutdown = _lookup<decltype(&bridge_create_shutdown_callback)>("bridge_create_shutdown_callback");

    storePost(&_postObject);
    KiravoBridgeHostApi api{2, 0};
    // Also starts the library's call pool, here off the UI thread.
    initHostApi(&api);
    return createShutdown();
}

std::future<KiravoBridgeShutdownFn> _preloading;

}  // namespace

void preload() {
    if (_initStarted || _preloading.valid()) return;
    _preloading = std::async(std::launch::async, _openAndConnect);
}

QCoro::Task<> init() {
    if (_initStarted) throw BridgeStateError("the bridge is already initialised");
    _initStarted = true;

    KiravoBridgeShutdownFn shutdown = _preloading.valid() ? _preloading.get() : _openAndConnect();
    // The runtime ends with the application object, not with its event loop:
    // the quit's own steps (ending the camera session, keeping held
    // captures) still wait for replies after the loop. From then on the
    // library drops what its threads post.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QObject::destroyed, [shutdown] { shutdown(); });

    _initialised = true;
    wire::init_app_call call{};
    co_await _call(std::move(call));
}

QCoro::Task<> capture() {
    wire::capture_call call{};
    co_await _call(std::move(call));
}

std::shared_ptr<CameraEventStream> connectCamera(const QString& deviceId, const QString& outputDir,
                                                 const QString& nameTemplate, quint64 numberedAfter,
                                                 std::function<void(const QString&)> onCallFailed) {
    _requireInitialised();
    auto stream = std::make_shared<CameraEventStream>();
    wire::connect_camera_call call{deviceId, outputDir, nameTemplate, numberedAfter, wire::Sink{stream->port()}};
    // The connect reply completes a task nobody waits for: the session's
    // failures arrive on the stream, the call's own on onCallFailed.
    [](wire::connect_camera_call c, std::function<void(const QString&)> failed) -> QCoro::Task<> {
        try {
            co_await _call(std::move(c));
        } catch (const std::exception& e) {
            if (failed) failed(bridgeErrorText(e));
        }
    }(std::move(call), std::move(onCallFailed));
    return stream;
}

QCoro::Task<> disconnectCamera() {
    wire::disconnect_camera_call call{};
    co_await _call(std::move(call));
}

QCoro::Task<std::vector<wire::CameraDevice>> listCameras(bool includeSimulated) {
    wire::list_cameras_call call{includeSimulated};
    auto list = co_await _call(std::move(call));
    co_return list ? *list : std::vector<wire::CameraDevice>{};
}

QCoro::Task<std::vector<QString>> listPhotos(const QString& dir) {
    wire::list_photos_call call{dir};
    auto list = co_await _call(std::move(call));
    co_return list ? *list : std::vector<QString>{};
}

QCoro::Task<std::optional<QByteArray>> loadPreview(const QString& path) {
    wire::load_preview_call call{path};
    auto bytes = co_await _call(std::move(call));
    if (!bytes || !*bytes) co_return std::nullopt;
    co_return **bytes;
}

QCoro::Task<> setLiveView(bool enabled) {
    wire::set_live_view_call call{enabled};
    co_await _call(std::move(call));
}

QCoro::Task<> setProperty(wire::PropertyKind kind, int64_t value) {
    wire::set_property_call call{kind, value};
    co_await _call(std::move(call));
}

QCoro::Task<> updateOutput(const QString& outputDir, const QString& nameTemplate, quint64 numberedAfter) {
    wire::update_output_call call{outputDir, nameTemplate, numberedAfter};
    co_await _call(std::move(call));
}

}  // namespace bridge
