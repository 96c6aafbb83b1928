#include "develop/luts.h"

#include "base/heap_bytes.h"
#include "base/work_control.h"

#include "develop/luts_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using luts_text::Tokens;

constexpr int kMaxCubeSize = 256;
constexpr int kGrid = LookTable::kAtlasGrid;

QString _text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

[[noreturn]] void _fail(const char* message, std::string_view token = {}) {
    throw LutFormatError(QString::fromLatin1(message), _text(token));
}

// A text whose values do not fit its size: held entries (lines of three
// values) against those the size asks for, 0 for a size out of range.
[[noreturn]] void _wrongCount(std::size_t held, std::size_t expected) {
    throw LutFormatError(QStringLiteral("Wrong number of entries"), {}, 0, {qint64(held), qint64(expected)});
}

[[noreturn]] void _unexpected(std::string_view line) {
    throw LutFormatError(QStringLiteral("Unexpected line: ") + _text(line));
}

// Reads the whole token as a number; one leading "+" is allowed (from_chars
// takes only "-").
template <class T>
std::errc _read(std::string_view token, T& value) {
    if (token.size() > 1 && token.front() == '+' && token[1] != '-' && token[1] != '+') token.remove_prefix(1);
    const char* end = token.data() + token.size();
    const auto [p, ec] = std::from_chars(token.data(), end, value);
    return p == end ? ec : std::errc::invalid_argument;
}

// The token as a finite real. "nan", "inf" and numbers beyond the float
// range ("1e400") do not read: they must never reach a byte conversion.
// Numbers too small for a float read as 0 or a subnormal.
float _float(std::string_view token) {
    float value = 0;
    const std::errc ec = _read(token, value);
    if (ec == std::errc::result_out_of_range) {
        double wide = 0;
        if (_read(token, wide) == std::errc() && std::fabs(wide) < 1) return static_cast<float>(wide);
    }
    if (ec != std::errc() || !std::isfinite(value)) _fail("Invalid double", token);
    return value;
}

double _double(std::string_view token) {
    double value = 0;
    if (_read(token, value) != std::errc() || !std::isfinite(value)) _fail("Invalid double", token);
    return value;
}

long long _integer(std::string_view token) {
    long long value = 0;
    if (_read(token, value) != std::errc()) _fail("Invalid integer", token);
    return value;
}

