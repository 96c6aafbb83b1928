#include "vindora/vindora_api.h"

#include "base/work_control.h"
#include "l10n/app_localizations.h"
#include "vindora/capped_answer.h"
#include "vindora/secret.h"
#include "vindora/upload_body.h"

#include <QCoroNetworkReply>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <limits>
#include <memory>

#ifndef KIRAVO_VINDORA_URL
#define KIRAVO_VINDORA_URL "https://vindora.app"
#endif

using json = nlohmann::ordered_json;

namespace {

QString _text(const json& value) { return QString::fromStdString(value.get<std::string>()); }

// A member's value as text for the user: text as it is, anything else as its
// JSON form (numbers are written without regard to the locale).
QString _anyText(const json& value) { return value.is_string() ? _text(value) : QString::fromStdString(value.dump()); }

// A request body of text members, in the order given (the service's
// contract names the order).
json _body(std::initializer_list<std::pair<const char*, QString>> members) {
    json object = json::object();
    for (const auto& [key, value] : members) object[key] = value.toStdString();
    return object;
}

// A member the answer must have, of the kind `is` tells.
const json& _required(const json& object, const char* key, bool (json::*is)() const noexcept, int status) {
    if (!object.contains(key) || !(object[key].*is)()) throw VindoraException::badAnswer(status, QString::fromLatin1(key));
    return object[key];
}

bool _absent(const json& object, const char* key) { return !object.contains(key) || object[key].is_null(); }

// A text member that may be missing or null (then `fallback`); any other
// kind is an answer this client cannot read.
QString _optionalText(const json& object, const char* key, const QString& fallback, int status) {
    if (_absent(object, key)) return fallback;
    if (!object[key].is_string()) throw VindoraException::badAnswer(status, QString::fromLatin1(key));
    return _text(object[key]);
}

// The answer's body as a JSON object, if it is one. For a `secret` answer
// the text made on the way is overwritten before it goes.
std::optional<json> _bodyObject(const QByteArray& body, const QString& contentType, bool secret) {
    // Media type and parameters: application/json; charset="utf-8"
    const QStringList parts = contentType.split(QLatin1Char(';'));
    const QString media = parts.value(0).trimmed().toLower();
    std::optional<QString> charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString parameter = parts[i].trimmed();
        const qsizetype eq = parameter.indexOf(QLatin1Char('='));
        if (eq < 0 || parameter.left(eq).trimmed().toLower() != QLatin1String("charset")) continue;
        QString value = parameter.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        charset = value;
    }
    QStringDecoder decoder = charset ? QStringDecoder(charset->toLatin1().constData())
                             : media == QLatin1String("application/json") ? QStringDecoder(QStringDecoder::Utf8)
                                                                          : QStringDecoder(QStringDecoder::Latin1);
    if (!decoder.isValid()) return std::nullopt;
    QString text = decoder.decode(body);
    if (decoder.hasError()) {
        if (secret) secret::wipe(text);
        return std::nullopt;
    }
    QByteArray utf8 = text.toUtf8();
    if (secret) secret::wipe(text);
    json parsed = json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (secret) secret::wipe(utf8);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

VindoraException _serviceError(const json& error, int status) {
    const QString code = _absent(error, "code") ? QStringLiteral("error") : _anyText(error["code"]);
    const QString message = _absent(error, "message")
                                ? currentStrings().pick("Request failed", "Verzoek mislukt")
                                : _anyText(error["message"]);
    VindoraException::Fields fields;
    if (error.contains("fields") && error["fields"].is_object())
        for (const auto& [key, value] : error["fields"].items())
            fields.emplace_back(QString::fromStdString(key), _anyText(value));
    return VindoraException(code, message, status, std::move(fields));
}

// The answer read on the worker: its JSON object for 2xx (and for a 422
// that names files), else the service's error or the status as a failure.
json _answerObject(QByteArray& body, const QString& contentType, int status, bool secret) {
    auto object = _bodyObject(body, contentType, secret);
    if (secret) secret::wipe(body);
    if (object && status >= 200 && status < 300) return std::move(*object);
    if (object && status == 422 && !_absent(*object, "files")) return std::move(*object);
    if (object && object->contains("error") && (*object)["error"].is_object())
        throw _serviceError((*object)["error"], status);
    throw VindoraException::unexpectedStatus(status);
}

// Where answers are read unless the client is given another place: one
// thread for every client, one answer after the other.
void _readOnWorker(std::function<void()> read) {
    static QThreadPool& worker = newSerialWorker(QStringLiteral("kiravo-vindora-answers"));
    worker.start(std::move(read));
}

// A call ended because the client went while its answer was being read.
VindoraException _cancelled() {
    return VindoraException::network(
        currentStrings().pick("the call was cancelled", "de aanvraag is afgebroken"));
}

// The sign-in's answer as read on the worker. The token's text goes with
// its last copy, overwritten: also when the caller has gone meanwhile and
// nobody takes it.
struct SignedIn {
    VindoraAccount account;
    QString token;
    SignedIn() = default;
    SignedIn(SignedIn&&) = default;
    SignedIn(const SignedIn&) = default;
    SignedIn& operator=(SignedIn&&) = default;
    SignedIn& operator=(const SignedIn&) = default;
    ~SignedIn() { secret::wipeIfAlone(token); }
};

// The failure of an upload answered with a status that is not 2xx (a 422
// that names files): the file's own refusal when the first entry gives one,
// else the service's error, else the status. An entry without an error does
// not make such an answer a success.
VindoraException _refusal(const json& answer, int status) {
    if (answer.contains("files") && answer["files"].is_array() && !answer["files"].empty()) {
        const json& file = answer["files"][0];
        if (file.is_object() && file.contains("error") && file["error"].is_string())
            return VindoraException::fileRefused(_text(file["error"]));
    }
    if (answer.contains("error") && answer["error"].is_object()) return _serviceError(answer["error"], status);
    return VindoraException::unexpectedStatus(status);
}

// The network layer gave up, as opposed to the service answering with an
// HTTP status that Qt also files as an error (404, 401, 500, ...).
bool _isTransportFailure(QNetworkReply::NetworkError error) {
    const int e = int(error);
    return (e > 0 && e < 200) || error == QNetworkReply::ContentReSendError || error == QNetworkReply::ProtocolFailure ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::UnknownNetworkError;
}

QString _idleText(std::chrono::milliseconds idle) {
    const QString seconds = QString::number((idle.count() + 999) / 1000);
    return currentStrings().pick(QStringLiteral("no data moved for %1 s").arg(seconds),
                                 QStringLiteral("%1 s lang ging er niets over de lijn").arg(seconds));
}

// The toolkit's network threads (one for each client, named after it) by
// their ids.
QSet<QString> _networkThreads() {
    QSet<QString> found;
    const QString tasks = QStringLiteral("/proc/self/task/");
    for (const QString& id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + id + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("QNetworkAccessM")) found.insert(id);
    }
    return found;
}

