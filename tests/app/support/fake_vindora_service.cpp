/*
 * Runs a scripted HTTP server for tests, on the thread's event loop, and builds the answers,
 * certificate and gallery list it serves. Bytes from a socket enter _read, which passes from
 * headers (_headersDone) to body (_requestDone) and on to _answer, with _stream for the large
 * answers; whichever of them finishes later calls _read again for the next request. The state
 * between these steps sits in one Connection per socket and lasts as long as that socket. An
 * answer is picked when the request's headers are complete, so it must be scripted before then.
 */
#include "fake_vindora_service.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace kiravo::testing {

namespace {

// The lookup key for scripted answers, such as "GET galleries". Method and route are matched
// exactly, case included, and a request without a route gives the method and a trailing space.
QString _key(const QByteArray& method, const QString& route) {
    return QString::fromLatin1(method) + QLatin1Char(' ') + route;
}

QByteArray _reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Returns the first match, comparing names without case. Trimming also takes off the "\r" that
// splitting at "\n" leaves behind.
QByteArray _headerIn(const QByteArray& lines, const QByteArray& name) {
    for (const QByteArray& line : lines.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) return line.mid(colon + 1).trimmed();
    }
    return {};
}

// One chunk of a chunked body.
QByteArray _chunk(const QByteArray& data) {
    // The size line is hexadecimal: a full 256 KiB block of filler goes out under "40000".
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

}  // namespace

TestCertificate makeTestCertificate(const QString& dir) {
    TestCertificate made;
    const QString certPath = dir + QStringLiteral("/cert.pem"), keyPath = dir + QStringLiteral("/key.pem");
    QProcess openssl;
    // With -nodes the key is written without a passphrase, so QSslKey can read it below. The
    // subjectAltName names the address because clients match an IP host against that entry.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2",
                              "-keyout", keyPath, "-out", certPath});
    // This blocks the caller for up to 20 seconds. It is also false when openssl could not be
    // started at all, and errorString then tells why.
    if (!openssl.waitForFinished(20000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        made.error = QStringLiteral("openssl did not make a certificate: ") + openssl.errorString() + QLatin1Char(' ') +
                     QString::fromLocal8Bit(openssl.readAllStandardError());
        return made;
    }
    QFile certFile(certPath), keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        made.error = QStringLiteral("cannot read what openssl made in ") + dir;
        return made;
    }
    made.certificate = QSslCertificate(certFile.readAll());
    // The algorithm has to agree with the "ec" key asked for above; a mismatch gives a null key,
    // which the next check reports.
    made.key = QSslKey(keyFile.readAll(), QSsl::Ec);
    if (made.certificate.isNull() || made.key.isNull()) made.error = QStringLiteral("openssl made no usable certificate");
    return made;
}

// Numbers are padded to five digits so that sorting by text matches sorting by number. A count of
// 0 gives a valid, empty list.
QByteArray manyGalleries(int count) {
    QByteArray body = R"({"galleries": [)";
    for (int n = 1; n <= count; ++n) {
        QByteArray name = "Gallery " + QByteArray::number(n).rightJustified(5, '0');
        // Hundreds are tested first because they are multiples of ten too: 100 becomes "Wedding
        // party 100", while 110 becomes "Gallery 00110 Smith wedding".
        if (n % 100 == 0) name = "Wedding party " + QByteArray::number(n);
        else if (n % 10 == 0) name += " Smith wedding";
        if (n > 1) body += ',';
        body += R"({"id": "g)" + QByteArray::number(n) + R"(", "name": ")" + name +
                R"(", "type": "delivery", "shootdate": "2024-06-01", "photo_count": )" + QByteArray::number(n % 40) +
                "}";
    }
    return body + "]}";
}

