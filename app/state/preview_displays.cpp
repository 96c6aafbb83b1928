#include "state/preview_displays.h"

#include "base/signal_wait.h"
#include "develop/luts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

// One open preview window: its process and, once the hello passed, its
// connection. At most one frame is in flight; of the contents that arrive
// meanwhile only the newest waits, so a slow window never builds a backlog.
class _PreviewWindow : public QObject {
public:
    explicit _PreviewWindow(QProcess* process) : process(process) {}
    ~_PreviewWindow() override {
        if (!socket) return;
        socket->disconnect(this);
        socket->setParent(nullptr);
        socket->abort();
        socket->deleteLater();
    }

    void send(const PreviewContent& content) {
        if (_sameAsLast(content)) return;
        if (busy || !socket)
            pending = content;
        else
            _deliver(content);
    }

    void attach(QTcpSocket* connection) {
        socket = connection;
        pending.reset();
        connect(socket, &QIODevice::bytesWritten, this, [this] {
            if (busy && socket->bytesToWrite() == 0) _flushed();
        });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this] {
            if (!busy) return;
            qDebug().noquote() << QStringLiteral("Preview display: ") + socket->errorString();
            _flushed();
        });
    }

    // The window closes itself when its connection ends; one that never
    // connected is told at once. Either way the process gets the terminate
    // signal again after `grace`, unless it has ended by then.
    void close(std::chrono::milliseconds grace) {
        if (socket) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            socket = nullptr;
        } else {
            process->terminate();
        }
        QProcess* p = process;
        QTimer::singleShot(grace, p, [p] {
            if (p->state() != QProcess::NotRunning) p->terminate();
        });
    }

    QProcess* process;  // owned by PreviewDisplays; it outlives a closed window until it ends
    QTcpSocket* socket = nullptr;
    bool busy = false;
    std::optional<PreviewContent> pending;
    std::optional<PreviewContent> last;

private:
    // The frame bytes are compared by identity: every live-view event brings
    // a new byte array, and `last` keeps the old one alive, so a new frame
    // can never sit at the old one's address.
    bool _sameAsLast(const PreviewContent& c) const {
        if (!last) return false;
        const bool sameImage = c.image && last->image ? c.image->constData() == last->image->constData()
                                                      : c.image.has_value() == last->image.has_value();
        return sameImage && c.photo == last->photo && c.turns == last->turns && c.develop == last->develop;
    }

    void _deliver(const PreviewContent& content) {
        busy = true;
        last = content;
        if (socket->state() != QAbstractSocket::ConnectedState) {
            qDebug().noquote() << QStringLiteral("Preview display: ") +
                                      (socket->error() == QAbstractSocket::UnknownSocketError
                                           ? QStringLiteral("the connection is closed")
                                           : socket->errorString());
            QTimer::singleShot(0, this, [this] { _flushed(); });
            return;
        }
        socket->write(content.encode());
    }

    void _flushed() {
        busy = false;
        if (auto next = std::exchange(pending, std::nullopt)) send(*next);
    }
};

namespace {

QString newToken() {
    // QRandomGenerator::system() draws from the kernel's secure source.
    QByteArray bytes(24, '\0');
    for (auto& b : bytes) b = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void dropConnection(QTcpSocket* socket) {
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

}  // namespace

PreviewContent previewContentOf(const TetherController& tether, const DevelopController& develop) {
    if (tether.liveView() && tether.frame()) {
        const int r = tether.autoRotateLiveView() ? tether.orientation().value_or(0) : 0;
        return PreviewContent::liveFrame(*tether.frame(), ((tether.liveViewRotation() + r) % 4 + 4) % 4);
    }
    if (auto path = tether.selectedPhoto()) return PreviewContent::photoWith(*path, tether.rotationOf(*path), develop.settings());
    return PreviewContent::empty();
}

PreviewDisplays::PreviewDisplays(TetherController& tether, DevelopController& develop, PreferenceStore* preferences,
                                 QObject* parent)
    : QObject(parent),
      tether_(tether),
      develop_(develop),
      preferences_(preferences),
      token_(newToken()),
      displaySource_(systemDisplays),
      program_(QCoreApplication::applicationFilePath()) {}

PreviewDisplays::~PreviewDisplays() {
    // The program is ending: the windows' connections close, their
    // processes are told to end and killed when they have not shortly after.
    windows_.clear();
    for (QProcess* p : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        p->disconnect(this);
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        if (!p->waitForFinished(1000)) {
            p->kill();
            p->waitForFinished(1000);
        }
    }
}

void PreviewDisplays::setProgram(QString program, QStringList arguments) {
    program_ = std::move(program);
    arguments_ = std::move(arguments);
}

bool PreviewDisplays::isOpen(const QString& key) const { return _window(key) != nullptr; }

std::optional<quint16> PreviewDisplays::port() const {
    if (!server_) return std::nullopt;
    return server_->serverPort();
}

bool PreviewDisplays::isConnected(const QString& key) const {
    auto* w = _window(key);
    return w && w->socket;
}

std::optional<qint64> PreviewDisplays::processId(const QString& key) const {
    auto* w = _window(key);
    if (!w || w->process->processId() == 0) return std::nullopt;
    return w->process->processId();
}

_PreviewWindow* PreviewDisplays::_window(const QString& key) const {
    for (const auto& [k, w] : windows_)
        if (k == key) return w.get();
    return nullptr;
}

std::unique_ptr<_PreviewWindow> PreviewDisplays::_take(const QString& key) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->first != key) continue;
        auto window = std::move(it->second);
        windows_.erase(it);
        return window;
    }
    return nullptr;
}

