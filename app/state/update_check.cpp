/*
 * Fetches a small version text over HTTP, compares it with the running version and hands back the
 * remote one only when it is newer and not ignored. The fetch is a coroutine bounded by a time
 * limit and a size cap, and its outcome is checked in a fixed order: size, network error, status,
 * content. Ignoring a version stores its text in the preferences, where the next check looks for
 * it.
 */
#include "state/update_check.h"

#include "vindora/capped_answer.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QtDebug>

#ifndef KIRAVO_SITE_URL
// These fallbacks count only when the build defines no value. Each must be a string literal, and
// the site address has no closing slash because the path joined to it starts with one.
#define KIRAVO_SITE_URL "https://www.kiravo.app"
#endif
#ifndef KIRAVO_VERSION
#define KIRAVO_VERSION "0.1.0"
#endif
#ifndef KIRAVO_BUILD_NUMBER
#define KIRAVO_BUILD_NUMBER ""
#endif

namespace {
const QString _ignoredKey = QStringLiteral("update.ignored");

// Why the check failed, for its line on standard error. That line is
// English whatever language the screens speak; the toolkit's own
// description of a network error follows the toolkit's translation, so it
// is not used.
QString _failure(const QNetworkReply& reply, std::chrono::milliseconds timeout) {
    const QString host = reply.url().host();
    switch (reply.error()) {
    // This is the error abort() leaves behind. The caller deals with an oversized answer first, so
    // here it means the time limit: 10000 ms reads as "within 10 s".
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("no answer from %1 within %2 s").arg(host).arg(double(timeout.count()) / 1000.0);
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("%1 refused the connection").arg(host);
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("%1 closed the connection").arg(host);
    case QNetworkReply::HostNotFoundError: return QStringLiteral("the host %1 was not found").arg(host);
    case QNetworkReply::TimeoutError: return QStringLiteral("the connection to %1 timed out").arg(host);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("the secure connection to %1 could not be made").arg(host);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("the network is not available");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError: return QStringLiteral("the proxy could not be used");
    case QNetworkReply::ContentNotFoundError: return QStringLiteral("%1 has no version file").arg(host);
    default: break;
    }
    // Errors without a sentence of their own end here. A missing status converts to 0, so a
    // server's 500 is told as a status and a failure before any answer as an error number.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status > 0) return QStringLiteral("%1 answered with HTTP status %2").arg(host).arg(status);
    return QStringLiteral("network error %1 with %2").arg(int(reply.error())).arg(host);
}
}  // namespace

std::optional<AppVersion> AppVersion::tryParse(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)(?:\\+(\\d+))?$"));
    // \d in Qt's engine also matches other scripts' digits; a version is ASCII.
    QString trimmed = text.trimmed();
    for (QChar c : trimmed)
        if (c.unicode() > 0x7F) return std::nullopt;
    auto m = pattern.match(trimmed);
    if (!m.hasMatch()) return std::nullopt;
    std::array<quint64, 3> parts{};
    bool ok = true;
    // The loop stops at the first number that overflows 64 bits; going on would let the next good
    // number set ok back to true.
    for (int i = 0; i < 3 && ok; ++i) parts[size_t(i)] = m.captured(i + 1).toULongLong(&ok);
    quint64 build = 0;
    // Without a "+build" the build stays 0, so 1.4.2 and 1.4.2+0 are equal.
    if (ok && m.hasCaptured(4)) build = m.captured(4).toULongLong(&ok);
    if (!ok) return std::nullopt;
    return AppVersion(parts, build);
}

QString AppVersion::version() const {
    return QStringLiteral("%1.%2.%3").arg(parts_[0]).arg(parts_[1]).arg(parts_[2]);
}

// The build is written even when 0, so equal versions give equal text, which the ignored-version
// comparison relies on.
QString AppVersion::toString() const { return version() + QLatin1Char('+') + QString::number(build_); }

