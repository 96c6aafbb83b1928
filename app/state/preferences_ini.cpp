/*
 * Converts between INI text in the form QSettings uses and Qt values. read() splits the text into
 * lines and stores values still escaped. decoded() later unescapes one such value and hands the
 * result to fromText() or fromList(), while text() is the lenient route to a single string. In the
 * other direction encoded() gives a value its "@" form through asText() and escapes it, and file()
 * lays out values that are already escaped. The functions share no state, so the two directions
 * agree only as long as their escapes, "@" forms and stream versions match.
 */
#include "state/preferences_ini.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <algorithm>

namespace preferences_ini {

namespace {

// Upper-case digits for the escapes in keys; the "\x" escapes in values come from
// QByteArray::number, which writes lower case. The readers take both.
constexpr char hexDigits[] = "0123456789ABCDEF";

// "\r" counts as a space because read() splits at "\n" only, so a line ending in CRLF still
// carries its "\r".
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The result is a view into the caller's bytes, not a copy, so those bytes must outlive it.
QByteArrayView trimmedSpaces(QByteArrayView s) {
    while (!s.isEmpty() && isSpace(s.front())) s = s.sliced(1);
    while (!s.isEmpty() && isSpace(s.back())) s.chop(1);
    return s;
}

// Gives -1 for a character that is no hex digit, so callers test for >= 0, and also for < 8 when
// they read octal.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The range test must come before the cast: U+0141 cut down to a char would be 0x41, "A", and pass
// as a hex digit.
bool isHexDigit(char16_t c) { return c < 0x80 && hexValue(char(c)) >= 0; }

// The bytes a writer puts in a key: letters, digits, "_", "-", ".", "\"
// for "/", and "%" for the escapes of every other character. A line whose
// key holds anything else was written by no writer.
bool isWrittenKey(QByteArrayView key) {
    // An empty key fails too, which is how read() turns away a line with no "=" or with nothing
    // before it.
    return !key.isEmpty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == '%' || c == '\\';
    });
}

// A key as written: "%XX" and "%UXXXX" for characters other than letters,
// digits, "_", "-" and ".", and "\" for "/".
QString unescapedKey(QByteArrayView written) {
    // For example, "a%20b" gives "a b", "%U0416" gives the one character U+0416, and "a\b" gives
    // "a/b".
    const QString decoded = QString::fromUtf8(written);
    QString out;
    out.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size();) {
        const QChar c = decoded[i];
        if (c == QLatin1Char('\\')) {
            out += QLatin1Char('/');
            ++i;
            continue;
        }
        // A "%" in last place is copied as it stands. This test also guarantees that the character
        // after "%" exists when it is looked at below.
        if (c != QLatin1Char('%') || i == decoded.size() - 1) {
            out += c;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        int digits = 2;
        if (decoded[first] == QLatin1Char('U')) {
            ++first;
            digits = 4;
        }
        bool ok = false;
        // With too few characters left, `ok` stays false, so a cut escape such as "%4" at the end
        // is handled like a malformed one.
        const ushort code = first + digits <= decoded.size() ? decoded.mid(first, digits).toUShort(&ok, 16) : 0;
        if (!ok) {
            // Only the "%" is taken here; the characters after it go through the loop as ordinary
            // ones, so "%zz" comes out unchanged.
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
    return out;
}

// Works on UTF-16 units, so a character above U+FFFF becomes two "%U" escapes, which
// unescapedKey() puts side by side again. A real backslash becomes "%5C" and so stays distinct
// from the "\" that stands for "/".
void appendEscapedKey(const QString& key, QByteArray& out) {
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hexDigits[c / 16];
            out += hexDigits[c % 16];
        } else {
            out += "%U";
            // Four digits, highest first: the shifts 12, 8, 4 and 0 each pick out one hex digit.
            for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(c >> shift) & 0xF];
        }
    }
}

// Where a line's value ends: at a ";" outside quotes (a comment follows),
// else at its end. `open` tells whether it ends inside quotes, or after a
// backslash that would join the next line to it.
qsizetype valueEnd(QByteArrayView value, bool& open) {
    // For the value "a;b";c with its quotes, the ";" at index 2 is inside them and passed over;
    // the one at index 5 ends the value and `open` is false.
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\') {
            // The character after a backslash is skipped, so an escaped quote does not toggle
            // `quoted` and an escaped ";" does not start a comment.
            if (++i == value.size()) {
                open = true;
                return value.size();
            }
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            open = false;
            return i;
        }
    }
    open = quoted;
    return value.size();
}

