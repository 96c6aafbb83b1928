/*
 * Reads a preview window's arguments from JSON text, opens the window full screen and connects
 * back to a loopback port. The coroutine only sets things up and then finishes; window and socket
 * live on under the event loop, and the first line is sent once the connection stands.
 */
#include "display/preview_window.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLabel>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <limits>

namespace {

template <class T>
std::optional<T> integerField(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_integer()) return std::nullopt;
    // Unsigned values are compared as unsigned, since a huge one would turn negative in the signed
    // branch. For a 16-bit port, 65536 gives none instead of being cut to 0.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<T>::max())) return std::nullopt;
        return T(v);
    }
    auto v = it->get<std::int64_t>();
    if (v < std::int64_t(std::numeric_limits<T>::min()) || v > std::int64_t(std::numeric_limits<T>::max()))
        return std::nullopt;
    return T(v);
}

std::optional<QString> textField(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

std::optional<PreviewWindowArgs> PreviewWindowArgs::tryParse(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    auto json = nlohmann::json::parse(text->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto display = textField(json, "display");
    auto token = textField(json, "token");
    auto x = integerField<int>(json, "x");
    auto y = integerField<int>(json, "y");
    auto width = integerField<int>(json, "width");
    auto height = integerField<int>(json, "height");
    auto port = integerField<quint16>(json, "port");
    // One missing or mistyped field rejects the whole text; a real such as 1920.0 does not pass as
    // an integer.
    if (!display || !token || !x || !y || !width || !height || !port) return std::nullopt;
    return PreviewWindowArgs{*display, QRect(*x, *y, *width, *height), *port, *token};
}

QCoro::Task<> runPreviewWindow(PreviewWindowArgs args) {
    // Has no parent: closing the window deletes it through WA_DeleteOnClose, and the socket goes
    // with it as its child.
    auto* window = new QLabel;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Kiravo"));
    window->setWindowFlag(Qt::Tool);  // kept off the task bar
    window->setGeometry(args.rect);
    window->setAlignment(Qt::AlignCenter);
    window->setStyleSheet(QStringLiteral("background: #111;"));
    auto* socket = new QTcpSocket(window);
    socket->connectToHost(QHostAddress::LocalHost, args.port);
    // The hello line: the per-run token, then the display identifier.
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, args] {
        // args is a captured copy, because the coroutine and its parameter may be gone when the
        // signal arrives.
        nlohmann::json hello{{"hello", args.token.toStdString()}, {"display", args.display.toStdString()}};
        socket->write(QByteArray::fromStdString(hello.dump()) + '\n');
    });
    window->showFullScreen();
    co_return;
}
