/*
 * Builds the failures of the gallery client, each as a stable code for the program and a sentence
 * for the user. The named makers pick English or Dutch at the moment of the call, so a later
 * change of language leaves an existing exception's text as it was. They all end in the one
 * constructor, which also fixes the UTF-8 text that what() hands out.
 */
#include "vindora/vindora_exception.h"

#include "l10n/app_localizations.h"

#include <QStringList>

// what_ is made by toString(), which reads message_ and fields_, so it must stay declared after
// them in the class: members are initialised in declaration order, whatever the order written
// here.
VindoraException::VindoraException(QString code, QString message, std::optional<int> status, Fields fields)
    : code_(std::move(code)), message_(std::move(message)), status_(status), fields_(std::move(fields)),
      what_(toString().toUtf8()) {}

VindoraException VindoraException::network(const QString& error) {
    return VindoraException(QStringLiteral("network"),
                            currentStrings().pick("Cannot reach Vindora: ", "Kan Vindora niet bereiken: ") + error);
}

VindoraException VindoraException::tooSlow(const QString& error) {
    // Shares its code with network(), so a caller that branches on code() treats both alike; only
    // the text differs.
    return VindoraException(QStringLiteral("network"),
                            currentStrings().pick("Vindora answered too slowly: ", "Vindora antwoordde te traag: ") +
                                error);
}

VindoraException VindoraException::unexpectedStatus(int status) {
    const QString n = QString::number(status);
    // The status goes into the code as well: 503 gives "http_503".
    return VindoraException(QStringLiteral("http_") + n,
                            currentStrings().pick("Unexpected response from Vindora (HTTP ",
                                                  "Onverwacht antwoord van Vindora (HTTP ") +
                                n + QLatin1Char(')'),
                            status);
}

VindoraException VindoraException::redirected(int status) {
    const QString n = QString::number(status);
    return VindoraException(QStringLiteral("http_") + n,
                            currentStrings().pick("Vindora sent the request elsewhere (HTTP ",
                                                  "Vindora stuurde het verzoek door naar elders (HTTP ") +
                                n + currentStrings().pick("); it was not followed", "); dat is niet gevolgd"),
                            status);
}

VindoraException VindoraException::badAnswer(int status, const QString& member) {
    const auto& s = currentStrings();
    return VindoraException(QStringLiteral("bad_answer"),
                            s.pick("Vindora's answer could not be read: \"", "Het antwoord van Vindora is onleesbaar: \"") +
                                member +
                                s.pick("\" is missing or of the wrong kind", "\" ontbreekt of is van de verkeerde soort"),
                            status);
}

VindoraException VindoraException::insecureAddress(const QString& address) {
    return VindoraException(QStringLiteral("insecure_address"),
                            currentStrings().pick("Kiravo only talks to Vindora over https, not to ",
                                                  "Kiravo praat alleen via https met Vindora, niet met ") +
                                address);
}

VindoraException VindoraException::answerTooLarge(std::optional<int> status, qint64 cap) {
    // Dividing as double keeps fractions, and 'g' with 3 digits drops trailing zeros: a cap of
    // 4194304 bytes reads "4", one of 1572864 reads "1.5".
    const QString megabytes = QString::number(double(cap) / (1024 * 1024), 'g', 3);
    return VindoraException(QStringLiteral("answer_too_large"),
                            currentStrings().pick("Vindora's answer was larger than ",
                                                  "Het antwoord van Vindora was groter dan ") +
                                megabytes +
                                currentStrings().pick(" MB and was not read", " MB en is niet gelezen"),
                            status);
}

VindoraException VindoraException::fileRefused(const QString& code) {
    const auto& s = currentStrings();
    // + binds tighter than ?:, so the code and closing bracket join only the second text, as in
    // "Upload failed (too_big)".
    QString message = code == QLatin1String("unsupported_type")
                          ? s.pick("Vindora does not accept this file type", "Vindora accepteert dit bestandstype niet")
                          : s.pick("Upload failed (", "Upload mislukt (") + code + QLatin1Char(')');
    return VindoraException(code, message);
}

bool VindoraException::isUnauthenticated() const {
    // An empty status_ compares unequal to 401, so failures without an HTTP status give false.
    return status_ == 401 && code_ != QLatin1String("invalid_credentials");
}

QString VindoraException::toString() const {
    if (fields_.empty()) return message_;
    QStringList values;
    // Only the messages are shown, not the field names: "Too short" and "Required" become "message
    // (Too short, Required)".
    for (const auto& field : fields_) values.append(field.second);
    return message_ + QStringLiteral(" (") + values.join(QStringLiteral(", ")) + QLatin1Char(')');
}

VindoraException VindoraException::withMessage(QString message) const {
    // Going through the constructor rebuilds what_ for the new message; the kept fields still
    // follow it in brackets.
    return VindoraException(code_, std::move(message), status_, fields_);
}