// ---- values ----------------------------------------------------------------

void chopTrailingSpaces(QString& s, qsizetype limit) {
    // Characters before `limit` are never removed, even when they are spaces.
    qsizetype n = s.size();
    while (n > limit && (s.at(n - 1) == QLatin1Char(' ') || s.at(n - 1) == QLatin1Char('\t'))) --n;
    s.truncate(n);
}

// QSettings' unescaping of a value: the texts of a list (true) or one text.
bool unescaped(QByteArrayView str, QString& text, QStringList& list) {
    // Each pair is the letter after the backslash and the character it stands for. "\0" is absent
    // because the octal branch below handles it.
    static constexpr char escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                          {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    // `inQuotes` flips at each quote, while `quoted` stays set until the next comma. It records
    // that the item had quotes, so that its trailing spaces are kept.
    bool isList = false, inQuotes = false, quoted = false;
    qsizetype i = 0;
    auto skipSpaces = [&] {
        while (i < str.size() && (str[i] == ' ' || str[i] == '\t')) ++i;
    };
    skipSpaces();
    // Spaces at the end are dropped, but not those up to here (escaped,
    // quoted, or before an escape).
    qsizetype chopLimit = text.size();
    // Set when the value ends in a lone backslash: the backslash is dropped, but spaces before it
    // are kept.
    bool endsInEscape = false;
    while (i < str.size()) {
        const char c = str[i];
        if (c == '\\') {
            if (++i >= str.size()) {
                endsInEscape = true;
                break;
            }
            const char e = str[i++];
            bool simple = false;
            for (const auto& escape : escapes)
                if (e == escape[0]) {
                    text += QLatin1Char(escape[1]);
                    simple = true;
                    break;
                }
            // "\x" counts only with a hex digit after it; an octal escape already holds its first
            // digit in `e`. So "\x41" and "\101" both give 65, "A".
            if (!simple && ((e == 'x' && i < str.size() && hexValue(str[i]) >= 0) || (e >= '0' && e <= '7'))) {
                char16_t code = e == 'x' ? 0 : char16_t(e - '0');
                const int base = e == 'x' ? 16 : 8;
                // Takes as many digits as follow, without a limit, and the code keeps only its low
                // 16 bits. This is why appendEscaped() must escape a digit that comes right after
                // such an escape.
                while (i < str.size() && hexValue(str[i]) >= 0 && hexValue(str[i]) < base)
                    code = char16_t(code * base + hexValue(str[i++]));
                text += QChar(code);
                simple = true;
            }
            if (simple) {
                chopLimit = text.size();
                continue;
            }
            // An escaped line end of two different characters, such as CRLF, is skipped as one.
            if ((e == '\n' || e == '\r') && i < str.size() && (str[i] == '\n' || str[i] == '\r') && str[i] != e) ++i;
            // Any other escaped character is dropped.
            chopLimit = text.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            // Spaces after a closing quote are skipped, so a quoted "a" followed by a space and b
            // reads as "ab".
            if (!inQuotes) {
                skipSpaces();
                chopLimit = text.size();
            }
        } else if (c == ',' && !inQuotes) {
            if (!quoted) chopTrailingSpaces(text, chopLimit);
            isList = true;
            list.append(text);
            text.clear();
            quoted = false;
            ++i;
            skipSpaces();
            // The text is empty again, so the limit of the previous item no longer applies.
            chopLimit = 0;
        } else {
            // Starting the search at i + 1 lets a comma inside quotes be taken as text, since it
            // is itself a stop character. The stops are all ASCII, so a run never splits a UTF-8
            // sequence.
            qsizetype j = i + 1;
            while (j < str.size() && str[j] != '\\' && str[j] != '"' && str[j] != ',') ++j;
            text += QString::fromUtf8(str.sliced(i, j - i));
            i = j;
        }
    }
    if (!quoted && !endsInEscape) chopTrailingSpaces(text, chopLimit);
    // The last item has no comma after it, so it is added here; "a," therefore gives two items,
    // the second empty.
    if (isList) list.append(text);
    return isList;
}

// `open` is the index of "(". Two spaces in a row yield an empty argument, and empty brackets
// yield one, so callers must check the count before they index.
QStringList splitArgs(const QString& s, qsizetype open) {
    QStringList args;
    QString item;
    for (qsizetype i = open + 1; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char(')')) {
            args.append(item);
        } else if (c == QLatin1Char(' ')) {
            args.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return args;
}

// Reverses asText(). A text that starts with "@" but matches no form, or has the wrong number of
// arguments, falls through and is returned as plain text.
QVariant fromText(const QString& s) {
    if (s.startsWith(QLatin1Char('@'))) {
        if (s.endsWith(QLatin1Char(')'))) {
            // The numbers passed to sliced() are the lengths of the prefixes, 11 for
            // "@ByteArray(". Latin-1 maps each character back to one byte.
            if (s.startsWith(QLatin1String("@ByteArray("))) return QVariant(QStringView(s).sliced(11).chopped(1).toLatin1());
            if (s.startsWith(QLatin1String("@String("))) return QVariant(QStringView(s).sliced(8).chopped(1).toString());
            if (s.startsWith(QLatin1String("@Variant(")) || s.startsWith(QLatin1String("@DateTime("))) {
                const bool dateTime = s.at(1) == QLatin1Char('D');
                // The closing bracket stays in the bytes; the stream reads one QVariant from the
                // front and leaves the rest.
                QByteArray bytes = QStringView(s).sliced(dateTime ? 10 : 9).toLatin1();
                QDataStream stream(&bytes, QIODevice::ReadOnly);
                // These versions must be the ones asText() writes with, or the stored bytes would
                // be read in the wrong layout.
                stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
                QVariant result;
                stream >> result;
                return result;
            }
            if (s.startsWith(QLatin1String("@Rect("))) {
                const QStringList a = splitArgs(s, 5);
                if (a.size() == 4) return QVariant(QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()));
            } else if (s.startsWith(QLatin1String("@Size("))) {
                const QStringList a = splitArgs(s, 5);
                if (a.size() == 2) return QVariant(QSize(a[0].toInt(), a[1].toInt()));
            } else if (s.startsWith(QLatin1String("@Point("))) {
                const QStringList a = splitArgs(s, 6);
                if (a.size() == 2) return QVariant(QPoint(a[0].toInt(), a[1].toInt()));
            } else if (s == QLatin1String("@Invalid()")) {
                return QVariant();
            }
        }
        // asText() doubles a leading "@" in plain text; dropping one restores it, so "@@home"
        // gives "@home".
        if (s.startsWith(QLatin1String("@@"))) return QVariant(s.mid(1));
    }
    return QVariant(s);
}

// Gives a QStringList while no item has an "@" form, removing the doubled "@" on the way. The
// first item with a single "@" switches the whole result to a QVariantList.
QVariant fromList(const QStringList& texts) {
    QStringList out = texts;
    for (QString& s : out) {
        if (!s.startsWith(QLatin1Char('@'))) continue;
        if (s.size() < 2 || s.at(1) != QLatin1Char('@')) {
            QVariantList variants;
            // Converts from `texts`, not `out`: earlier items in `out` may have lost one "@"
            // already and would be mistaken for "@" forms.
            for (const QString& t : texts) variants.append(fromText(t));
            return variants;
        }
        s.remove(0, 1);
    }
    return out;
}

// Numbers and booleans become bare text without a type mark, so they read back as strings. Types
// without a case of their own are stored as a serialized QVariant.
QString asText(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::UnknownType: return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray a = v.toByteArray();
        // Latin-1 makes one character of each byte, so any byte value survives the trip through
        // QString.
        return QStringLiteral("@ByteArray(") + QLatin1String(a.constData(), a.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString s = v.toString();
        // Text holding a null character is wrapped whole. A leading "@" needs no doubling there,
        // because fromText() takes what is inside the brackets as it is.
        if (s.contains(QChar::Null)) return QStringLiteral("@String(") + s + QLatin1Char(')');
        if (s.startsWith(QLatin1Char('@'))) s.prepend(QLatin1Char('@'));
        return s;
    }
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = v.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = v.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        const bool dateTime = v.metaType().id() == QMetaType::QDateTime;
        QByteArray a;
        {
            QDataStream s(&a, QIODevice::WriteOnly);
            s.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            s << v;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(a.constData(), a.size()) +
               QLatin1Char(')');
    }
    }
}