QCoro::Task<> PreviewDisplays::init() {
    co_await refresh();
    tether_.onChanges({&TetherController::liveViewChanged, &TetherController::liveFrameChanged,
                       &TetherController::selectionChanged, &TetherController::rotationsChanged},
                      this, &PreviewDisplays::_push);
    connect(&develop_, &DevelopController::changed, this, &PreviewDisplays::_push);
    connect(&LutStore::events(), &LutStoreEvents::added, this, &PreviewDisplays::_lutAdded);
    const QStringList saved =
        preferences_ ? preferences_->stringList(QStringLiteral("previewDisplays")).value_or(QStringList{}) : QStringList{};
    // Saved displays that are absent now are skipped; the preference keeps
    // them until the open set changes.
    const auto displays = displays_;
    for (const auto& d : displays)
        if (saved.contains(d.key)) co_await _open(d);
}

QCoro::Task<> PreviewDisplays::refresh() {
    try {
        DisplayList list = displaySource_();
        const QString primary = previewDisplayKey(list.primary);
        std::vector<PreviewDisplay> displays;
        for (int i = 0; i < int(list.all.size()); ++i) {
            const ScreenListing& s = list.all[size_t(i)];
            const QPointF at = s.position.value_or(QPointF());
            const QString key = previewDisplayKey(s);
            displays.push_back({key, previewDisplayLabel(s, i), key == primary, QRectF(at, s.size)});
        }
        displays_ = std::move(displays);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Listing displays failed: ") + QString::fromUtf8(e.what());
        displays_.clear();
    }
    emit changed();
    co_return;
}

QCoro::Task<> PreviewDisplays::setEnabled(PreviewDisplay display, bool enabled) {
    if (enabled == isOpen(display.key)) co_return;
    if (enabled) {
        co_await _open(display);
    } else if (auto window = _take(display.key)) {
        window->close(closeGrace_);
    }
    _save();
    emit changed();
}

void PreviewDisplays::_save() {
    if (!preferences_) return;
    QStringList keys;
    for (const auto& [key, window] : windows_) keys.append(key);
    preferences_->setValue(QStringLiteral("previewDisplays"), keys);
}

QCoro::Task<> PreviewDisplays::_open(PreviewDisplay display) {
    QProcess* process = nullptr;
    _PreviewWindow* window = nullptr;
    QString failure;
    try {
        QTcpServer& server = _listen();
        PreviewWindowArgs args{display.key, display.rect, server.serverPort(), token_};
        process = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KIRAVO_PREVIEW"), args.encode());
        // A launch token would let the window manager give the new window
        // the keyboard, which stays with the main window.
        environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        process->setProcessEnvironment(environment);
        process->setProgram(program_);
        process->setArguments(arguments_);
        process->setStandardOutputFile(QProcess::nullDevice());
        auto decoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
        connect(process, &QProcess::readyReadStandardError, process, [process, decoder] {
            QString text = decoder->decode(process->readAllStandardError());
            if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
            if (!text.isEmpty()) qDebug().noquote() << QStringLiteral("[preview] ") + text;
        });
        // The window counts as open from here, so that a second enable while
        // the process starts finds it and starts no second child.
        auto owned = std::make_unique<_PreviewWindow>(process);
        window = owned.get();
        windows_.emplace_back(display.key, std::move(owned));
        const QString key = display.key;
        connect(process, &QProcess::finished, this, [this, key, process] {
            _ended(key, process);
            process->deleteLater();
        });
        process->start();
        // Leaves Starting for Running, or for NotRunning when it cannot start.
        if (process->state() == QProcess::Starting)
            co_await async::signalOrTimeout(process, &QProcess::stateChanged, std::chrono::seconds(30));
        if (process->error() == QProcess::FailedToStart || process->state() == QProcess::Starting)
            failure = process->errorString();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure.isEmpty()) co_return;
    qDebug().noquote() << QStringLiteral("Opening a preview on ") + display.label + QStringLiteral(" failed: ") + failure;
    if (auto* w = _window(display.key); w && w == window && w->process == process) _take(display.key);
    if (process) {
        process->disconnect(this);
        if (process->state() == QProcess::NotRunning) process->deleteLater();
        else connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
}

void PreviewDisplays::_ended(const QString& key, const QProcess* process) {
    // A window closed on its own display (Esc) is unticked and not reopened
    // at the next start. The process tells the windows apart: a window
    // closed and opened again has a new one.
    auto* window = _window(key);
    if (!window || window->process != process) return;
    _take(key);
    _save();
    emit changed();
    emit windowEnded(key);
}

QTcpServer& PreviewDisplays::_listen() {
    if (server_) return *server_;
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        const QString error = server->errorString();
        delete server;
        throw std::runtime_error(error.toStdString());
    }
    connect(server, &QTcpServer::newConnection, this, [this, server] {
        acceptFailing_ = false;
        while (QTcpSocket* socket = server->nextPendingConnection()) _accept(socket);
    });
    connect(server, &QTcpServer::acceptError, this, &PreviewDisplays::_acceptFailed);
    server_ = server;
    return *server_;
}

