#include "ui/presets/lut_text.h"

#include "develop/luts.h"
#include "l10n/app_localizations.h"

// The parser's own words are English, with the number or the line.
QString lutFormatText(const AppLocalizations& s, const LutFormatError& e) {
    static const QString unexpected = QStringLiteral("Unexpected line: ");
    const QString& m = e.message();
    const QString line = s.number(e.line());
    if (m.startsWith(unexpected)) {
        // The line as the file has it, shortened: a snack bar has three lines.
        QString text = m.mid(unexpected.size());
        if (text.size() > 60) text = text.left(text.at(58).isHighSurrogate() ? 58 : 59) + QChar(0x2026);
        return s.pick(QStringLiteral("line %1 is unexpected: %2"), QStringLiteral("regel %1 is onverwacht: %2"))
            .arg(line, text);
    }
    if (m == u"Invalid double")
        return s.pick(QStringLiteral("line %1 holds an invalid number: %2"),
                      QStringLiteral("regel %1 bevat een ongeldig getal: %2"))
            .arg(line, e.token());
    if (m == u"Invalid integer")
        return s.pick(QStringLiteral("line %1 holds an invalid whole number: %2"),
                      QStringLiteral("regel %1 bevat een ongeldig geheel getal: %2"))
            .arg(line, e.token());
    if (m == u"Line too long")
        return s.pick(QStringLiteral("line %1 is too long"), QStringLiteral("regel %1 is te lang")).arg(line);
    if (m == u"Wrong number of entries")  // a size out of range; a count that does not fit it is told apart
        return s.pick("its size is out of range", "de grootte valt buiten het bereik");
    QString reason = m == u"Bad domain"         ? s.pick("Bad domain", "Ongeldig domein")
                     : m == u"Not a .cube file" ? s.pick("Not a .cube file", "Geen .cube-bestand")
                                                : m;
    return e.token().isEmpty() ? reason : reason + QStringLiteral(": ") + e.token();
}