bool _isKeyword(std::string_view token, std::string_view upper) {
    if (token.size() != upper.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// One end of an input domain: up to three reals, as many as the file gave.
struct DomainEnd {
    std::array<double, 3> v{};
    int count = 3;
};

struct Domain {
    DomainEnd min{{0, 0, 0}, 3};
    DomainEnd max{{1, 1, 1}, 3};

    bool isSound() const {
        if (min.count != 3 || max.count != 3) return false;
        for (int c = 0; c < 3; ++c) {
            if (!(max.v[c] > min.v[c])) return false;
        }
        return true;
    }
    bool isDefault() const {
        for (int c = 0; c < 3; ++c) {
            if (min.v[c] != 0 || max.v[c] != 1) return false;
        }
        return true;
    }
    // Where x falls between the ends of channel c, clamped to 0..1.
    double unit(int c, double x) const { return std::clamp((x - min.v[c]) / (max.v[c] - min.v[c]), 0.0, 1.0); }
};

// What the lines of a `.cube` text said.
struct CubeLines {
    QString title;
    // `domain` is set by every domain keyword; a file with a 1D shaper
    // before its 3D cube keeps the shaper's (DOMAIN_* and
    // LUT_1D_INPUT_RANGE) and the cube's (DOMAIN_* and LUT_3D_INPUT_RANGE)
    // apart.
    Domain domain, shaperDomain, cubeDomain;
    std::optional<long long> size3d, size1d;
    std::vector<float> numbers;
};

// How a line was taken: read, or a data line of fewer than three numbers,
// which is where a text cut short ends.
enum class LineRead { read, partial };

void _readDomainEnd(const Tokens& t, DomainEnd Domain::*end, std::initializer_list<Domain*> domains) {
    DomainEnd read;
    read.count = std::min(t.count - 1, 3);
    for (int i = 0; i < read.count; ++i) read.v[i] = _double(t.token[i + 1]);
    for (Domain* d : domains) d->*end = read;
}

void _readRange(std::string_view line, const Tokens& t, std::initializer_list<Domain*> domains) {
    if (t.count < 3) _unexpected(line);
    const double lo = _double(t.token[1]);
    const double hi = _double(t.token[2]);
    for (Domain* d : domains) {
        d->min = {{lo, lo, lo}, 3};
        d->max = {{hi, hi, hi}, 3};
    }
}

long long _readSize(std::string_view line, const Tokens& t) {
    if (t.count < 2) _unexpected(line);
    return _integer(t.token[1]);
}

// Room for the numbers the sizes announce, but never more than the text
// could hold (each number takes at least two bytes), so a size line that
// lies cannot make the parser ask for gigabytes.
void _reserve(CubeLines& cube, std::size_t textBytes) {
    const auto cubeCount = [](long long n) -> std::size_t {
        return n >= 2 && n <= kMaxCubeSize ? std::size_t(n) * std::size_t(n) * std::size_t(n) * 3 : 0;
    };
    std::size_t wanted = cube.size3d ? cubeCount(*cube.size3d) : 0;
    if (cube.size1d && *cube.size1d >= 2) wanted += std::size_t(std::min<long long>(*cube.size1d, LLONG_MAX / 4)) * 3;
    wanted = std::min(wanted, textBytes / 2 + 3);
    if (wanted > cube.numbers.capacity()) cube.numbers.reserve(wanted);
}

LineRead _readLine(CubeLines& cube, std::string_view line, std::size_t textBytes) {
    const Tokens t = luts_text::tokensOf(line);
    const auto first = static_cast<unsigned char>(line.front());
    const bool mayBeKeyword = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (mayBeKeyword) {
        const std::string_view key = t.token[0];
        if (_isKeyword(key, "TITLE")) {
            std::string_view rest = luts_text::trimmed(line.substr(5));
            std::string unquoted;
            unquoted.reserve(rest.size());
            for (const char c : rest) {
                if (c != '"') unquoted.push_back(c);
            }
            const std::string_view title = luts_text::trimmed(unquoted);
            if (!title.empty()) cube.title = _text(title);
            return LineRead::read;
        }
        if (_isKeyword(key, "LUT_3D_SIZE")) {
            cube.size3d = _readSize(line, t);
            _reserve(cube, textBytes);
            return LineRead::read;
        }
        if (_isKeyword(key, "LUT_1D_SIZE")) {
            cube.size1d = _readSize(line, t);
            _reserve(cube, textBytes);
            return LineRead::read;
        }
        if (_isKeyword(key, "DOMAIN_MIN")) {
            _readDomainEnd(t, &Domain::min, {&cube.domain, &cube.shaperDomain, &cube.cubeDomain});
            return LineRead::read;
        }
        if (_isKeyword(key, "DOMAIN_MAX")) {
            _readDomainEnd(t, &Domain::max, {&cube.domain, &cube.shaperDomain, &cube.cubeDomain});
            return LineRead::read;
        }
        if (_isKeyword(key, "LUT_3D_INPUT_RANGE")) {
            _readRange(line, t, {&cube.domain, &cube.cubeDomain});
            return LineRead::read;
        }
        if (_isKeyword(key, "LUT_1D_INPUT_RANGE")) {
            _readRange(line, t, {&cube.domain, &cube.shaperDomain});
            return LineRead::read;
        }
    }
    if (t.count < 3 && !t.more) {
        float unused = 0;
        const bool numbers = std::all_of(t.token, t.token + t.count, [&](std::string_view token) {
            return _read(token, unused) == std::errc() || _read(token, unused) == std::errc::result_out_of_range;
        });
        if (numbers) return LineRead::partial;
    }
    if (t.count != 3 || t.more) _unexpected(line);
    const float r = _float(t.token[0]);
    const float g = _float(t.token[1]);
    const float b = _float(t.token[2]);
    cube.numbers.insert(cube.numbers.end(), {r, g, b});
    return LineRead::read;
}

// Channel c of a 1D table of m entries (triples) at input x.
double _curve(std::span<const float> entries, std::size_t m, int c, double x, const Domain& domain) {
    const double p = domain.unit(c, x) * double(m - 1);
    const std::size_t i = std::min(std::size_t(std::floor(p)), m - 2);
    const double f = p - double(i);
    return entries[i * 3 + c] * (1 - f) + entries[(i + 1) * 3 + c] * f;
}

// A table at the atlas grid whose point (r, g, b) holds fn(r / 32, g / 32, b / 32).
template <class Fn>
LookTable _gridTable(const QString& title, Fn&& fn) {
    std::vector<float> values;
    values.reserve(std::size_t(kGrid) * kGrid * kGrid * 3);
    for (int b = 0; b < kGrid; ++b) {
        for (int g = 0; g < kGrid; ++g) {
            for (int r = 0; r < kGrid; ++r) {
                const std::array<double, 3> out = fn(r / 32.0, g / 32.0, b / 32.0);
                for (const double v : out) values.push_back(static_cast<float>(v));
            }
        }
    }
    return LookTable(title, kGrid, std::move(values));
}

// The table read through an input domain other than 0..1, at the atlas grid.
LookTable _withDomain(const LookTable& table, const Domain& domain) {
    return _gridTable(table.title(), [&](double r, double g, double b) {
        return table.sample(domain.unit(0, r), domain.unit(1, g), domain.unit(2, b));
    });
}

bool _isCubeSize(long long n) { return n >= 2 && n <= kMaxCubeSize; }

std::size_t _cubeCount(long long n) { return std::size_t(n) * std::size_t(n) * std::size_t(n) * 3; }

// The entries (lines of three values) the sizes ask for; 0 for no size or
// a size out of range.
std::size_t _expectedEntries(const CubeLines& cube) {
    const bool oneDimension = cube.size1d && *cube.size1d >= 2 && *cube.size1d <= LLONG_MAX / 4;
    if (cube.size3d) {
        if (!_isCubeSize(*cube.size3d)) return 0;
        const std::size_t cube3d = _cubeCount(*cube.size3d) / 3;
        if (!cube.size1d) return cube3d;
        return oneDimension ? cube3d + std::size_t(*cube.size1d) : 0;
    }
    return oneDimension ? std::size_t(*cube.size1d) : 0;
}

LookTable _build(CubeLines cube) {
    const bool shaped = cube.size3d && cube.size1d;
    if (shaped ? !(cube.shaperDomain.isSound() && cube.cubeDomain.isSound()) : !cube.domain.isSound()) {
        _fail("Bad domain");
    }
    std::vector<float>& numbers = cube.numbers;
    if (shaped) {
        // A Resolve 1D shaper: its M triples come first and map the input
        // (through the 1D range) into the cube's input (through the 3D range).
        const long long m = *cube.size1d;
        const long long n = *cube.size3d;
        if (m < 2 || !_isCubeSize(n) || m > (long long)(numbers.size() / 3) ||
            numbers.size() != std::size_t(m) * 3 + _cubeCount(n)) {
            _wrongCount(numbers.size() / 3, _expectedEntries(cube));
        }
        const std::vector<float> shaper(numbers.begin(), numbers.begin() + m * 3);
        numbers.erase(numbers.begin(), numbers.begin() + m * 3);
        const LookTable table(cube.title, int(n), std::move(numbers));
        const Domain& in = cube.shaperDomain;
        const Domain& out = cube.cubeDomain;
        return _gridTable(cube.title, [&](double r, double g, double b) {
            const double x[3] = {r, g, b};
            double u[3];
            for (int c = 0; c < 3; ++c) u[c] = out.unit(c, _curve(shaper, std::size_t(m), c, x[c], in));
            return table.sample(u[0], u[1], u[2]);
        });
    }
    if (cube.size3d) {
        const long long n = *cube.size3d;
        if (!_isCubeSize(n) || numbers.size() != _cubeCount(n)) _wrongCount(numbers.size() / 3, _expectedEntries(cube));
        LookTable table(cube.title, int(n), std::move(numbers));
        return cube.domain.isDefault() ? table : _withDomain(table, cube.domain);
    }
    if (cube.size1d) {
        const long long m = *cube.size1d;
        if (m < 2 || m > (long long)(numbers.size() / 3) || numbers.size() != std::size_t(m) * 3) {
            _wrongCount(numbers.size() / 3, _expectedEntries(cube));
        }
        return _gridTable(cube.title, [&](double r, double g, double b) {
            return std::array<double, 3>{_curve(numbers, std::size_t(m), 0, r, cube.domain),
                                         _curve(numbers, std::size_t(m), 1, g, cube.domain),
                                         _curve(numbers, std::size_t(m), 2, b, cube.domain)};
        });
    }
    _fail("Not a .cube file");
}

}  // namespace

LutFormatError::LutFormatError(const QString& message, const QString& token, int line, LutEntryCount entries)
    : std::runtime_error((token.isEmpty() ? message : message + QStringLiteral(": ") + token).toStdString()),
      message_(message),
      token_(token),
      line_(line),
      entries_(entries) {}

LutFormatError LutFormatError::atLine(int line) const { return LutFormatError(message_, token_, line, entries_); }

// ---- CubeReader ----

struct CubeReader::State {
    CubeLines cube;
    std::size_t sizeHint;
    luts_text::LineCutter lines;
    luts_text::NormalisedHash hash;
    int lineNumber = 0;
    // A data line of fewer than three numbers: the end of a text cut short
    // when no line that counts follows it, else an unexpected line.
    std::optional<std::pair<std::string, int>> partial;
    bool spent = false;

    void takeLine(std::string_view raw) {
        ++lineNumber;
        QByteArray repaired;
        const std::string_view line = luts_text::decodedLine(raw, repaired);
        if (!luts_text::counts(line)) return;
        hash.addLine(line);
        if (partial) throw LutFormatError(QStringLiteral("Unexpected line: ") + _text(partial->first), {}, partial->second);
        try {
            if (_readLine(cube, line, sizeHint) == LineRead::partial) partial.emplace(std::string(line), lineNumber);
        } catch (const LutFormatError& e) {
            throw e.atLine(lineNumber);
        }
    }
};

CubeReader::CubeReader(QString fallbackTitle, std::size_t sizeHint) : d_(std::make_unique<State>()) {
    d_->cube.title = std::move(fallbackTitle);
    d_->sizeHint = sizeHint;
}

CubeReader::~CubeReader() = default;

void CubeReader::add(QByteArrayView block) {
    State& d = *d_;
    if (d.spent) throw std::logic_error("A CubeReader is used after it failed or finished");
    try {
        const bool fits = d.lines.add(std::string_view(block.data(), std::size_t(block.size())),
                                      [&d](std::string_view raw) { d.takeLine(raw); });
        if (!fits) throw LutFormatError(QStringLiteral("Line too long"), {}, d.lineNumber + 1);
    } catch (...) {
        d.spent = true;
        throw;
    }
}

LookTable CubeReader::finish() {
    State& d = *d_;
    if (d.spent) throw std::logic_error("A CubeReader is used after it failed or finished");
    d.spent = true;
    d.lines.finish([&d](std::string_view raw) { d.takeLine(raw); });
    if (d.partial) {
        // Cut short within its last line: told as the entries it holds,
        // when its size says how many it should.
        const std::size_t expected = _expectedEntries(d.cube);
        if (expected > 0 && d.cube.numbers.size() / 3 < expected) _wrongCount(d.cube.numbers.size() / 3, expected);
        throw LutFormatError(QStringLiteral("Unexpected line: ") + _text(d.partial->first), {}, d.partial->second);
    }
    return _build(std::move(d.cube));
}

QString CubeReader::id() const { return QStringLiteral("%1").arg(qulonglong(d_->hash.value()), 16, 16, QLatin1Char('0')); }

// ---- LookTable ----

LookTable::LookTable(QString title, int size, std::vector<float> values) : title_(std::move(title)), size_(size) {
    if (size < 2 || size > kMaxCubeSize || values.size() != _cubeCount(size)) {
        throw std::invalid_argument("a LUT of size " + std::to_string(size) + " cannot hold " +
                                    std::to_string(values.size()) + " values");
    }
    if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); })) {
        throw std::invalid_argument("a LUT holds only finite values");
    }
    // A 256-point table is 192 MiB: the thread that gives it back to the
    // system is held for some 100 ms, so the UI thread never does.
    constexpr std::size_t kReleasedOffUiThread = std::size_t(16) << 20;
    if (values.size() * sizeof(float) >= kReleasedOffUiThread)
        values_ = sharedReleasedOffUiThread(std::move(values));
    else
        values_ = std::make_shared<const std::vector<float>>(std::move(values));
}

