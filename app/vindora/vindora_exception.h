// The one failure of the Vindora client: what went wrong, in a text ready for
// the user in the language in force when it was made.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

class VindoraException : public std::exception {
public:
    // The service's per-field messages, in the order it sent them.
    using Fields = std::vector<std::pair<QString, QString>>;

    VindoraException(QString code, QString message, std::optional<int> status = std::nullopt, Fields fields = {});

    // No connection, name look-up, TLS, a dropped connection or a time-out:
    // "Cannot reach Vindora: {error}".
    static VindoraException network(const QString& error);
    // The service took the request but its answer did not come whole in
    // time: "Vindora answered too slowly: {error}". Code "network" too, as
    // a time-out of the connection is.
    static VindoraException tooSlow(const QString& error);
    // A status the client cannot read an answer from: "http_{status}".
    static VindoraException unexpectedStatus(int status);
    // A redirect, which is never followed: the token must not go elsewhere.
    static VindoraException redirected(int status);
    // A JSON answer whose members are not what the route answers with;
    // `member` names the member that is missing or of the wrong type.
    static VindoraException badAnswer(int status, const QString& member);
    // The base address is not https (plain http is for loopback only).
    static VindoraException insecureAddress(const QString& address);
    // The answer was larger than `cap` bytes and was not read; `status` is
    // its HTTP status when its headers came.
    static VindoraException answerTooLarge(std::optional<int> status, qint64 cap);
    // The service refused the uploaded file ("unsupported_type", ...).
    static VindoraException fileRefused(const QString& code);

    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    std::optional<int> status() const { return status_; }
    const Fields& fields() const { return fields_; }

    // A 401 that is not a refused password: the sign-in has expired.
    bool isUnauthenticated() const;
    // The message, with the field messages in brackets when there are any.
    QString toString() const;
    // The same with another message (the sign-in form's own texts).
    VindoraException withMessage(QString message) const;

    const char* what() const noexcept override { return what_.constData(); }

private:
    QString code_;
    QString message_;
    std::optional<int> status_;
    Fields fields_;
    QByteArray what_;
};

// The photo file could not be opened or read for an upload; the message
// comes from the file system.
class VindoraFileError : public std::exception {
public:
    explicit VindoraFileError(QString message) : message_(std::move(message)), what_(message_.toUtf8()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString message_;
    QByteArray what_;
};