// Keeps `scrubbed` until the threads named have ended (the toolkit calls a
// client's thread finished just before it empties its cache of freed
// blocks and exits), for 5 s at most.
void _holdUntilEnded(std::shared_ptr<secret::ScrubbedFrees> scrubbed, QSet<QString> threads) {
    if (threads.isEmpty()) return;
    // Goes with the application should it end first: the scrubbing with it.
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QElapsedTimer held;
    held.start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, scrubbed, threads, held]() mutable {
        const QString tasks = QStringLiteral("/proc/self/task/");
        if (held.elapsed() < 5000 && std::any_of(threads.begin(), threads.end(), [&](const QString& id) {
                return QFileInfo::exists(tasks + id);
            }))
            return;
        scrubbed.reset();
        poll->deleteLater();
    });
    poll->start();
}

// The sign-in's body, keys in the order the service names: the one copy of
// the password it makes is the body itself, sized once so that it never
// grows (a growing buffer leaves its earlier copies in freed memory).
QByteArray _signInBody(const QString& email, const QString& password, const QString& device) {
    static constexpr char kEmail[] = R"({"email":)";
    static constexpr char kPassword[] = R"(,"password":)";
    static constexpr char kDevice[] = R"(,"device_name":)";
    QByteArray body;
    body.reserve(qsizetype(sizeof kEmail + sizeof kPassword + sizeof kDevice) + secret::jsonTextBound(email) +
                 secret::jsonTextBound(password) + secret::jsonTextBound(device) + 1);
    body.append(kEmail);
    secret::appendJsonText(body, email);
    body.append(kPassword);
    secret::appendJsonText(body, password);
    body.append(kDevice);
    secret::appendJsonText(body, device);
    body.append('}');
    return body;
}

QString _lateText(std::chrono::milliseconds limit) {
    const QString seconds = QString::number((limit.count() + 999) / 1000);
    return currentStrings().pick(QStringLiteral("no complete answer within %1 s").arg(seconds),
                                 QStringLiteral("geen volledig antwoord binnen %1 s").arg(seconds));
}

}  // namespace