FakeAnswer FakeAnswer::json(int status, QByteArray body) {
    FakeAnswer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

// The total includes the start: 20 bytes of start and a total of 1000 leave 980 bytes of filler
// for _stream.
FakeAnswer FakeAnswer::flood(int status, QByteArray start, qint64 total, bool declared) {
    FakeAnswer a = json(status, std::move(start));
    a.streamTo = total;
    a.undeclaredLength = !declared;
    return a;
}

FakeAnswer FakeAnswer::chunkedFlood(int status, QByteArray start, qint64 total) {
    FakeAnswer a = flood(status, std::move(start), total, false);
    // Passing false to flood has set this flag, which would make _answer announce a close and
    // _stream hang up at the end. A chunked body marks its own end, so the connection can stay
    // open for another request.
    a.undeclaredLength = false;
    a.chunked = true;
    return a;
}

// A pause of zero turns the trickle off: _answer then writes everything at once and ignores the
// one-byte slice.
FakeAnswer FakeAnswer::trickled(int status, QByteArray body, std::chrono::milliseconds pause, bool slowHead) {
    FakeAnswer a = json(status, std::move(body));
    a.sendPause = pause;
    a.sendSlice = 1;
    a.slowHead = slowHead;
    return a;
}

FakeAnswer FakeAnswer::redirect(QByteArray location, int status) {
    FakeAnswer a;
    a.status = status;
    a.location = std::move(location);
    a.body = R"({"token": "elsewhere"})";
    return a;
}

FakeAnswer FakeAnswer::stalled() {
    FakeAnswer a;
    a.stall = true;
    return a;
}

FakeAnswer FakeAnswer::dropped() {
    FakeAnswer a;
    a.close = true;
    return a;
}

QByteArray FakePart::header(const QByteArray& name) const { return _headerIn(headers, name); }

// The first header of that name wins when it was sent more than once; the headers list keeps them
// all in order.
QByteArray FakeRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.toLower() == name.toLower()) return value;
    return {};
}

bool FakeRequest::hasHeader(const QByteArray& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return h.first.toLower() == name.toLower(); });
}

// Works on the kept start of the body only, so in an upload longer than kBodyKept the last part
// returned may be cut off and later ones are absent.
std::vector<FakePart> FakeRequest::parts() const {
    std::vector<FakePart> parts;
    const QByteArray type = header("Content-Type");
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0) return parts;
    QByteArray boundary = type.mid(at + 9);
    // Takes what stands between the quotes: for "ab" in quotes the closing one is at index 3,
    // which gives a length of 2.
    if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--") break;  // the closing delimiter
        pos += 2;                             // CRLF after the delimiter
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", pos);
        if (headersEnd < 0) break;
        FakePart part;
        part.headers = body.mid(pos, headersEnd - pos);
        // The CRLF before a delimiter belongs to the delimiter, so it is searched for along with
        // it and stays out of the part's body.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headersEnd + 4);
        // Without a next delimiter the length is -1, which takes all that is left.
        part.body = body.mid(headersEnd + 4, next < 0 ? -1 : next - headersEnd - 4);
        parts.push_back(std::move(part));
        if (next < 0) break;
        // Skips the CRLF so that pos is at the delimiter's dashes, as the top of the loop expects.
        pos = next + 2;
    }
    return parts;
}

// What is known of one socket. It is allocated in _accept and deleted when the socket is
// destroyed, so a callback may use it only while the socket exists.
struct FakeVindoraService::Connection {
    QTcpSocket* socket = nullptr;
    // Bytes taken from the socket while looking for the end of the headers; what follows them, the
    // start of a body or a next request, stays here until used.
    QByteArray buffer;
    bool inBody = false;
    qint64 expected = 0;
    FakeRequest request;
    FakeAnswer answer;
    // Set only while a body is being read at a slowed pace; null otherwise.
    QTimer* slowReader = nullptr;
    bool waiting = false;  // a request read, its answer not yet sent
    bool answered = false;  // answered early, before its body was read
};

FakeVindoraService::FakeVindoraService() : server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) _accept(socket);
    });
    server_->listen(QHostAddress::LocalHost, 0);
    // A small receive window, set before connections are accepted so that
    // the kernel cannot soak up megabytes of a slowly read upload for us.
    const int window = 64 * 1024;
    setsockopt(int(server_->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
}

FakeVindoraService::FakeVindoraService(const QSslCertificate& certificate, const QSslKey& key) : tls_(true) {
    auto* server = new QSslServer(this);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    // No certificate is asked of the client. This does not touch the client's own check of the
    // server.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    server_ = server;
    // The client refuses the handshake; the socket only has to be there.
    connect(server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) _accept(socket);
    });
    server_->listen(QHostAddress::LocalHost, 0);
}