void appendEscaped(const QString& str, QByteArray& out) {
    // The "@" forms that hold bytes keep them as bytes, escaped above 0x7e.
    const bool utf8 = !(str.startsWith(QLatin1String("@ByteArray(")) || str.startsWith(QLatin1String("@Variant(")) ||
                        str.startsWith(QLatin1String("@DateTime(")));
    // `out` may already hold earlier items of a list, so the quotes must go around this item
    // alone.
    const qsizetype start = out.size();
    bool quotes = false, escapeNextIfDigit = false;
    for (qsizetype i = 0; i < str.size(); ++i) {
        const char16_t c = str[i].unicode();
        // These characters have a meaning in a line or a list, so one of them puts the whole item
        // in quotes.
        if (c == ';' || c == ',' || c == '=') quotes = true;
        // A null followed by "1" is written "\0\x31"; a bare "1" would be read as part of the
        // octal number. The flag stays set after this escape, because "\x31" would swallow a
        // following digit in the same way.
        if (escapeNextIfDigit && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
        case 0:
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += char(c);
            break;
        default:
            // In the byte forms 0xE9 becomes "\xe9". In ordinary text only control characters come
            // here, and higher characters go out as UTF-8 below.
            if (c <= 0x1F || (c >= 0x7F && !utf8)) {
                out += "\\x" + QByteArray::number(c, 16);
                escapeNextIfDigit = true;
            } else if (utf8 && c >= 0x80) {
                // A surrogate pair goes as one character.
                const qsizetype n = str[i].isHighSurrogate() && i + 1 < str.size() ? 2 : 1;
                // Converting one half of a surrogate pair by itself would lose the character, so
                // both halves are converted together.
                out += str.mid(i, n).toUtf8();
                i += n - 1;
            } else {
                out += char(c);
            }
        }
    }
    // Readers trim unquoted spaces at either end, so an item that starts or ends with one needs
    // quotes to keep it.
    if (quotes || (start < out.size() && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

}  // namespace

// Collects values without decoding them, and a bad line costs only itself, except that a bad
// section line turns the settings under it into junk too.
File read(QByteArrayView text) {
    File file;
    // Left in place, a byte order mark would become part of the first line and make it junk.
    if (text.startsWith("\xef\xbb\xbf")) text = text.sliced(3);
    QString section;
    // Under a section line that is no section, nothing is a setting.
    bool junkSection = false;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf('\n', from);
        if (end < 0) end = text.size();
        const QByteArrayView line = trimmedSpaces(text.sliced(from, end - from));
        from = end + 1;
        if (line.isEmpty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const qsizetype close = line.indexOf(']');
            // An empty name is valid: "[]" ends up as the empty section, the same as [General].
            // Text after the "]" is ignored.
            const QByteArrayView name = close > 0 ? trimmedSpaces(line.sliced(1, close - 1)) : QByteArrayView();
            if (close < 0 || (!name.isEmpty() && !isWrittenKey(name))) {
                ++file.junk;
                junkSection = true;
                continue;
            }
            junkSection = false;
            // Keys under [General] carry no prefix. A section really named General is written
            // "[%General]", and its keys do get the prefix "General/".
            if (name.compare("general", Qt::CaseInsensitive) == 0) section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0) section = QStringLiteral("General");
            else section = unescapedKey(name);
            continue;
        }
        // The first "=" separates key and value, so later ones belong to the value.
        const qsizetype equals = line.indexOf('=');
        const QByteArrayView key = equals > 0 ? trimmedSpaces(line.first(equals)) : QByteArrayView();
        if (!isWrittenKey(key) || junkSection) {
            ++file.junk;
            continue;
        }
        const QString name = section.isEmpty() ? unescapedKey(key) : section + QLatin1Char('/') + unescapedKey(key);
        QByteArrayView value = line.sliced(equals + 1);
        bool open = false;
        value = value.first(valueEnd(value, open));
        // When a key occurs twice the later line wins, and `cut` is updated with it so that it
        // describes the value kept. The bytes are copied, so the result does not depend on the
        // caller's buffer.
        file.values.insert(name, value.toByteArray());
        if (open) file.cut.insert(name);
        else file.cut.remove(name);
    }
    return file;
}