LookTable LookTable::parseCube(QByteArrayView utf8, const QString& fallbackTitle) {
    return parseCube(utf8, fallbackTitle, CubeParseWatch{});
}

LookTable LookTable::parseCube(QByteArrayView utf8, const QString& fallbackTitle, const CubeParseWatch& watch) {
    // How often a watched parse looks at its cancel flag and tells its
    // progress: a megabyte is some 40,000 data lines, a few milliseconds.
    constexpr qsizetype kCheckBytes = 1 << 20;
    CubeReader reader(fallbackTitle, std::size_t(utf8.size()));
    for (qsizetype at = 0; at < utf8.size(); at += kCheckBytes) {
        if (watch.cancelled && watch.cancelled->load(std::memory_order_relaxed)) throw LutCancelled();
        if (watch.progress) watch.progress(double(at) / double(utf8.size()));
        reader.add(utf8.sliced(at, std::min(kCheckBytes, utf8.size() - at)));
    }
    return reader.finish();
}

LookTable LookTable::parseCube(QStringView text, const QString& fallbackTitle) {
    return parseCube(QByteArrayView(text.toUtf8()), fallbackTitle);
}

qint64 LookTable::heapBytes() const {
    // The vector's buffer and its shared block, and the title.
    return qint64(values_->capacity() * sizeof(float)) + qint64(sizeof(*values_)) + heap::kEntryOverhead +
           heap::bytesOf(title_);
}