FakeVindoraService::~FakeVindoraService() {
    // Closed connections too: their sockets, deleted later, may go with the
    // server after this object no longer hears of it.
    for (Connection* c : alive_) {
        // Cuts the destroyed and disconnected handlers as well; otherwise they would change the
        // lists and delete the state a second time when the sockets go.
        QObject::disconnect(c->socket, nullptr, this, nullptr);
        delete c;
    }
}

void FakeVindoraService::close() {
    server_->close();
    // A copy: an abort takes its connection off the list.
    const std::vector<Connection*> open = open_;
    for (Connection* c : open) c->socket->abort();
}

QString FakeVindoraService::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? "https" : "http").arg(server_->serverPort());
}

void FakeVindoraService::on(const QByteArray& method, const QString& route, FakeAnswer answer) {
    standing_.insert(_key(method, route), std::move(answer));
}

// Answers queued for the same key are used up in the order they were added.
void FakeVindoraService::onNext(const QByteArray& method, const QString& route, FakeAnswer answer) {
    next_[_key(method, route)].push_back(std::move(answer));
}

// Returns copies of requests that were read to their end, stalled and dropped ones included.
std::vector<FakeRequest> FakeVindoraService::requestsTo(const QByteArray& method, const QString& route) const {
    std::vector<FakeRequest> found;
    for (const auto& r : requests_)
        if (r.method == method && r.route == route) found.push_back(r);
    return found;
}

// One-time answers go first, then the standing one, which is copied and stays. A request nobody
// scripted gets a 500 naming its key, so the mistake shows up in the client's error.
FakeAnswer FakeVindoraService::_answerFor(const FakeRequest& request) {
    const QString key = _key(request.method, request.route);
    if (auto it = next_.find(key); it != next_.end() && !it->empty()) {
        FakeAnswer a = std::move(it->front());
        it->pop_front();
        return a;
    }
    if (auto it = standing_.find(key); it != standing_.end()) return *it;
    return FakeAnswer::json(500, R"({"error": {"code": "unscripted", "message": "No answer scripted for )" +
                                     key.toUtf8() + "\"}}");
}

void FakeVindoraService::_accept(QTcpSocket* socket) {
    ++connections_;
    auto* c = new Connection;
    c->socket = socket;
    open_.push_back(c);
    alive_.push_back(c);
    // While the slow reader's pause runs, new data is left in the socket; its timeout calls _read
    // instead.
    connect(socket, &QTcpSocket::readyRead, this, [this, c] {
        if (!c->slowReader || !c->slowReader->isActive()) _read(*c);
    });
    // The state lives as long as its socket: timers of a delayed answer
    // check the socket before they touch it.
    connect(socket, &QObject::destroyed, this, [this, c] {
        alive_.erase(std::remove(alive_.begin(), alive_.end(), c), alive_.end());
        delete c;
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, c] {
        open_.erase(std::remove(open_.begin(), open_.end(), c), open_.end());
        c->socket->deleteLater();
    });
}