// Whether a comma stood outside quotes decides between list and single value, so a list of one
// item comes back as that item.
QVariant decoded(QByteArrayView written) {
    QString text;
    QStringList list;
    if (unescaped(written, text, list)) return fromList(list);
    return fromText(text);
}

QString text(QByteArrayView written) {
    written = trimmedSpaces(written);
    // A value cut short has lost its closing quote.
    if (written.startsWith('"')) {
        written = written.sliced(1);
        // The last quote closes the value unless a backslash escapes it.
        qsizetype slashes = 0;
        // Counts the backslashes right before the last quote. An even number escape one another
        // and the quote closes the value; with an odd number the last one escapes the quote, which
        // then stays as text.
        while (written.endsWith('"') && slashes + 1 < written.size() && written[written.size() - 2 - slashes] == '\\')
            ++slashes;
        if (written.endsWith('"') && slashes % 2 == 0) written.chop(1);
    }
    QString out;
    out.reserve(written.size());
    // Gathers raw bytes so that a UTF-8 character of several bytes is decoded in one piece.
    QByteArray run;
    auto flush = [&] {
        if (!run.isEmpty()) out += QString::fromUtf8(run);
        run.clear();
    };
    for (qsizetype i = 0; i < written.size(); ++i) {
        const char c = written[i];
        // A backslash in last place has nothing to escape and is kept as text, unlike in
        // unescaped().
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
        // Zero means that no simple escape matched; none of them stands for the null character.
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
        // The bytes gathered so far come before this character, so they must be decoded first to
        // keep the order.
        flush();
        out += QString::fromUcs4(&code, 1);
    }
    flush();
    return out;
}

