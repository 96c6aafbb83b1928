#include "display/window/preview_window.h"

#include "base/safe_file.h"
#include "develop/luts.h"
#include "display/screen_keys.h"
#include "kit/x11_keyboard.h"
#include "ui/photos/photo_image.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTcpSocket>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <iostream>

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 5s;
// The socket hands over at most this much per read, so one read never holds
// more than the reader can take.
constexpr qint64 kReadChunk = 1 << 20;
// The test hook writes its file at most this often.
constexpr auto kStateInterval = 100ms;

}  // namespace

PreviewWindowApp::PreviewWindowApp(QWidget* parent)
    : QWidget(parent), statePath_(qEnvironmentVariable("KIRAVO_PREVIEW_STATE")) {
    // It never takes the keyboard from the window the person works in (the
    // main window, its settings): shown, it tells the window manager that
    // it wants no focus (a user time of 0). Set before the native window is
    // made, which takes it over as it is made.
    setAttribute(Qt::WA_ShowWithoutActivating);
    photo_ = new PhotoImage(this);
    // A click is the window's own (it takes the keyboard).
    photo_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::BlankCursor);
    // Photos are drawn by the photo view with their look, at the size they
    // are shown; live-view frames by this window itself.
    photo_->setFocusPolicy(Qt::NoFocus);
    photo_->setFit(PhotoFit::contain);
    photo_->hide();
    connect(photo_, &PhotoImage::framePainted, this, [this] { _painted(); });
}

PreviewWindowApp::~PreviewWindowApp() {
    if (socket_) socket_->disconnect(this);
}

void PreviewWindowApp::run(std::unique_ptr<QTcpSocket> socket) {
    socket_ = std::move(socket);
    socket_->setReadBufferSize(kReadChunk);
    connect(socket_.get(), &QIODevice::readyRead, this, &PreviewWindowApp::_read);
    connect(socket_.get(), &QAbstractSocket::disconnected, this, [this] { _quit(0); });
    connect(socket_.get(), &QAbstractSocket::errorOccurred, this, [this] { _quit(0); });
    // Frames that came before the window ran wait in the socket.
    if (socket_->bytesAvailable() > 0) _read();
    if (socket_->state() != QAbstractSocket::ConnectedState && socket_->bytesAvailable() == 0) _quit(0);
    setFocus();
    _stateChanged();
}

// The reading slot: nothing thrown in here leaves it.
void PreviewWindowApp::_read() {
    if (ending_) return;
    try {
        while (socket_->bytesAvailable() > 0) {
            auto contents = reader_.add(socket_->read(kReadChunk));
            received_ += qint64(contents.size());
            // Only the newest of the contents of one read is ever shown.
            if (!contents.empty()) _show(std::move(contents.back()));
        }
    } catch (const PreviewStreamError& e) {
        std::cerr << "Kiravo preview: " << e.what() << "; closing the connection" << std::endl;
        _quit(1);  // first: the abort below reports a disconnection
        socket_->abort();
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Preview window: ") + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Preview window: unknown failure while reading");
    }
}

void PreviewWindowApp::_show(PreviewContent content) {
    QImage picture;
    if (content.image) {
        picture = QImage::fromData(*content.image);
        // A frame that does not decode leaves the previous one on screen.
        if (picture.isNull() && content_.image) picture = picture_;
    }
    if (content.photo) {
        photo_->setPath(*content.photo);
        photo_->setQuarterTurns(content.turns);
        // The main window's LUT imported after this window found it missing:
        // the main process sends the photo again, and it is looked up anew.
        if (content.develop && !content.develop->lut().isEmpty()) LutStore::forgetMissing(content.develop->lut());
        photo_->setSettings(content.develop);
        photo_->show();
    } else {
        photo_->hide();
        photo_->setPath(QString());
    }
    content_ = std::move(content);
    picture_ = std::move(picture);
    ++shown_;
    update();
    _stateChanged();
}

void PreviewWindowApp::resizeEvent(QResizeEvent*) { photo_->setGeometry(rect()); }

