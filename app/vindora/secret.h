// Overwriting a password or a token before its memory is let go, so that a
// core dump or a later reader of the freed heap does not find it.
//
// Each wipe overwrites the buffer in place, the capacity beyond the text
// included, without detaching: every copy that shares the buffer reads
// zeros afterwards. That is the point (implicitly shared copies handed down
// through coroutines all go at once), and the rule for the caller: wipe only
// once nothing will read any of those copies again. Static data (a literal)
// is left alone. The handle given is emptied.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>

namespace secret {

void wipe(QByteArray& bytes);
void wipe(QString& text);
void wipe(std::string& text);

// The same, only when no other copy shares the buffer: for a value that
// requests may still be sending (a token's header), whose copies then go
// with them.
void wipeIfAlone(QByteArray& bytes);
void wipeIfAlone(QString& text);

// Wipes its buffer when it goes, however the scope is left.
template <class T>
class Wiped {
public:
    explicit Wiped(T& value) : value_(value) {}
    ~Wiped() { wipe(value_); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    T& value_;
};

// While one stands, glibc overwrites every heap block as it is freed (and
// fills each new one), in every thread: M_PERTURB. For the short span in
// which copies of a secret that the code cannot reach (a toolkit's buffers
// in its network thread) are made and let go. Blocks freed into a thread's
// own cache are overwritten only when the thread ends and empties it.
// Held from the UI thread; nested ones keep it on until the last goes.
class ScrubbedFrees {
public:
    ScrubbedFrees();
    ~ScrubbedFrees();
    ScrubbedFrees(const ScrubbedFrees&) = delete;
    ScrubbedFrees& operator=(const ScrubbedFrees&) = delete;
};

// `text` as a JSON string, quotes included, appended to `out` without
// growing it: `out` must have room for jsonTextBound(text) more bytes. No
// temporary copy of the text is made on the way, so that a password put in
// a request body leaves no copy but the body.
void appendJsonText(QByteArray& out, const QString& text);
// The most bytes appendJsonText writes for `text`.
qsizetype jsonTextBound(const QString& text);

}  // namespace secret