// Runs as a loop because one delivery of data may hold the end of one request and the start of the
// next. It may be called at any time and returns when it needs more bytes, a pause or an answer to
// finish.
void FakeVindoraService::_read(Connection& c) {
    for (;;) {
        // The inBody test matters for early answers: these can be waiting on a slow send while the
        // rest of their request body must still be read.
        if (c.waiting && !c.inBody) return;  // one request at a time per connection
        if (!c.inBody) {
            c.buffer += c.socket->readAll();
            const qsizetype end = c.buffer.indexOf("\r\n\r\n");
            if (end < 0) return;
            const QByteArray head = c.buffer.left(end);
            c.buffer.remove(0, end + 4);
            const QList<QByteArray> lines = head.split('\n');
            // value() gives an empty string for a missing word, so a short request line yields
            // empty fields rather than an out-of-range access.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            c.request = FakeRequest{};
            c.request.method = first.value(0);
            c.request.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0) c.request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
            }
            _headersDone(c);
        }
        if (c.inBody) {
            // Limits the read to this request's body, so bytes of a following request are not
            // swallowed. Without a body room is 0, the chunk is empty and the request completes in
            // this same pass.
            qint64 room = c.expected - c.request.bodyLength;
            if (c.slowReader) room = std::min(room, c.answer.readSlice);
            QByteArray chunk = c.buffer.isEmpty() ? c.socket->read(std::min(room, c.socket->bytesAvailable()))
                                                  : c.buffer.left(room);
            if (!c.buffer.isEmpty()) c.buffer.remove(0, chunk.size());
            if (c.request.body.size() < FakeRequest::kBodyKept)
                c.request.body += chunk.left(FakeRequest::kBodyKept - c.request.body.size());
            // The old tail is joined on before cutting, so it is right for small chunks too. A 3
            // MiB body keeps its first 1 MiB and last 4096 bytes; a 100-byte body is whole in
            // both.
            c.request.bodyTail = (c.request.bodyTail + chunk).right(4096);
            c.request.bodyLength += chunk.size();
            if (!chunk.isEmpty()) emit bodyProgress(c.request.bodyLength);
            if (c.request.bodyLength < c.expected) {
                if (c.slowReader && !c.slowReader->isActive()) c.slowReader->start();
                return;
            }
            _requestDone(c);
        }
        if (c.buffer.isEmpty() && c.socket->bytesAvailable() == 0) return;
    }
}

void FakeVindoraService::_headersDone(Connection& c) {
    const QUrl url(QString::fromLatin1(c.request.target));
    c.request.path = url.path();
    c.request.route = QUrlQuery(url).queryItemValue(QStringLiteral("route"), QUrl::FullyDecoded);
    // A missing length converts to 0, which makes the request one without a body.
    c.expected = c.request.header("Content-Length").toLongLong();
    c.answer = _answerFor(c.request);
    c.inBody = true;
    mostAtOnce_ = std::max(mostAtOnce_, ++atOnce_);
    if (c.answer.readPause.count() > 0 && !c.slowReader) {
        // Qt reads no more than this ahead, so the pace holds the writer back.
        c.socket->setReadBufferSize(c.answer.readSlice);
        // As a child of the socket the timer goes with it, so its handler cannot run on a deleted
        // Connection.
        c.slowReader = new QTimer(c.socket);
        c.slowReader->setSingleShot(true);
        c.slowReader->setInterval(c.answer.readPause);
        connect(c.slowReader, &QTimer::timeout, this, [this, &c] { _read(c); });
    }
    // An early answer goes straight to _answer, so its delay, stall and close settings have no
    // effect.
    if (c.answer.early) {
        c.answered = true;
        _answer(c, c.answer);
    }
}

// Logs the request and emits the signal before any answer is written, so a directly connected slot
// sees it in requests() while the client still waits.
void FakeVindoraService::_requestDone(Connection& c) {
    c.inBody = false;
    if (c.slowReader) {
        // Not deleted at once, since this may be running inside the timer's own timeout handler,
        // by way of _read.
        c.slowReader->deleteLater();
        c.slowReader = nullptr;
    }
    requests_.push_back(c.request);
    emit requestReceived();
    // Clears the flag as it reads it, so the next request on this connection gets its own answer.
    if (std::exchange(c.answered, false)) return;
    // A copy, because sending can lead back into _read, where a next request replaces c.answer.
    const FakeAnswer answer = c.answer;
    if (answer.stall) {
        c.waiting = true;
        return;
    }
    if (answer.close) {
        // No _answer call follows to lower the count, so it is done here. A stalled request is not
        // lowered and goes on counting as waiting.
        --atOnce_;
        c.socket->abort();
        return;
    }
    if (answer.delay.count() > 0) {
        c.waiting = true;
        // The timer belongs to the service and fires even if the socket is gone, and the
        // Connection with it, so the pointer is checked before c is touched.
        QPointer<QTcpSocket> socket = c.socket;
        QTimer::singleShot(answer.delay, this, [this, socket, &c, answer] {
            if (!socket) return;
            c.waiting = false;
            _answer(c, answer);
            // Requests that came in during the delay were left unread, and no new readyRead need
            // follow for them.
            _read(c);
        });
        return;
    }
    _answer(c, answer);
}