// A content reached the screen: a frame or black when this window painted
// it, a photo when the photo view painted its frame.
void PreviewWindowApp::_painted() {
    if (sampling_ || paintedShown_ == shown_) return;
    paintedShown_ = shown_;
    ++painted_;
    _stateChanged();
}

void PreviewWindowApp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!content_.photo) _painted();
    if (picture_.isNull()) return;
    // The quarter turns apply to the whole picture area: a turned picture is
    // fitted to the window as turned.
    const int turns = ((content_.turns % 4) + 4) % 4;
    const QSizeF size = picture_.size();
    const QSizeF turned = turns % 2 ? size.transposed() : size;
    const QSizeF fitted = turned.scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QSizeF drawn = turns % 2 ? fitted.transposed() : fitted;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(90.0 * turns);
    p.drawImage(QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn), picture_);
}

void PreviewWindowApp::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        // The keyboard left (a click elsewhere): the window manager must not
        // hand it back when a window of the main process closes.
        if (!isActiveWindow()) _acceptKeyboard(false);
        // The snapshot says whether the window has the keyboard; taking it
        // repaints nothing.
        _stateChanged();
    }
    QWidget::changeEvent(event);
}

void PreviewWindowApp::mousePressEvent(QMouseEvent* event) {
    // Clicked, it has the keyboard, so that Esc closes it.
    _acceptKeyboard(true);
    activateWindow();
    QWidget::mousePressEvent(event);
}

// Whether the window manager may give this window the keyboard. Until it is
// clicked it may not: a window manager gives the focus to a new window, or
// to the topmost one when another closes (the full-screen preview over the
// main window's settings), whatever the window asked. On the native window
// alone: a widget given new flags is hidden and made again.
void PreviewWindowApp::_acceptKeyboard(bool accept) {
    QWindow* native = windowHandle();
    if (!native || native->flags().testFlag(Qt::WindowDoesNotAcceptFocus) == !accept) return;
    native->setFlag(Qt::WindowDoesNotAcceptFocus, !accept);
    x11::offerKeyboard(this, accept);
}

