#include "state/preferences_ini.h"

#include <algorithm>

namespace ini_lines {

namespace {

QByteArrayView trimmedSpaces(QByteArrayView s) {
    while (!s.isEmpty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s = s.sliced(1);
    while (!s.isEmpty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.chop(1);
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A key as QSettings writes it: "%XX" and "%UXXXX" for characters other
// than letters, digits, "_", "-" and ".", and "\" for "/".
QString key(QByteArrayView written) {
    QString out;
    for (qsizetype i = 0; i < written.size(); ++i) {
        const char c = written[i];
        if (c == '\\') {
            out += QLatin1Char('/');
        } else if (c == '%' && i + 2 < written.size() + 0 && written[i + 1] == 'U' && i + 5 < written.size()) {
            int v = 0;
            for (int k = 2; k < 6; ++k) v = v * 16 + std::max(0, hexValue(written[i + k]));
            out += QChar(char16_t(v));
            i += 5;
        } else if (c == '%' && i + 2 < written.size() && hexValue(written[i + 1]) >= 0 && hexValue(written[i + 2]) >= 0) {
            out += QChar(char16_t(hexValue(written[i + 1]) * 16 + hexValue(written[i + 2])));
            i += 2;
        } else {
            out += QLatin1Char(c);
        }
    }
    return out;
}

}  // namespace

Lines read(const QByteArray& text) {
    Lines lines;
    QString section;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf('\n', from);
        if (end < 0) end = text.size();
        const QByteArrayView line = trimmedSpaces(QByteArrayView(text).sliced(from, end - from));
        from = end + 1;
        if (line.isEmpty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                lines.junk = true;
                continue;
            }
            section = key(line.sliced(1, line.size() - 2));
            if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0) section.clear();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0) {
            lines.junk = true;
            continue;
        }
        const QString name = key(trimmedSpaces(line.first(equals)));
        lines.values.insert(section.isEmpty() ? name : section + QLatin1Char('/') + name,
                            trimmedSpaces(line.sliced(equals + 1)).toByteArray());
    }
    return lines;
}

QString text(QByteArrayView written) {
    // A value cut short has lost its closing quote.
    if (written.startsWith('"')) {
        written = written.sliced(1);
        // The last quote closes the value unless a backslash escapes it.
        qsizetype slashes = 0;
        while (written.endsWith('"') && slashes + 1 < written.size() && written[written.size() - 2 - slashes] == '\\')
            ++slashes;
        if (written.endsWith('"') && slashes % 2 == 0) written.chop(1);
    }
    QString out;
    out.reserve(written.size());
    QByteArray run;
    auto flush = [&] {
        if (!run.isEmpty()) out += QString::fromUtf8(run);
        run.clear();
    };
    for (qsizetype i = 0; i < written.size(); ++i) {
        const char c = written[i];
        if (c != '\\' || i + 1 == written.size()) {
            run += c;
            continue;
        }
        const char e = written[++i];
        char plain = 0;
        switch (e) {
        case 'a': plain = '\a'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'v': plain = '\v'; break;
        case '"': case '\'': case '?': case '\\': plain = e; break;
        default: break;
        }
        if (plain) {
            run += plain;
            continue;
        }
        // "\x" with hex digits and "\" with octal ones, as many as follow:
        // the writer escapes a digit after them so that it is not taken in.
        char32_t code = 0;
        bool any = false;
        if (e == 'x') {
            while (i + 1 < written.size() && hexValue(written[i + 1]) >= 0) {
                code = code * 16 + char32_t(hexValue(written[++i]));
                any = true;
            }
        } else if (e >= '0' && e <= '7') {
            code = char32_t(e - '0');
            any = true;
            while (i + 1 < written.size() && written[i + 1] >= '0' && written[i + 1] <= '7')
                code = code * 8 + char32_t(written[++i] - '0');
        }
        if (!any) continue;  // an unknown escape: QSettings drops it too
        flush();
        out += QString::fromUcs4(&code, 1);
    }
    flush();
    return out;
}

}  // namespace ini_lines
