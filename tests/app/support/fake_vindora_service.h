// A stand-in for the Vindora service: a small HTTP/1.1 server on 127.0.0.1
// (an ephemeral port, optionally TLS) that answers each route as the test
// scripted it and logs every request it read. It runs on the test's own
// event loop, so a test that waits on the client also drives the server.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

class QTcpSocket;

namespace kiravo::testing {

struct FakeAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // Answer only after this long.
    std::chrono::milliseconds delay{0};
    // Read the request and then never answer, keeping the connection open.
    bool stall = false;
    // Drop the connection once the request is read, without an answer.
    bool close = false;
    // Sent as Location (with a 3xx status).
    QByteArray location;
    // Read the body slowly: `readSlice` bytes every `readPause`, so that an
    // upload takes long but keeps moving.
    std::chrono::milliseconds readPause{0};
    qint64 readSlice = 64 * 1024;
    // Send the answer's body slowly: `sendSlice` bytes every `sendPause`.
    std::chrono::milliseconds sendPause{0};
    qint64 sendSlice = 16;
    // With sendPause: the status line and headers slowly too.
    bool slowHead = false;

    // After `body`, filler (spaces) streamed as the connection takes it, up
    // to `streamTo` bytes of body in all: a huge answer never held whole.
    qint64 streamTo = 0;
    // Send no Content-Length: the answer ends when the connection closes.
    bool undeclaredLength = false;
    // Send the body as chunks (Transfer-Encoding: chunked, no length).
    bool chunked = false;
    // Answer as soon as the request's headers are in, while its body is
    // still coming (and go on reading it).
    bool early = false;

    static FakeAnswer json(int status, QByteArray body);
    // `start` and then filler up to `total` bytes.
    static FakeAnswer flood(int status, QByteArray start, qint64 total, bool declared = true);
    // `start` and then chunks of filler up to `total` bytes.
    static FakeAnswer chunkedFlood(int status, QByteArray start, qint64 total);
    // The body one byte every `pause`; with `slowHead`, the status line and
    // headers before it too.
    static FakeAnswer trickled(int status, QByteArray body, std::chrono::milliseconds pause, bool slowHead = false);
    static FakeAnswer redirect(QByteArray location, int status = 302);
    static FakeAnswer stalled();
    static FakeAnswer dropped();
    // The same answer, sent only after `wait`.
    FakeAnswer delayed(std::chrono::milliseconds wait) const {
        FakeAnswer a = *this;
        a.delay = wait;
        return a;
    }
    // The same answer, sent while the request body is still coming.
    FakeAnswer answeredEarly() const {
        FakeAnswer a = *this;
        a.early = true;
        return a;
    }
};

struct FakePart {
    QByteArray headers;  // the part's header lines as sent
    QByteArray body;
    // The value of one header of the part; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

struct FakeRequest {
    QByteArray method;
    QByteArray target;  // as on the request line
    QString path;       // decoded path of the target
    QString route;      // decoded "route" query value
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;      // its first kBodyKept bytes
    qint64 bodyLength = 0;
    QByteArray bodyTail;  // its last 4 KB

    static constexpr qint64 kBodyKept = 1 << 20;
    // One header's value (names compared without case); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // The parts of a multipart body (of its kept bytes).
    std::vector<FakePart> parts() const;
};

// A certificate for 127.0.0.1 that nothing trusts, and its key, made by
// openssl into `dir` (cert.pem, key.pem); null ones and `error` when that
// failed.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    QString error;
};
TestCertificate makeTestCertificate(const QString& dir);

class FakeVindoraService : public QObject {
    Q_OBJECT
public:
    // With a certificate and key it speaks TLS (https://127.0.0.1:port).
    FakeVindoraService();
    FakeVindoraService(const QSslCertificate& certificate, const QSslKey& key);
    ~FakeVindoraService() override;

    QString baseUrl() const;
    // Stops listening and drops every open connection, answered or not.
    void close();
    quint16 port() const { return server_->serverPort(); }

    // Answers every later request of this method and route so.
    void on(const QByteArray& method, const QString& route, FakeAnswer answer);
    // Answers the next request of this method and route so, once; queued
    // ahead of the standing answer.
    void onNext(const QByteArray& method, const QString& route, FakeAnswer answer);

    const std::vector<FakeRequest>& requests() const { return requests_; }
    // The requests of one route, in arrival order.
    std::vector<FakeRequest> requestsTo(const QByteArray& method, const QString& route) const;
    int connections() const { return connections_; }
    // The most requests that were being read or waited for an answer at
    // one time.
    int mostAtOnce() const { return mostAtOnce_; }
    // Streamed answers: the bytes written, and how many of them the client
    // cut short by closing the connection before their end.
    qint64 streamedBytes() const { return streamedBytes_; }
    int cutShort() const { return cutShort_; }

signals:
    void requestReceived();
    // Bytes of a request body read so far (of the request being read).
    void bodyProgress(qint64 bytes);

private:
    struct Connection;
    void _accept(QTcpSocket* socket);
    void _read(Connection& c);
    void _headersDone(Connection& c);
    void _requestDone(Connection& c);
    void _answer(Connection& c, const FakeAnswer& answer);
    void _stream(Connection& c, const FakeAnswer& answer);
    FakeAnswer _answerFor(const FakeRequest& request);

    QTcpServer* server_;
    bool tls_ = false;
    QHash<QString, FakeAnswer> standing_;
    QHash<QString, std::deque<FakeAnswer>> next_;
    std::vector<FakeRequest> requests_;
    std::vector<Connection*> open_;
    // Every connection whose socket is not yet gone, open or closed (a
    // closed one's socket is deleted later).
    std::vector<Connection*> alive_;
    int connections_ = 0;
    int atOnce_ = 0;
    int mostAtOnce_ = 0;
    qint64 streamedBytes_ = 0;
    int cutShort_ = 0;
};

// The body of a gallery list of `count`: "Gallery 00001" and so on, every
// tenth one a "… Smith wedding" and every hundredth one a "Wedding party …",
// each with a type, a shoot date and a photo count.
QByteArray manyGalleries(int count);

}  // namespace kiravo::testing