void PreviewWindowApp::keyPressEvent(QKeyEvent* event) {
    // Plain Esc only, held down and repeating included.
    if (event->key() == Qt::Key_Escape &&
        (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0) {
        _quit(0);
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreviewWindowApp::_quit(int exitCode) {
    if (ending_) return;
    ending_ = true;
    if (socket_) socket_->disconnect(this);
    _writeState();
    hide();
    // Always from the event loop, so that whoever connects to `ended` right
    // after run() hears it.
    QTimer::singleShot(0, this, [this, exitCode] { emit ended(exitCode); });
}

// The test hook: with KIRAVO_PREVIEW_STATE set, the window writes what it
// shows into that file (a read-only snapshot; nothing is read back). Never
// the token or the start variable.
void PreviewWindowApp::_stateChanged() {
    if (statePath_.isEmpty() || stateDue_) return;
    stateDue_ = true;
    QTimer::singleShot(kStateInterval, this, [this] {
        stateDue_ = false;
        _writeState();
    });
}

void PreviewWindowApp::_writeState() {
    if (statePath_.isEmpty()) return;
    QJsonObject content{{"kind", content_.image ? "frame" : content_.photo ? "photo" : "empty"},
                        {"turns", content_.turns}};
    if (content_.photo) content["photo"] = *content_.photo;
    if (content_.image) content["imageBytes"] = qint64(content_.image->size());
    content["header"] = QString::fromUtf8(content_.header());
    // The colours on screen at the centre and at a quarter of the way in
    // from each edge, rendered exactly as painted.
    QJsonArray samples;
    if (isVisible() && !ending_) {
        sampling_ = true;
        const QPoint points[] = {{width() / 2, height() / 2},
                                 {width() / 4, height() / 2},
                                 {width() * 3 / 4, height() / 2},
                                 {width() / 2, height() / 4},
                                 {width() / 2, height() * 3 / 4}};
        for (const QPoint& at : points)
            samples.append(grab(QRect(at, QSize(1, 1))).toImage().pixelColor(0, 0).name());
        sampling_ = false;
    }
    const QRect g = geometry();
    QJsonObject state{{"pid", QCoreApplication::applicationPid()},
                      {"title", windowTitle()},
                      {"screen", screen() ? keyOfScreen(screen()) : QString()},
                      {"geometry", QJsonArray{g.x(), g.y(), g.width(), g.height()}},
                      {"visible", isVisible()},
                      {"fullScreen", isFullScreen()},
                      {"focus", hasFocus()},
                      {"active", isActiveWindow()},
                      {"ended", ending_},
                      {"received", received_},
                      {"shown", shown_},
                      {"painted", painted_},
                      {"onScreen", paintedShown_ == shown_},
                      {"content", content},
                      {"picture", picture_.isNull() ? QJsonValue() : QJsonArray{picture_.width(), picture_.height()}},
                      {"photoDecoded", content_.photo ? QJsonArray{photo_->decodedSize().width(), photo_->decodedSize().height()}
                                                      : QJsonValue()},
                      {"samples", samples}};
    (void)safe_file::write(statePath_, QJsonDocument(state).toJson(QJsonDocument::Compact));
}

QCoro::Task<std::unique_ptr<PreviewWindowApp>> runPreviewWindow(PreviewWindowArgs args) {
    auto window = std::make_unique<PreviewWindowApp>();
    window->setWindowTitle(QStringLiteral("Kiravo preview"));
    // A tool window stays off the task bar; the window has no frame. It
    // takes the keyboard only once clicked.
    window->setWindowFlags(Qt::Window | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    // Separate X screens share coordinates, so the rectangle alone does not
    // say which one: the display key does.
    if (QScreen* screen = screenWithKey(args.displayId)) window->setScreen(screen);
    window->setGeometry(args.rect.toAlignedRect());
    // Not offered the keyboard either, on the native window made here for
    // the screen chosen above (see _acceptKeyboard).
    x11::offerKeyboard(window.get(), false);

    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), args.port);
    // Until connected, refused, or the time is up.
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    while (socket->state() != QAbstractSocket::ConnectedState && socket->state() != QAbstractSocket::UnconnectedState) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms || !co_await qCoro(socket.get(), &QAbstractSocket::stateChanged, left)) break;
    }
    if (socket->state() != QAbstractSocket::ConnectedState)
        throw std::runtime_error("cannot reach the main process: " +
                                 (socket->error() == QAbstractSocket::UnknownSocketError
                                      ? std::string("no answer within 5 s")
                                      : socket->errorString().toStdString()));
    socket->write(previewHelloLine(args));
    socket->flush();

    QObject::connect(window.get(), &PreviewWindowApp::ended, qApp, [](int code) { QCoreApplication::exit(code); });
    window->run(std::move(socket));
    // Full screen as it is first shown: a window manager can drop a full
    // screen asked for just after an ordinary show. Not showFullScreen(),
    // which also asks for the keyboard (see the constructor).
    window->setWindowState((window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) | Qt::WindowFullScreen);
    window->show();
    co_return window;
}

namespace {

QCoro::Task<> previewProcess(PreviewWindowArgs args, std::unique_ptr<PreviewWindowApp>* window) {
    try {
        *window = co_await runPreviewWindow(std::move(args));
    } catch (const std::exception& e) {
        // One line; never the start variable or the token.
        std::cerr << "Kiravo preview: " << e.what() << std::endl;
        QCoreApplication::exit(1);
    }
}

}  // namespace

int runPreviewProcess(const PreviewWindowArgs& args) {
    std::unique_ptr<PreviewWindowApp> window;
    // The start runs inside the event loop, so that its end (and a failure
    // to connect) can leave that loop.
    QTimer::singleShot(0, qApp, [&args, &window] { previewProcess(args, &window); });
    const int code = QCoreApplication::exec();
    window.reset();
    return code;
}
