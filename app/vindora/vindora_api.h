// The client of the Vindora online gallery service: sign-in with e-mail and
// password (keeping the bearer token), sign-out, the account's galleries, a
// new gallery and the upload of one photo with progress. Every answer becomes
// a plain record or a VindoraException whose text is ready for the user.
//
// Every route goes to "{base}/api.php?route={route}". Requests carry the
// token only to that address: redirects are never followed, TLS errors never
// ignored, and plain http is refused unless the host is this computer.
// Neither the password nor the token is written to any log.
//
// The network part of each call runs on the thread that made the client (the
// UI thread); an answer, once it is all in, is parsed and made into records on
// a worker thread, so that a list of thousands of galleries (megabytes of
// JSON) never holds that thread up.
#pragma once

#include "base/work_control.h"
#include "vindora/vindora_exception.h"

#include <QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class UploadBody;

struct VindoraAccount {
    QString name;  // may be empty
    QString email;
    bool operator==(const VindoraAccount&) const = default;
};

struct VindoraGallery {
    QString id;
    QString name;
    // "delivery", "collaboration" or "culling"; empty for a gallery restored
    // from the saved choice whose details have not been fetched yet.
    QString type;
    std::optional<QString> shootdate;  // as the service wrote it
    qint64 photoCount = 0;
    bool operator==(const VindoraGallery&) const = default;

    // Throws VindoraException("bad_answer") when "id" is not text or another
    // member has the wrong type; `status` is the answer's HTTP status.
    static VindoraGallery fromJson(const nlohmann::ordered_json& json, int status);
};

struct VindoraUpload {
    QString filename;  // the name the service stored the photo under
    bool renamed = false;
    bool operator==(const VindoraUpload&) const = default;
};

// Whether the service takes files of this kind (by extension: JPEG and the
// RAW formats it knows; not CRW).
bool vindoraAccepts(const QString& path);

class VindoraApi : public QObject {
    Q_OBJECT
public:
    struct Options {
        // A request during which no byte moves for this long fails as a
        // network failure; uploads that keep moving are never cut. Before
        // the answer's headers are in, the bytes of a status line sent
        // slowly cannot be seen: the failure then says that no answer came
        // within this time, not that nothing moved.
        std::chrono::milliseconds inactivity{std::chrono::seconds(60)};
        // The largest answer read, in bytes: the service's answers are a few
        // KB (a list of thousands of galleries stays under 1 MB). A larger
        // one fails the call with "answer_too_large" the moment it passes
        // this, so that no server can fill the memory.
        qint64 answerCap = qint64(4) << 20;
        // The whole answer must have come this long after the request went
        // out (for an upload: after its body has all gone), however slowly
        // it trickles in; else the call fails as a network failure. An upload
        // body still moving is never cut by it.
        std::chrono::milliseconds answerLimit{std::chrono::seconds(60)};
        // Where the reading of an answer (parsing it, making its records)
        // runs, off the calling thread; empty: on one worker thread for
        // every client. The readings must run one after the other in the
        // order handed over, so that answers reach their callers in the
        // order they came in. A reading touches nothing of the client and
        // may run after the client is gone; one dropped unrun ends its call
        // as cancelled. Tests run readings on threads of their own with it.
        WorkStart readOn{};
    };

    // `baseUrl` is an absolute address, trailing slashes are dropped. When it
    // is neither https nor http to a loopback host, every call fails with
    // "insecure_address" and nothing is sent.
    explicit VindoraApi(const QString& baseUrl, Options options, QObject* parent = nullptr);
    explicit VindoraApi(const QString& baseUrl, QObject* parent = nullptr) : VindoraApi(baseUrl, Options{}, parent) {}
    ~VindoraApi() override;

    // The address this build talks to (the KIRAVO_VINDORA_URL it was
    // configured with).
    static QString builtInBaseUrl();
    // https, or http to 127.0.0.0/8, ::1 or localhost.
    static bool isAcceptedBaseUrl(const QUrl& url);

    const QString& baseUrl() const { return baseUrl_; }
    const std::optional<QString>& token() const { return token_; }
    // The token given up is overwritten unless a request still holds it.
    void setToken(std::optional<QString> token);