VindoraGallery VindoraGallery::fromJson(const json& object, int status) {
    if (!object.is_object()) throw VindoraException::badAnswer(status, QStringLiteral("gallery"));
    if (!object.contains("id") || !object["id"].is_string()) throw VindoraException::badAnswer(status, QStringLiteral("id"));
    VindoraGallery g;
    g.id = _text(object["id"]);
    g.name = _optionalText(object, "name", QString(), status);
    g.type = _optionalText(object, "type", QStringLiteral("delivery"), status);
    if (!_absent(object, "shootdate")) g.shootdate = _optionalText(object, "shootdate", QString(), status);
    _optionalText(object, "url", QString(), status);  // not kept, but must be text
    if (!_absent(object, "photo_count")) {
        const json& count = object["photo_count"];
        if (count.is_number_unsigned()) {
            g.photoCount = qint64(std::min<quint64>(count.get<quint64>(), quint64(std::numeric_limits<qint64>::max())));
        } else if (count.is_number_integer()) {
            g.photoCount = count.get<qint64>();
        } else if (count.is_number_float()) {
            // Toward zero, held within the integer's range.
            const double limit = double(std::numeric_limits<qint64>::max());
            g.photoCount = qint64(std::clamp(std::trunc(count.get<double>()), -limit, limit));
        } else {
            throw VindoraException::badAnswer(status, QStringLiteral("photo_count"));
        }
    }
    return g;
}

bool vindoraAccepts(const QString& path) {
    static const QSet<QString> accepted = {
        QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("cr2"), QStringLiteral("cr3"),
        QStringLiteral("nef"), QStringLiteral("nrw"),  QStringLiteral("arw"), QStringLiteral("sr2"),
        QStringLiteral("srf"), QStringLiteral("dng"),  QStringLiteral("orf"), QStringLiteral("rw2"),
        QStringLiteral("raf"), QStringLiteral("pef"),  QStringLiteral("ptx"), QStringLiteral("3fr"),
        QStringLiteral("mrw"), QStringLiteral("iiq")};
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && accepted.contains(name.mid(dot + 1).toLower());
}