int AppVersion::compareTo(const AppVersion& other) const {
    // Compares as numbers, most significant first, so 1.10.0 is above 1.9.9. The build decides
    // only between equal triples.
    for (size_t i = 0; i < 3; ++i)
        if (parts_[i] != other.parts_[i]) return parts_[i] < other.parts_[i] ? -1 : 1;
    if (build_ != other.build_) return build_ < other.build_ ? -1 : 1;
    return 0;
}

UpdateCheckConfig UpdateCheckConfig::fromBuild() {
    UpdateCheckConfig c;
    c.versionFile = QUrl(QStringLiteral(KIRAVO_SITE_URL "/kiravo/version.txt"));
    c.ownVersion = QStringLiteral(KIRAVO_VERSION);
    c.ownBuild = QStringLiteral(KIRAVO_BUILD_NUMBER);
    return c;
}

// The preferences are held by reference across the wait and must outlive the task; the config is
// the coroutine's own copy.
QCoro::Task<std::optional<AppVersion>> checkForUpdate(PreferenceStore& preferences, UpdateCheckConfig config) {
    // The pattern wants a digit after the "+", so an empty build would make the own version
    // unreadable and end the check before any request.
    QString build = config.ownBuild.isEmpty() ? QStringLiteral("0") : config.ownBuild;
    auto own = AppVersion::tryParse(config.ownVersion + QLatin1Char('+') + build);
    if (!own) co_return std::nullopt;

    // The coroutine resumes inside the reply's finished signal, so the reply
    // and its client are released later, never while that signal runs.
    struct _Later {
        QObject* object;
        ~_Later() { object->deleteLater(); }
    };
    auto* client = new QNetworkAccessManager;
    _Later releaseClient{client};
    QNetworkRequest request(config.versionFile);
    // A redirect is an answer other than 200: never followed, to any host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = client->get(request);
    // Declared after the client's guard and so destroyed before it: the reply is queued for
    // deletion ahead of the client that made it.
    _Later releaseReply{reply};
    auto* answer = new CappedAnswer(reply, config.answerCap);
    QTimer limit;
    limit.setSingleShot(true);
    // Aborting finishes the reply, which is what wakes the wait below. The limit covers the whole
    // exchange, however steadily data arrives.
    QObject::connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    limit.start(config.timeout);
    co_await reply;
    limit.stop();

    // Must precede the error test: passing the cap also aborts the reply, which would otherwise be
    // reported as a timeout.
    if (answer->overCap()) {
        qDebug().noquote() << QStringLiteral("Update check failed: the answer was larger than %1 bytes").arg(answer->cap());
        co_return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "Update check failed: " + _failure(*reply, config.timeout);
        co_return std::nullopt;
    }
    // Redirects and other successes, such as 204, carry no network error and end here without a
    // log line.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) co_return std::nullopt;

    QByteArray body = answer->take();
    QString charset = QStringLiteral("utf-8");
    QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    static const QRegularExpression charsetPattern(QStringLiteral("charset=\"?([A-Za-z0-9_\\-]+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
    // A header of text/plain; charset="iso-8859-1" gives iso-8859-1. With no charset, or one the
    // decoder does not know, UTF-8 is used.
    if (auto m = charsetPattern.match(contentType); m.hasMatch()) charset = m.captured(1);
    QStringDecoder decoder(charset.toUtf8().constData());
    if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Utf8);
    auto remote = AppVersion::tryParse(decoder.decode(body));
    // With 0.1.0+7 running, 0.1.0 and 0.1.0+7 give none, while 0.1.0+8 and 0.1.1 go on.
    if (!remote || !(*remote > *own)) co_return std::nullopt;
    // Only the exact version is silenced: after ignoring 0.1.1+0, 0.1.1+1 is still offered.
    if (preferences.string(_ignoredKey) == remote->toString()) co_return std::nullopt;
    co_return remote;
}

QCoro::Task<> ignoreUpdate(PreferenceStore& preferences, const AppVersion& version) {
    // One key holds one version, so ignoring another replaces the earlier choice.
    preferences.setValue(_ignoredKey, version.toString());
    co_return;
}