void FakeVindoraService::_answer(Connection& c, const FakeAnswer& answer) {
    --atOnce_;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + _reason(answer.status) + "\r\n";
    if (!answer.contentType.isEmpty()) out += "Content-Type: " + answer.contentType + "\r\n";
    if (!answer.location.isEmpty()) out += "Location: " + answer.location + "\r\n";
    // The declared length covers body and filler together; without streaming streamTo is 0 and the
    // body's size counts.
    const qint64 length = std::max(answer.streamTo, qint64(answer.body.size()));
    if (answer.chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else if (!answer.undeclaredLength)
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
    out += answer.undeclaredLength ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (answer.streamTo > 0) {
        c.socket->write(out + (answer.chunked ? _chunk(answer.body) : answer.body));
        _stream(c, answer);
        return;
    }
    if (answer.sendPause.count() == 0) {
        c.socket->write(out + answer.body);
        return;
    }
    const QByteArray slow = answer.slowHead ? out + answer.body : answer.body;
    if (!answer.slowHead) c.socket->write(out);
    c.waiting = true;
    auto* trickle = new QTimer(c.socket);
    trickle->setInterval(answer.sendPause);
    auto sent = std::make_shared<qint64>(0);
    // The first slice goes out after one pause. Five bytes in slices of 2 take three ticks, from
    // offsets 0, 2 and 4; mid() shortens the last one. The position is shared because a lambda's
    // own copies are const.
    connect(trickle, &QTimer::timeout, this, [this, &c, trickle, sent, slow, answer] {
        c.socket->write(slow.mid(*sent, answer.sendSlice));
        *sent += answer.sendSlice;
        if (*sent < slow.size()) return;
        trickle->stop();
        trickle->deleteLater();
        c.waiting = false;
        _read(c);
    });
    trickle->start();
}

void FakeVindoraService::_stream(Connection& c, const FakeAnswer& answer) {
    // Filler goes out as the socket drains, never more than a few chunks
    // ahead, so that gigabytes pass through without being held.
    static const QByteArray filler(256 * 1024, ' ');
    // Filling stops once 1 MiB is queued on the socket and goes on with the next bytesWritten.
    constexpr qint64 kAhead = 1 << 20;
    c.waiting = true;
    // Starts at the body's size because _answer has already written the body and streamTo includes
    // it.
    auto sent = std::make_shared<qint64>(answer.body.size());
    auto done = std::make_shared<bool>(false);
    QTcpSocket* socket = c.socket;
    auto pump = [this, &c, socket, sent, done, answer] {
        while (!*done && socket->bytesToWrite() < kAhead) {
            // For a streamTo of 600000 after a 10-byte body this gives 262144, 262144, 75702 and
            // then 0, which ends the stream.
            const qint64 n = std::min<qint64>(filler.size(), answer.streamTo - *sent);
            if (n <= 0) {
                *done = true;
                if (answer.chunked) socket->write("0\r\n\r\n");
                if (answer.undeclaredLength) {
                    // Closing marks the end of a body without a length; Qt first sends what is
                    // queued. waiting stays true, so no further request is read here.
                    socket->disconnectFromHost();
                } else {
                    c.waiting = false;
                    _read(c);
                }
                return;
            }
            if (answer.chunked)
                socket->write(_chunk(QByteArray::fromRawData(filler.constData(), n)));
            else
                socket->write(filler.constData(), n);
            *sent += n;
            // Counts filler as it is queued, without the starting body or the chunk framing.
            streamedBytes_ += n;
        }
    };
    // On a connection that stays open this outlives the stream and also fires for later answers;
    // done keeps it from adding filler to those.
    connect(socket, &QIODevice::bytesWritten, socket, pump);
    // Counts a stream only when filler was still to be queued. A client that leaves after the last
    // block was queued is not counted.
    connect(socket, &QTcpSocket::disconnected, this, [this, sent, done, answer] {
        if (!*done && *sent < answer.streamTo) ++cutShort_;
        *done = true;
    });
    // The first fill is made directly rather than waiting for a bytesWritten signal.
    pump();
}

}  // namespace kiravo::testing
