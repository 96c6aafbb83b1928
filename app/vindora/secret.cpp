/*
 * Zeroes buffers that held secrets and writes text as JSON without leaving copies of it. The wipes
 * write through the handle straight into the buffer, then empty the handle. ScrubbedFrees objects
 * share one atomic counter, so that only the first and last switch glibc's fill. For JSON, the
 * caller reserves jsonTextBound() first, as appendJsonText() then appends piece by piece, and a
 * reallocation would leave part of the text in the freed block.
 */
#include "vindora/secret.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace secret {

namespace {

// Not optimised away, unlike a memset of memory about to be freed.
void _zero(void* data, size_t bytes) {
    if (bytes > 0) explicit_bzero(data, bytes);
}

// What freed blocks are filled with (new ones get its complement).
constexpr int kFreedFill = 0xa5;
std::atomic<int> scrubbers{0};

void _put(QByteArray& out, char c) { out.append(c); }

// Expects no surrogate; the caller has replaced those. U+20AC takes the third branch and gives E2
// 82 AC.
void _putUtf8(QByteArray& out, char32_t code) {
    if (code < 0x80) {
        _put(out, char(code));
    } else if (code < 0x800) {
        _put(out, char(0xC0 | (code >> 6)));
        _put(out, char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        _put(out, char(0xE0 | (code >> 12)));
        _put(out, char(0x80 | ((code >> 6) & 0x3F)));
        _put(out, char(0x80 | (code & 0x3F)));
    } else {
        _put(out, char(0xF0 | (code >> 18)));
        _put(out, char(0x80 | ((code >> 12) & 0x3F)));
        _put(out, char(0x80 | ((code >> 6) & 0x3F)));
        _put(out, char(0x80 | (code & 0x3F)));
    }
}

}  // namespace

void wipe(QByteArray& bytes) {
    // data() would detach a shared buffer and the zeros would land in the new copy, hence
    // constData() with the const cast away.
    if (bytes.data_ptr().isMutable())
        _zero(const_cast<char*>(bytes.constData()), size_t(std::max(bytes.capacity(), bytes.size())));
    bytes = QByteArray();
}

void wipe(QString& text) {
    if (text.data_ptr().isMutable())
        _zero(const_cast<QChar*>(text.constData()), size_t(std::max(text.capacity(), text.size())) * sizeof(QChar));
    text = QString();
}

void wipe(std::string& text) {
    _zero(text.data(), text.capacity());
    text.clear();
}

void wipeIfAlone(QByteArray& bytes) {
    // While shared, the buffer stays intact for its other holders and only this handle lets go.
    if (bytes.isDetached()) wipe(bytes);
    bytes = QByteArray();
}

void wipeIfAlone(QString& text) {
    if (text.isDetached()) wipe(text);
    text = QString();
}

ScrubbedFrees::ScrubbedFrees() {
    // fetch_add returns the count before, so 0 means the first.
    if (scrubbers.fetch_add(1) == 0) mallopt(M_PERTURB, kFreedFill);
}

ScrubbedFrees::~ScrubbedFrees() {
    if (scrubbers.fetch_sub(1) == 1) mallopt(M_PERTURB, 0);
}

// The worst case is a control character, one unit written as six bytes; the 2 is for the quotes.
qsizetype jsonTextBound(const QString& text) { return 6 * text.size() + 2; }

void appendJsonText(QByteArray& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    _put(out, '"');
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text.at(i).unicode();
        char32_t code = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            // ++i consumes the low half too: D83D DE00 becomes U+1F600, four bytes.
            code = QChar::surrogateToUcs4(unit, text.at(++i).unicode());
        } else if (QChar::isSurrogate(unit)) {
            code = 0xFFFD;  // a lone half is not text: as the UTF-8 conversion does
        }
        // Each continue goes on with the for loop, past the code below the switch.
        switch (code) {
        case '"': out.append("\\\"", 2); continue;
        case '\\': out.append("\\\\", 2); continue;
        case '\b': out.append("\\b", 2); continue;
        case '\f': out.append("\\f", 2); continue;
        case '\n': out.append("\\n", 2); continue;
        case '\r': out.append("\\r", 2); continue;
        case '\t': out.append("\\t", 2); continue;
        default: break;
        }
        if (code < 0x20) {
            const char escaped[] = {'\\', 'u', '0', '0', hex[code >> 4], hex[code & 0xF]};
            out.append(escaped, sizeof escaped);
            continue;
        }
        _putUtf8(out, code);
    }
    _put(out, '"');
}

}  // namespace secret