    // POST /v1/auth/token; keeps the token. The account's e-mail falls back
    // to the one sent. The password does not outlive the request: once the
    // body is made from it, its buffer (shared by every copy the callers
    // handed down) is overwritten, and so is the body once the answer is
    // in; what the answer held of the token is overwritten once the token
    // is kept. The toolkit's own copies (its network thread's socket and
    // TLS buffers) go with a client made for this request alone, and are
    // overwritten as they are freed.
    QCoro::Task<VindoraAccount> login(QString email, QString password, QString deviceName);
    // DELETE /v1/auth/token when a token is held, then forgets it; a failure
    // leaves the token.
    QCoro::Task<> logout();
    // GET /v1/galleries, in the service's order.
    QCoro::Task<std::vector<VindoraGallery>> galleries();
    // POST /v1/galleries.
    QCoro::Task<VindoraGallery> createGallery(QString name, QString shootdate, QString type);
    // POST /v1/galleries/{id}/photos as multipart form data, the file
    // streamed from disk. `onProgress` gets the share of the file read so
    // far (0..1, rising; 1 once). Throws VindoraFileError when the file
    // cannot be opened or read, VindoraException otherwise; an answer whose
    // status is not 2xx is a failure whatever its "files" say.
    QCoro::Task<VindoraUpload> upload(QString galleryId, QString path, std::function<void(double)> onProgress);

private:
    // An answer whose status and whole body are in, to be read on the worker.
    // A `secret` one's body is overwritten by the reading, or else when its
    // last copy goes.
    struct Answer {
        QByteArray body;
        QString contentType;
        int status = 0;
        bool secret = false;
        Answer() = default;
        Answer(Answer&&) = default;
        Answer(const Answer&) = default;
        Answer& operator=(Answer&&) = default;
        Answer& operator=(const Answer&) = default;
        ~Answer();
    };
    // Reads the answer's JSON object into a call's result, on the worker
    // thread; gets the HTTP status too. Throws VindoraException for an
    // answer of the wrong shape.
    template <class T>
    using Reader = std::function<T(nlohmann::ordered_json& answer, int status)>;
    class ReadingWait;

    QUrl _uri(const QString& route) const;
    QNetworkRequest _request(const QString& route) const;
    // Starts a JSON request, with `body` when given (it must stay alive
    // until the reply has finished), through `client` (client_ when none).
    QNetworkReply* _startJson(const QByteArray& method, const QString& route, const QByteArray* body,
                              QNetworkAccessManager* client = nullptr);
    // A client of its own for one request: its connection, and with it every
    // copy the toolkit makes of what is sent and read, goes with it.
    QNetworkAccessManager* _ownClient();
    // A JSON request (a body only when given), its answer read by `read`.
    template <class T>
    QCoro::Task<T> _json(QByteArray method, QString route, Reader<T> read,
                         std::optional<nlohmann::ordered_json> body = std::nullopt);
    // Waits for the started reply and takes the whole answer. Throws
    // VindoraException when none came whole (a network failure, a time-out,
    // over the cap, a redirect). `file`, for an upload, tells whether the
    // photo could be read. A `secret` answer holds the token.
    //
    // Coroutine arguments here are names or plain pointers, never temporaries
    // made in the co_await expression: GCC 12 destroys a lambda temporary
    // there twice.
    QCoro::Task<Answer> _send(QNetworkReply* reply, UploadBody* file, bool secret = false);
    // Reads the answer on the worker: a JSON object for 2xx (and for a 422
    // with "files") handed to `read`, whose result is handed back here; a
    // VindoraException otherwise. A `secret` answer leaves no copy of its
    // bytes behind but the JSON `read` gets. Ends at once, as cancelled,
    // when the client goes first.
    template <class T>
    QCoro::Task<T> _read(Answer answer, Reader<T> read);

    QNetworkAccessManager* client_;
    QString baseUrl_;
    bool acceptedBase_;
    Options options_;
    std::optional<QString> token_;
    // "Bearer {token}", made once per token and shared by every request,
    // so that requests leave no copies of their own.
    QByteArray authorization_;
    // Replies in flight; released with the client so none resumes a caller
    // after the client is gone.
    QSet<QNetworkReply*> inFlight_;
    // Answers being read on the worker, each one's caller waiting; ended
    // with the client as well.
    QSet<ReadingWait*> reading_;
    bool closing_ = false;
};