VindoraApi::VindoraApi(const QString& baseUrl, Options options, QObject* parent)
    : QObject(parent), client_(new QNetworkAccessManager(this)), baseUrl_(baseUrl), options_(options) {
    while (baseUrl_.endsWith(QLatin1Char('/'))) baseUrl_.chop(1);
    acceptedBase_ = isAcceptedBaseUrl(QUrl(baseUrl_));
    if (!options_.readOn) options_.readOn = _readOnWorker;
    // The token goes to this address and nowhere else.
    client_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// A caller's wait for its answer being read on the worker: it ends once the
// reading has finished (the future's watcher wakes it from the event loop),
// or at once when the client goes (abandon()).
class VindoraApi::ReadingWait {
public:
    explicit ReadingWait(const QFuture<void>& reading) {
        // Let go later, never inside its own signal (the caller resumes there).
        watcher_.reset(new QFutureWatcher<void>);
        QObject::connect(watcher_.get(), &QFutureWatcherBase::finished, watcher_.get(), [this] { _end(false); });
        watcher_->setFuture(reading);
    }
    ReadingWait(const ReadingWait&) = delete;
    ReadingWait& operator=(const ReadingWait&) = delete;

    // Awaited: whether the reading finished, rather than being given up.
    auto ended() {
        struct Awaiter {
            ReadingWait& wait;
            bool await_ready() const noexcept { return wait.ended_; }
            void await_suspend(std::coroutine_handle<> waiting) noexcept { wait.waiting_ = waiting; }
            bool await_resume() const noexcept { return !wait.abandoned_; }
        };
        return Awaiter{*this};
    }

    void abandon() { _end(true); }

private:
    void _end(bool abandoned) {
        if (std::exchange(ended_, true)) return;
        abandoned_ = abandoned;
        if (waiting_) std::exchange(waiting_, {}).resume();
    }

    struct Release {
        void operator()(QFutureWatcher<void>* watcher) const {
            watcher->disconnect();
            watcher->deleteLater();
        }
    };
    std::unique_ptr<QFutureWatcher<void>, Release> watcher_;
    std::coroutine_handle<> waiting_;
    bool ended_ = false;
    bool abandoned_ = false;
};

VindoraApi::Answer::~Answer() {
    if (secret) secret::wipeIfAlone(body);
}

VindoraApi::~VindoraApi() {
    // Every call under way ends now, as cancelled, so that no caller is left
    // waiting for the rest of the run: each wakes here, with a network
    // failure, while this object still stands. Whoever owns it stops what it
    // would start next (see VindoraController's destructor). An answer
    // still being read is read to its end on the worker and dropped there.
    closing_ = true;
    const QSet<QNetworkReply*> replies = inFlight_;
    for (QNetworkReply* reply : replies) reply->abort();
    const QSet<ReadingWait*> reading = reading_;
    for (ReadingWait* wait : reading) wait->abandon();
}

QString VindoraApi::builtInBaseUrl() { return QStringLiteral(KIRAVO_VINDORA_URL); }

bool VindoraApi::isAcceptedBaseUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

void VindoraApi::setToken(std::optional<QString> token) {
    if (token_ == token) return;
    // A request under way may still send the old header; its copy goes with
    // it. A token that nothing else holds is overwritten now.
    secret::wipeIfAlone(authorization_);
    if (token_) secret::wipeIfAlone(*token_);
    token_ = std::move(token);
    if (!token_) return;
    const QByteArray utf8 = token_->toUtf8();
    authorization_.reserve(7 + utf8.size());
    authorization_.append("Bearer ").append(utf8);
    QByteArray spent = utf8;
    secret::wipe(spent);
}

QUrl VindoraApi::_uri(const QString& route) const {
    QUrl url(baseUrl_ + QStringLiteral("/api.php"));
    // Encoded as a query value: "/" stays, "&", "=", "+", "#" and the rest
    // do not, so a gallery id cannot add parameters of its own.
    url.setQuery(QStringLiteral("route=") + QString::fromLatin1(QUrl::toPercentEncoding(route, "/")));
    return url;
}

QNetworkRequest VindoraApi::_request(const QString& route) const {
    QNetworkRequest request(_uri(route));
    request.setRawHeader("Accept", "application/json");
    if (token_) request.setRawHeader("Authorization", authorization_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QNetworkAccessManager* VindoraApi::_ownClient() {
    auto* client = new QNetworkAccessManager(this);
    client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return client;
}

QNetworkReply* VindoraApi::_startJson(const QByteArray& method, const QString& route, const QByteArray* body,
                                      QNetworkAccessManager* client) {
    QNetworkRequest request = _request(route);
    if (body) request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!acceptedBase_) throw VindoraException::insecureAddress(baseUrl_);
    if (!client) client = client_;
    // The body is shared with the reply, not copied.
    return method == "GET" ? client->get(request) : client->sendCustomRequest(request, method, body ? *body : QByteArray());
}

template <class T>
QCoro::Task<T> VindoraApi::_json(QByteArray method, QString route, Reader<T> read, std::optional<json> body) {
    QByteArray data;
    if (body) data = QByteArray::fromStdString(body->dump());
    QNetworkReply* reply = _startJson(method, route, body ? &data : nullptr);
    Answer answer = co_await _send(reply, nullptr);
    co_return co_await _read(std::move(answer), read);
}

QCoro::Task<VindoraApi::Answer> VindoraApi::_send(QNetworkReply* reply, UploadBody* file, bool secret) {
    inFlight_.insert(reply);
    // Released after this step, never inside the reply's own signal.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> release(reply, [](QNetworkReply* r) { r->deleteLater(); });

    // No request has a deadline of its own; one during which nothing moves
    // for the inactivity time is ended, one that keeps moving never is.
    // What moves is seen of the photo going out and of the answer's body,
    // but not of the status line and headers: a peer that sends them a byte
    // at a time looks as still as one that sends nothing. Before they are
    // in, all that is known when the timer ends is that no answer came.
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(options_.inactivity);
    bool timedOut = false;
    bool answerBegun = false;
    bool bodySent = !file;
    // The request went out on a connection to the service: what ends it
    // after that is the service's slowness, not the way to it.
    bool reached = false;
    connect(reply, &QNetworkReply::requestSent, &idle, [&reached] { reached = true; });
    auto moved = [&idle] { idle.start(); };
    connect(reply, &QNetworkReply::uploadProgress, &idle, moved);
    connect(reply, &QNetworkReply::downloadProgress, &idle, moved);
    connect(reply, &QNetworkReply::metaDataChanged, &idle, moved);
    connect(reply, &QNetworkReply::metaDataChanged, &idle, [&answerBegun] { answerBegun = true; });
    connect(reply, &QNetworkReply::uploadProgress, &idle, [&bodySent](qint64 sent, qint64 total) {
        if (total > 0 && sent >= total) bodySent = true;
    });
    connect(&idle, &QTimer::timeout, reply, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    // The answer's own deadline: a peer that sends a byte now and then keeps
    // the inactivity timer quiet for ever. It runs from the start for a call
    // without a photo, and from the photo's last byte for an upload.
    QTimer late;
    late.setSingleShot(true);
    late.setInterval(options_.answerLimit);
    bool tooLate = false;
    connect(&late, &QTimer::timeout, reply, [reply, &tooLate] {
        tooLate = true;
        reply->abort();
    });
    if (file) {
        connect(reply, &QNetworkReply::uploadProgress, &late, [&late](qint64 sent, qint64 total) {
            if (total > 0 && sent >= total && !late.isActive()) late.start();
        });
    }
    auto* answer = new CappedAnswer(reply, options_.answerCap);
    if (secret) answer->keepSecret();
    idle.start();
    if (!file) late.start();
    // A call made while this object goes away ends at once.
    if (closing_) reply->abort();
    co_await reply;
    idle.stop();
    late.stop();
    inFlight_.remove(reply);

    if (file && file->failure()) throw VindoraFileError(*file->failure());
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut && (answerBegun || !bodySent)) throw VindoraException::network(_idleText(options_.inactivity));
    if (timedOut || tooLate) {
        const QString late = _lateText(timedOut ? options_.inactivity : options_.answerLimit);
        throw reached || answerBegun ? VindoraException::tooSlow(late) : VindoraException::network(late);
    }
    if (answer->overCap())
        throw VindoraException::answerTooLarge(statusValue.isValid() ? std::optional(statusValue.toInt()) : std::nullopt,
                                               answer->cap());
    // TLS failures end here too: certificate errors are never ignored.
    if (!statusValue.isValid() || _isTransportFailure(reply->error()))
        throw VindoraException::network(reply->errorString());
    const int status = statusValue.toInt();
    if (status >= 300 && status < 400) throw VindoraException::redirected(status);

    Answer taken;
    taken.secret = secret;
    taken.body = answer->take();
    taken.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    taken.status = status;
    co_return taken;
}

template <class T>
QCoro::Task<T> VindoraApi::_read(Answer answer, Reader<T> read) {
    if (closing_) throw _cancelled();
    // The reading holds nothing of this object: once the caller is gone it
    // still runs to its end, and what it yields goes with the future.
    QFuture<T> reading = runVia<T>(options_.readOn, [answer = std::move(answer), read]() mutable {
        // Goes here, where it is read (a secret one overwritten).
        Answer taken = std::move(answer);
        json object = _answerObject(taken.body, taken.contentType, taken.status, taken.secret);
        return read(object, taken.status);
    });
    ReadingWait wait{QFuture<void>(reading)};
    reading_.insert(&wait);
    const bool finished = co_await wait.ended();
    reading_.remove(&wait);
    if (!finished) throw _cancelled();
    // Rethrows what the reading threw; none was dropped unread.
    reading.waitForFinished();
    if (reading.resultCount() == 0) throw _cancelled();
    co_return reading.takeResult();
}

QCoro::Task<VindoraAccount> VindoraApi::login(QString email, QString password, QString deviceName) {
    // The toolkit's network thread copies the body into its socket's and
    // TLS buffers, and the answer (the token) out of them, where this code
    // cannot overwrite them. The request goes through a client of its own,
    // whose thread, connection and buffers end with it (on the event loop
    // after the reply, never inside its signal); until then every block
    // freed is overwritten, in that thread too.
    auto scrubbed = std::make_shared<secret::ScrubbedFrees>();
    QPointer<QNetworkAccessManager> client = _ownClient();
    // Its thread starts with the request, on the event loop.
    connect(client, &QObject::destroyed, [scrubbed, before = _networkThreads()] {
        _holdUntilEnded(scrubbed, _networkThreads() - before);
    });
    const auto dropClient = qScopeGuard([&client] {
        if (client) client->deleteLater();
    });
    scrubbed.reset();  // held by the client's end alone
    QByteArray body = _signInBody(email, password, deviceName);
    // Every copy of the password the callers hold shares this buffer.
    secret::wipe(password);
    // Shared with the reply until it has finished; overwritten however the
    // call ends.
    const secret::Wiped<QByteArray> wipedBody(body);
    const QByteArray method = "POST";
    const QString route = QStringLiteral("/v1/auth/token");
    QNetworkReply* reply = _startJson(method, route, &body, client);
    const Reader<SignedIn> read = [email](json& answer, int status) {
        if (!answer.contains("token") || !answer["token"].is_string())
            throw VindoraException::badAnswer(status, QStringLiteral("token"));
        SignedIn signedIn;
        std::string& tokenText = answer["token"].get_ref<std::string&>();
        signedIn.token = QString::fromUtf8(tokenText.data(), qsizetype(tokenText.size()));
        secret::wipe(tokenText);
        json account = json::object();
        if (!_absent(answer, "account")) {
            if (!answer["account"].is_object()) throw VindoraException::badAnswer(status, QStringLiteral("account"));
            account = answer["account"];
        }
        signedIn.account = VindoraAccount{_optionalText(account, "name", QString(), status),
                                          _optionalText(account, "email", email, status)};
        return signedIn;
    };
    Answer answer = co_await _send(reply, nullptr, true);
    SignedIn signedIn = co_await _read(std::move(answer), read);
    setToken(std::move(signedIn.token));
    co_return signedIn.account;
}

QCoro::Task<> VindoraApi::logout() {
    if (!token_) co_return;
    const QByteArray method = "DELETE";
    const QString route = QStringLiteral("/v1/auth/token");
    // The answer's object says nothing more.
    const Reader<bool> read = [](json&, int) { return true; };
    co_await _json(method, route, read);
    setToken(std::nullopt);
}

QCoro::Task<std::vector<VindoraGallery>> VindoraApi::galleries() {
    const QByteArray method = "GET";
    const QString route = QStringLiteral("/v1/galleries");
    const Reader<std::vector<VindoraGallery>> read = [](json& answer, int status) {
        const json& listed = _required(answer, "galleries", &json::is_array, status);
        std::vector<VindoraGallery> list;
        list.reserve(listed.size());
        for (const json& element : listed) list.push_back(VindoraGallery::fromJson(element, status));
        return list;
    };
    co_return co_await _json(method, route, read);
}

QCoro::Task<VindoraGallery> VindoraApi::createGallery(QString name, QString shootdate, QString type) {
    const json body = _body({{"name", name}, {"shootdate", shootdate}, {"type", type}});
    const QByteArray method = "POST";
    const QString route = QStringLiteral("/v1/galleries");
    const Reader<VindoraGallery> read = [](json& answer, int status) {
        return VindoraGallery::fromJson(_required(answer, "gallery", &json::is_object, status), status);
    };
    co_return co_await _json(method, route, read, body);
}

QCoro::Task<VindoraUpload> VindoraApi::upload(QString galleryId, QString path, std::function<void(double)> onProgress) {
    const QString fileName = QFileInfo(path).fileName();
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    std::unique_ptr<QHttpMultiPart> unsent(multipart);
    auto* body = new UploadBody(path, std::move(onProgress), multipart);
    if (!body->openFile()) throw VindoraFileError(*body->failure());
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=\"file\"; filename=\"" + multipartFileName(fileName) + '"');
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setBodyDevice(body);
    multipart->append(part);

    if (!acceptedBase_) throw VindoraException::insecureAddress(baseUrl_);
    QNetworkRequest request = _request(QStringLiteral("/v1/galleries/") + galleryId + QStringLiteral("/photos"));
    QNetworkReply* reply = client_->post(request, multipart);
    unsent.release()->setParent(reply);
    const Reader<VindoraUpload> read = [fileName](json& answer, int status) {
        if (status < 200 || status >= 300) throw _refusal(answer, status);
        const json& files = _required(answer, "files", &json::is_array, status);
        json file = files.empty() ? json::object() : files[0];
        if (!file.is_object()) throw VindoraException::badAnswer(status, QStringLiteral("files"));
        for (const char* key : {"photo_id", "task_id"}) _optionalText(file, key, QString(), status);
        if (!_absent(file, "error")) {
            if (!file["error"].is_string()) throw VindoraException::badAnswer(status, QStringLiteral("error"));
            throw VindoraException::fileRefused(_text(file["error"]));
        }
        VindoraUpload result{_optionalText(file, "filename", fileName, status), false};
        if (!_absent(file, "renamed")) {
            if (!file["renamed"].is_boolean()) throw VindoraException::badAnswer(status, QStringLiteral("renamed"));
            result.renamed = file["renamed"].get<bool>();
        }
        return result;
    };
    Answer answer = co_await _send(reply, body);
    co_return co_await _read(std::move(answer), read);
}