void PreviewDisplays::_acceptFailed() {
    // The server stops accepting after any failed accept: out of descriptors
    // (EMFILE), or a peer that reset before it was taken. Left so, no window
    // could connect for the rest of the run; resumed at once, it would try
    // the same waiting connection again and again. So: again a little later.
    if (!acceptFailing_)
        qDebug().noquote() << QStringLiteral("Preview displays: accepting a connection failed: %1; trying again every %2 ms")
                                  .arg(server_->errorString())
                                  .arg(kAcceptRetry.count());
    acceptFailing_ = true;
    QTimer::singleShot(kAcceptRetry, server_, [server = server_] { server->resumeAccepting(); });
}

void PreviewDisplays::_accept(QTcpSocket* socket) {
    socket->setParent(this);
    // A window says its hello as soon as it is connected; connections that
    // pile up without one are closed as they come, newest first, so that
    // they cannot take the program's descriptors.
    if (qsizetype(waiting_.size()) >= kWaitingCap) {
        dropConnection(socket);
        return;
    }
    waiting_.push_back(socket);
    // The hello must come within the time-out and fit in kHelloCap bytes; the
    // socket never buffers more than that before it.
    socket->setReadBufferSize(kHelloCap);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [this, socket] { _refuse(socket); });
    timer->start(helloTimeout_);
    connect(socket, &QIODevice::readyRead, socket, [this, socket] { _hello(socket); });
    connect(socket, &QAbstractSocket::disconnected, socket, [this, socket] { _refuse(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, socket, [this, socket] { _refuse(socket); });
    if (socket->bytesAvailable() > 0) _hello(socket);
}

void PreviewDisplays::_refuse(QTcpSocket* socket) {
    std::erase(waiting_, socket);
    dropConnection(socket);
}

void PreviewDisplays::_hello(QTcpSocket* socket) {
    const QByteArray seen = socket->peek(kHelloCap);
    qsizetype end = -1;
    for (qsizetype i = 0; i < seen.size() && end < 0; ++i)
        if (seen[i] == '\n' || seen[i] == '\r') end = i;
    if (end < 0) {
        if (seen.size() >= kHelloCap) _refuse(socket);
        return;
    }
    const QByteArray line = socket->read(end);
    std::erase(waiting_, socket);
    socket->disconnect(this);
    socket->disconnect(socket);
    for (auto* timer : socket->findChildren<QTimer*>()) timer->deleteLater();
    const auto hello = parsePreviewHello(line);
    _PreviewWindow* window = hello ? _window(hello->displayId) : nullptr;
    // One connection per window: a second hello for a connected window is
    // refused like a wrong token.
    if (!hello || !sameToken(hello->token, token_) || !window || window->socket) {
        dropConnection(socket);
        return;
    }
    // The child sends nothing after its hello; whatever comes is dropped
    // unread, so it cannot pile up in the socket.
    socket->skip(socket->bytesAvailable());
    connect(socket, &QIODevice::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
    socket->setParent(window);
    window->attach(socket);
    window->send(previewContentOf(tether_, develop_));
}

void PreviewDisplays::_lutAdded(const QString& id) {
    if (id.isEmpty() || develop_.settings().lut() != id) return;
    for (const auto& [key, window] : windows_) window->last.reset();
    _push();
}

void PreviewDisplays::_push() {
    if (windows_.empty()) return;
    const PreviewContent content = previewContentOf(tether_, develop_);
    for (const auto& [key, window] : windows_) window->send(content);
}

void PreviewDisplays::setDisplaysForTest(std::vector<PreviewDisplay> displays) {
    displays_ = std::move(displays);
    emit changed();
}
