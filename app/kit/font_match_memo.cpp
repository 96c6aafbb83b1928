#include "kit/font_match_memo.h"

#include <fontconfig/fontconfig.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>

namespace {

// Far more than start-up asks for (one of each a request and its answer
// per font engine); past that, nothing more is kept.
constexpr size_t kMostKept = 64;

struct Kept {
    FcPattern* asked;
    FcChar32 hash;  // of `asked`: most requests differ in it, and comparing two whole ones costs as much as matching
    FcPattern* answer;
};

std::atomic<bool> _on{false};
// This thread's answers are kept (FontMatchesKept).
thread_local bool _keeping = false;
// The request for a font file this thread last made while keeping answers
// (FontRequest::last takes it).
thread_local FcPattern* _lastAsked = nullptr;
std::atomic<int> _hits{0};
std::mutex _lock;
std::vector<Kept> _substitutions;
std::vector<Kept> _matches;

using SubstituteCall = FcBool (*)(FcConfig*, FcPattern*, FcMatchKind);
using MatchCall = FcPattern* (*)(FcConfig*, FcPattern*, FcResult*);

// The library's own definitions, behind the program's.
SubstituteCall _librarySubstitute() {
    static const auto call = reinterpret_cast<SubstituteCall>(dlsym(RTLD_NEXT, "FcConfigSubstitute"));
    return call;
}
MatchCall _libraryMatch() {
    static const auto call = reinterpret_cast<MatchCall>(dlsym(RTLD_NEXT, "FcFontMatch"));
    return call;
}

// Calls `f` with each object of `p` in turn while it returns true. (The
// iterator stays valid on the last object; the step says when it ends.)
template <typename F>
bool _eachObject(const FcPattern* p, F&& f) {
    FcPatternIter i;
    FcPatternIterStart(p, &i);
    if (!FcPatternIterIsValid(p, &i)) return true;
    do {
        if (!f(i)) return false;
    } while (FcPatternIterNext(p, &i));
    return true;
}

// A request for one font file: what the toolkit asks when it makes an engine.
bool _namesAFile(const FcPattern* p) {
    FcChar8* file = nullptr;
    return FcPatternGetString(p, FC_FILE, 0, &file) == FcResultMatch;
}

// Every object, every value in order, and every value's binding alike
// (a weak and a strong family match differently).
bool _same(const FcPattern* a, const FcPattern* b) {
    if (FcPatternObjectCount(a) != FcPatternObjectCount(b)) return false;
    return _eachObject(a, [&](FcPatternIter& i) {
        FcPatternIter j;
        if (!FcPatternFindIter(b, &j, FcPatternIterGetObject(a, &i))) return false;
        const int count = FcPatternIterValueCount(a, &i);
        if (count != FcPatternIterValueCount(b, &j)) return false;
        for (int n = 0; n < count; ++n) {
            FcValue va, vb;
            FcValueBinding ba, bb;
            if (FcPatternIterGetValue(a, &i, n, &va, &ba) != FcResultMatch ||
                FcPatternIterGetValue(b, &j, n, &vb, &bb) != FcResultMatch || ba != bb || !FcValueEqual(va, vb))
                return false;
        }
        return true;
    });
}

// Makes `p` hold what `from` holds, bindings included; false where a
// binding cannot be given through the library's interface.
bool _copyInto(FcPattern* p, const FcPattern* from) {
    std::vector<std::string> objects;
    _eachObject(p, [&](FcPatternIter& i) {
        objects.emplace_back(FcPatternIterGetObject(p, &i));
        return true;
    });
    for (const std::string& object : objects) FcPatternDel(p, object.c_str());
    return _eachObject(from, [&](FcPatternIter& i) {
        const char* object = FcPatternIterGetObject(from, &i);
        for (int n = 0, count = FcPatternIterValueCount(from, &i); n < count; ++n) {
            FcValue v;
            FcValueBinding binding;
            if (FcPatternIterGetValue(from, &i, n, &v, &binding) != FcResultMatch) return false;
            if (binding == FcValueBindingWeak) FcPatternAddWeak(p, object, v, FcTrue);
            else if (binding == FcValueBindingStrong) FcPatternAdd(p, object, v, FcTrue);
            else return false;
        }
        return true;
    });
}

// The kept answer to a request equal to `p`, or null. Call with the lock held.
const FcPattern* _answer(const std::vector<Kept>& kept, const FcPattern* p, FcChar32 hash) {
    for (const Kept& k : kept)
        if (k.hash == hash && _same(k.asked, p)) return k.answer;
    return nullptr;
}

void _keep(std::vector<Kept>& kept, FcPattern* asked, FcPattern* answer) {
    const FcChar32 hash = asked ? FcPatternHash(asked) : 0;
    std::lock_guard guard(_lock);
    if (!_on.load() || !asked || !answer || kept.size() >= kMostKept || _answer(kept, asked, hash)) {
        if (asked) FcPatternDestroy(asked);
        if (answer) FcPatternDestroy(answer);
        return;
    }
    kept.push_back({asked, hash, answer});
}

void _free(std::vector<Kept>& kept) {
    for (const Kept& k : kept) {
        FcPatternDestroy(k.asked);
        FcPatternDestroy(k.answer);
    }
    kept.clear();
}

}  // namespace