// The result is ready to be a value in file(). Items are escaped one by one, so a comma inside an
// item is quoted and only the separators stand bare.
QByteArray encoded(const QVariant& value) {
    QByteArray out;
    const int type = value.metaType().id();
    // A list of one is written as its one text, and reads back as a text.
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        // An empty list has no text form of its own; this one reads back as an invalid QVariant,
        // not as a list.
        if (items.isEmpty()) return "@Invalid()";
        for (qsizetype i = 0; i < items.size(); ++i) {
            // unescaped() skips the space after the comma, so it does not become part of the next
            // item.
            if (i) out += ", ";
            appendEscaped(asText(items[i]), out);
        }
        return out;
    }
    appendEscaped(asText(type == QMetaType::QVariantList ? value.toList().first() : value), out);
    return out;
}

// Values are written as they are, so they must already be in the form encoded() gives; a raw line
// break in one would start a new line of the file.
QByteArray file(const QMap<QString, QByteArray>& values) {
    // [General] first, then each section in the order of its name.
    QMap<QString, QMap<QString, QByteArray>> sections;
    for (auto it = values.begin(); it != values.end(); ++it) {
        // Only the first "/" separates section from key: "a/b/c" goes under [a] as "b\c".
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        // The empty name stands for [General] and sorts before any other, which puts that section
        // first.
        if (slash < 0) sections[QString()].insert(it.key(), it.value());
        else sections[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }
    QByteArray out;
    for (auto section = sections.begin(); section != sections.end(); ++section) {
        // Puts a blank line between sections, but none before the first.
        if (!out.isEmpty()) out += '\n';
        if (section.key().isEmpty()) {
            out += "[General]";
        } else if (section.key().compare(QLatin1String("general"), Qt::CaseInsensitive) == 0) {
            // Plain "[General]" would read back as no section at all, and the keys would lose
            // their prefix.
            out += "[%General]";
        } else {
            out += '[';
            appendEscapedKey(section.key(), out);
            out += ']';
        }
        out += '\n';
        for (auto it = section->begin(); it != section->end(); ++it) {
            appendEscapedKey(it.key(), out);
            out += '=';
            out += it.value();
            out += '\n';
        }
    }
    return out;
}

}  // namespace preferences_ini