std::array<double, 3> LookTable::sample(double red, double green, double blue) const {
    const int last = size_ - 1;
    std::size_t i0[3];
    double f[3];
    const double in[3] = {red, green, blue};
    for (int a = 0; a < 3; ++a) {
        const double v = in[a] >= 0 ? std::min(in[a], 1.0) : 0.0;  // NaN reads as 0
        const double p = v * last;
        i0[a] = std::min(std::size_t(p), std::size_t(last - 1));
        f[a] = p - double(i0[a]);
    }
    const std::size_t n = std::size_t(size_);
    const std::size_t stride[3] = {3, n * 3, n * n * 3};
    const float* base = values_->data() + i0[0] * stride[0] + i0[1] * stride[1] + i0[2] * stride[2];
    std::array<double, 3> out{0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        double weight = 1;
        std::size_t offset = 0;
        for (int a = 0; a < 3; ++a) {
            const bool high = (corner >> a) & 1;
            weight *= high ? f[a] : 1 - f[a];
            if (high) offset += stride[a];
        }
        if (weight == 0) continue;
        for (int c = 0; c < 3; ++c) out[c] += weight * base[offset + c];
    }
    return out;
}

QByteArray LookTable::texturePixels() const {
    QByteArray pixels(textureExtent * textureExtent * 4, '\0');
    auto* out = reinterpret_cast<unsigned char*>(pixels.data());
    const auto byte = [](double v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    const float* own = size_ == kGrid ? values_->data() : nullptr;
    for (int b = 0; b < kGrid; ++b) {
        const int tileX = (b % kAtlasTilesPerRow) * kGrid;
        const int tileY = (b / kAtlasTilesPerRow) * kGrid;
        for (int g = 0; g < kGrid; ++g) {
            unsigned char* row = out + (std::size_t(tileY + g) * textureExtent + tileX) * 4;
            for (int r = 0; r < kGrid; ++r) {
                std::array<double, 3> v;
                if (own) {
                    const float* e = own + (std::size_t(r) + std::size_t(g) * kGrid + std::size_t(b) * kGrid * kGrid) * 3;
                    v = {e[0], e[1], e[2]};
                } else {
                    v = sample(r / 32.0, g / 32.0, b / 32.0);
                }
                unsigned char* px = row + r * 4;
                px[0] = byte(v[0]);
                px[1] = byte(v[1]);
                px[2] = byte(v[2]);
                px[3] = 255;
            }
        }
    }
    return pixels;
}