void startFontMatchMemo() { _on.store(true); }

FontMatchesKept::FontMatchesKept() { _keeping = true; }
FontMatchesKept::~FontMatchesKept() {
    _keeping = false;
    (void)FontRequest::last();
}

FontRequest FontRequest::last() {
    FontRequest request;
    if (_lastAsked) request.pattern_ = std::shared_ptr<void>(std::exchange(_lastAsked, nullptr), [](void* p) {
        FcPatternDestroy(static_cast<FcPattern*>(p));
    });
    return request;
}

void FontRequest::askAt(double pixelSize) const {
    // Once start-up is over nobody would find the answers.
    if (!pattern_ || !_on.load()) return;
    FcPattern* p = FcPatternDuplicate(static_cast<const FcPattern*>(pattern_.get()));
    if (!p) return;
    FcPatternDel(p, FC_PIXEL_SIZE);
    FcPatternAddDouble(p, FC_PIXEL_SIZE, pixelSize);
    // The toolkit's own steps for an engine, through the program's
    // definitions below, which keep the answers.
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, p, &result)) FcPatternDestroy(match);
    FcPatternDestroy(p);
    // That request was this one's, not the toolkit's.
    (void)last();
}

void endFontMatchMemo() {
    std::lock_guard guard(_lock);
    _on.store(false);
    _free(_substitutions);
    _free(_matches);
}

int fontMatchMemoHits() { return _hits.load(); }

// The program's definitions of the two calls, which the toolkit's calls
// reach before the library's (a definition in the executable comes first).
extern "C" {

FcBool FcConfigSubstitute(FcConfig* config, FcPattern* p, FcMatchKind kind) {
    const SubstituteCall library = _librarySubstitute();
    if (!library) return FcFalse;
    if (!_on.load() || config || kind != FcMatchPattern || !p || !_namesAFile(p)) return library(config, p, kind);
    if (_keeping) {
        if (_lastAsked) FcPatternDestroy(_lastAsked);
        _lastAsked = FcPatternDuplicate(p);
    }
    {
        const FcChar32 hash = FcPatternHash(p);
        std::lock_guard guard(_lock);
        if (const FcPattern* answer = _answer(_substitutions, p, hash); answer && _copyInto(p, answer)) {
            ++_hits;
            return FcTrue;
        }
    }
    if (!_keeping) return library(config, p, kind);
    FcPattern* asked = FcPatternDuplicate(p);
    const FcBool done = library(config, p, kind);
    // Kept only where the copy given back would be the same request.
    FcPattern* check = FcPatternCreate();
    if (done && asked && check && _copyInto(check, p) && _same(check, p)) _keep(_substitutions, asked, FcPatternDuplicate(p));
    else if (asked) FcPatternDestroy(asked);
    if (check) FcPatternDestroy(check);
    return done;
}

FcPattern* FcFontMatch(FcConfig* config, FcPattern* p, FcResult* result) {
    const MatchCall library = _libraryMatch();
    if (!library) {
        if (result) *result = FcResultNoMatch;
        return nullptr;
    }
    if (!_on.load() || config || !p || !result || !_namesAFile(p)) return library(config, p, result);
    {
        const FcChar32 hash = FcPatternHash(p);
        std::lock_guard guard(_lock);
        if (const FcPattern* answer = _answer(_matches, p, hash)) {
            ++_hits;
            *result = FcResultMatch;
            return FcPatternDuplicate(answer);
        }
    }
    FcPattern* match = library(config, p, result);
    if (_keeping && match && *result == FcResultMatch) _keep(_matches, FcPatternDuplicate(p), FcPatternDuplicate(match));
    return match;
}

}  // extern "C"
