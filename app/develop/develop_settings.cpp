/*
 * Expands one field table into everything that must treat a look's fields alike: writing and
 * reading JSON, comparing, hashing, resetting and checking for finite numbers.
 * DevelopSettingsTable::forEach hands a visitor one compile-time row per field, holding its key,
 * default, range and member pointer, and the visitor picks its branch by the row's kind while
 * compiling. toJson and fromJson therefore agree on keys, array positions and order without lists
 * of their own. Access by field id goes through switches generated from the same table. Records
 * are changed only by copying; the functions share no state beyond the constant neutral look and
 * the built-in looks.
 */
#include "develop/develop_settings.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Mixes h into the running hash. The shifted old seed takes part, so order counts: the same two
// numbers held by swapped fields normally hash differently.
void combine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// −0 == 0, so both must land on the same hash.
std::size_t hashReal(double v) { return std::hash<double>{}(v == 0 ? 0.0 : v); }

std::string kindOf(const json& value) { return value.type_name(); }

// Gives null for a missing key but a real pointer for a key holding JSON null, so callers that
// treat the two alike must test both. The pointer leads into `object` and lasts only as long as it
// does.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A JSON number that can enter a look: NaN and the infinities (which the
// parser makes of "1e400") are treated as missing.
bool isFiniteNumber(const json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

// std::clamp lets NaN through, so callers test for finite numbers first.
double clampTo(double v, double low, double high) { return std::clamp(v, low, high); }

// Missing and null give the default, a number is clamped, anything else is a
// type error naming the key.
double readReal(const json* value, std::string_view key, double def, double low, double high) {
    if (!value || value->is_null()) return def;
    if (!value->is_number())
        throw DevelopTypeError("\"" + std::string(key) + "\" must be a number, not " +
                               kindOf(*value));
    double v = value->get<double>();
    // The default is returned as it stands, while a number is pulled into range: an exposure of 7
    // becomes 5, and a null becomes 0.
    return std::isfinite(v) ? clampTo(v, low, high) : def;
}

// An array of exactly `size` finite numbers, or nothing: the whole group
// falls back to its defaults otherwise.
bool isNumberArray(const json* value, std::size_t size) {
    // Once this holds, the caller may index up to `size` and call get<double>() on each element
    // without a further check.
    return value && value->is_array() && value->size() == size &&
           std::all_of(value->begin(), value->end(), isFiniteNumber);
}

// Never throws for a malformed curve, unlike readReal: one bad point discards the whole curve for
// the identity. Elements of a point after its first two are ignored.
CurvePoints readCurve(const json* value) {
    if (!value || !value->is_array() || value->size() < 2) return ToneCurve::identity();
    CurvePoints points;
    points.reserve(value->size());
    for (const json& p : *value) {
        // The size test must come before p[0] and p[1], because indexing a const JSON array past
        // its end is undefined.
        if (!p.is_array() || p.size() < 2 || !isFiniteNumber(p[0]) || !isFiniteNumber(p[1]))
            return ToneCurve::identity();
        points.push_back({p[0].get<double>(), p[1].get<double>()});
    }
    // Coordinates are not clamped to the table's range here; the points go to normalize just as
    // they were read.
    return ToneCurve::normalize(std::move(points));
}

ordered_json curveJson(const CurvePoints& points) {
    ordered_json a = ordered_json::array();
    for (const auto& p : points) a.push_back(ordered_json::array({p.x, p.y}));
    return a;
}

// Where a field's element sits in its key's array: rows of one key are
// consecutive in the table, so the position counts the earlier rows with the
// same key.
#define KIRAVO_DEVELOP_KEY(kind, name, Name, key, ...) std::string_view(key),
#define KIRAVO_DEVELOP_NAME(kind, name, ...) std::string_view(#name),
// The two arrays run in parallel, one entry per table row, so an index found by name in one is
// valid in the other.
constexpr std::string_view fieldKeys[] = {KIRAVO_DEVELOP_SETTINGS_FIELDS(KIRAVO_DEVELOP_KEY)};
constexpr std::string_view fieldNames[] = {KIRAVO_DEVELOP_SETTINGS_FIELDS(KIRAVO_DEVELOP_NAME)};
#undef KIRAVO_DEVELOP_KEY
#undef KIRAVO_DEVELOP_NAME
constexpr std::size_t fieldCount = std::size(fieldNames);
static_assert(fieldCount == 47);

// Works at compile time by counting earlier rows with the same key. For parametricDarks, the rows
// of parametricHighlights and parametricLights share "parametric", giving 2; a field with a key of
// its own gets 0. The name must be in the table, or the search runs off the array and the constant
// expression fails to compile.
constexpr int positionInKey(std::string_view name) {
    std::size_t row = 0;
    while (fieldNames[row] != name) ++row;
    int position = 0;
    for (std::size_t i = 0; i < row; ++i) position += fieldKeys[i] == fieldKeys[row];
    return position;
}

constexpr int rowsOfKey(std::string_view key) {
    int n = 0;
    for (auto k : fieldKeys) n += k == key;
    return n;
}

// These lengths are part of the stored form: fromJson takes an array only at its exact length, so
// another row under either key would make it drop every array saved before.
static_assert(rowsOfKey("parametric") == 4 && rowsOfKey("parametricSplits") == 3);
// "v" plus one key per field, less the two arrays' extra rows.
static_assert(1 + fieldCount - 3 - 2 == 43);

}  // namespace

// One row of the field table as the writer, reader, equality and hash see it.
template <class K>
struct DevelopSettingsRow {
    using Kind = K;
    std::string_view name;
    const char* key;
    // Used by real, grouped and mixer fields; the `make` of curves, wheels and texts ignores it.
    double def;
    double low;
    double high;
    // Reaches the same field in any record as `record.*row.member`, which lets one visitor read
    // from one look and write to another.
    typename K::Type DevelopSettings::*member;
    int position;  // Grouped: index in the key's array
    int length;    // Grouped: length of the key's array
    DevelopGroup group;
};

// A friend of DevelopSettings, since naming the private members in the rows needs access. The
// finished member pointers can then be used by visitors outside the class. The row type differs by
// kind, so a visitor must be a generic lambda.
struct DevelopSettingsTable {
    // Calls visit(row) for each field in order while it returns true.
    template <class Visit>
    static bool forEach(Visit&& visit) {
// Each row sits in its own block so that the name `row` can be reused, and the `return false`
// inside leaves forEach itself, skipping the remaining fields.
#define KIRAVO_DEVELOP_VISIT(kind, name, Name, key, def, low, high, group, ...)                           \
    {                                                                                                    \
        constexpr DevelopSettingsRow<DevelopField::kind> row{#name,                                      \
                                                             key,                                        \
                                                             def,                                        \
                                                             low,                                        \
                                                             high,                                       \
                                                             &DevelopSettings::name##_,                  \
                                                             positionInKey(#name),                       \
                                                             rowsOfKey(key),                             \
                                                             DevelopGroup::group};                       \
        if (!visit(row)) return false;                                                                   \
    }
        KIRAVO_DEVELOP_SETTINGS_FIELDS(KIRAVO_DEVELOP_VISIT)
#undef KIRAVO_DEVELOP_VISIT
        return true;
    }
};

namespace {

// Compares the kind exactly: Grouped derives from Real but does not count as Real here, so
// visitors name both where they treat them alike.
template <class Row, class K>
constexpr bool is = std::is_same_v<typename Row::Kind, K>;

// The generated switch in real() has a case for each field, and each must compile whatever the
// field's type. A field that is not a double yields nothing, which leads to the exception there.
template <class T>
std::optional<double> realOf(const T& field) {
    if constexpr (std::is_same_v<T, double>)
        return field;
    else
        return std::nullopt;
}

// The writing counterpart of realOf: false means the field has another type and was left
// untouched.
template <class T>
bool setReal(T& field, double value) {
    if constexpr (std::is_same_v<T, double>) {
        field = value;
        return true;
    } else {
        return false;
    }
}

}  // namespace

// ---- GradeWheel -----------------------------------------------------------

ordered_json GradeWheel::toJson() const { return ordered_json::array({hue_, saturation_, luminance_}); }

// A wrong shape is forgiven, a wrong element is not: [10, 20] gives the neutral wheel, while [10,
// "a", 0] throws. Hue is clamped rather than wrapped, so [400, 50, null] becomes 360, 50, 0.
GradeWheel GradeWheel::fromJson(const json& value) {
    if (!value.is_array() || value.size() != 3) return {};
    auto element = [&](std::size_t i, double low, double high) {
        const json& e = value[i];
        if (e.is_null()) return 0.0;
        if (!e.is_number())
            throw DevelopTypeError("a grade wheel holds " + kindOf(e) + " where a number belongs");
        double v = e.get<double>();
        return std::isfinite(v) ? clampTo(v, low, high) : 0.0;
    };
    const auto& c = gradeWheelComponents;
    return {element(0, c[0].low, c[0].high), element(1, c[1].low, c[1].high), element(2, c[2].low, c[2].high)};
}

std::size_t GradeWheel::hash() const {
    std::size_t h = hashReal(hue_);
    combine(h, hashReal(saturation_));
    combine(h, hashReal(luminance_));
    return h;
}

// ---- DevelopSettings ------------------------------------------------------

const DevelopSettings& DevelopSettings::neutral() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const DevelopSettings settings;
    return settings;
}

const GradeWheel& DevelopSettings::grade(GradeRange range) const {
    switch (range) {
        case GradeRange::shadows: return gradeShadows_;
        case GradeRange::midtones: return gradeMidtones_;
        case GradeRange::highlights: return gradeHighlights_;
        // Leaves the switch for the return below it, so every path returns a wheel.
        case GradeRange::global: break;
    }
    return gradeGlobal_;
}

DevelopSettings DevelopSettings::withGrade(GradeRange range, GradeWheel wheel) const {
    switch (range) {
        case GradeRange::shadows: return withGradeShadows(wheel);
        case GradeRange::midtones: return withGradeMidtones(wheel);
        case GradeRange::highlights: return withGradeHighlights(wheel);
        case GradeRange::global: break;
    }
    return withGradeGlobal(wheel);
}

// Grouped fields are doubles too and are answered here; a curve, mixer, wheel or text field breaks
// out of the switch to the throw.
double DevelopSettings::real(DevelopFieldId id) const {
    switch (id) {
#define KIRAVO_DEVELOP_REAL(kind, name, ...) \
    case DevelopFieldId::name:               \
        if (auto v = realOf(name##_)) return *v; \
        break;
        KIRAVO_DEVELOP_SETTINGS_FIELDS(KIRAVO_DEVELOP_REAL)
#undef KIRAVO_DEVELOP_REAL
    }
    throw std::invalid_argument("develop field " + std::string(developField(id).name) + " is not a real");
}

// The value is stored as given: 9 for exposure stays 9, although fromJson would clamp it to 5.
DevelopSettings DevelopSettings::withReal(DevelopFieldId id, double value) const {
    switch (id) {
#define KIRAVO_DEVELOP_WITH_REAL(kind, name, ...)         \
    case DevelopFieldId::name:                            \
        if (DevelopSettings copy = *this; setReal(copy.name##_, value)) return copy; \
        break;
        KIRAVO_DEVELOP_SETTINGS_FIELDS(KIRAVO_DEVELOP_WITH_REAL)
#undef KIRAVO_DEVELOP_WITH_REAL
    }
    throw std::invalid_argument("develop field " + std::string(developField(id).name) + " is not a real");
}

DevelopSettings DevelopSettings::withDefault(DevelopFieldId id) const {
    DevelopSettings copy = *this;
    DevelopSettingsTable::forEach([&](const auto& row) {
        // Rows carry no id, so the field is matched by its table name. Returning true moves on to
        // the next row; the false below ends the search once the field is reset.
        if (row.name != developField(id).name) return true;
        using Kind = typename std::decay_t<decltype(row)>::Kind;
        copy.*row.member = Kind::make(row.def);
        return false;
    });
    return copy;
}

DevelopSettings DevelopSettings::withDefaults(DevelopGroup group) const {
    DevelopSettings copy = *this;
    DevelopSettingsTable::forEach([&](const auto& row) {
        using Kind = typename std::decay_t<decltype(row)>::Kind;
        if (row.group == group) copy.*row.member = Kind::make(row.def);
        // Goes on after a match because a group spans several rows. Resetting the curve group, for
        // instance, also puts the region splits back to 25, 50 and 75.
        return true;
    });
    return copy;
}

// Numbers that are not finite do not survive storage: dump() writes them as null, which fromJson
// reads as the default for a real, as 0 in a wheel, and as grounds to drop a whole curve,
// parametric or mixer array.
ordered_json DevelopSettings::toJson() const {
    ordered_json j = ordered_json::object();
    j["v"] = 2;
    DevelopSettingsTable::forEach([&](const auto& row) {
        using Row = std::decay_t<decltype(row)>;
        const auto& value = this->*row.member;
        if constexpr (is<Row, DevelopField::Real>) {
            j[row.key] = static_cast<double>(value);
        } else if constexpr (is<Row, DevelopField::Grouped>) {
            // The first row of a key finds null, which push_back turns into an array; later rows
            // append. Table order thus fixes the element order that positionInKey relies on when
            // reading.
            j[row.key].push_back(static_cast<double>(value));
        } else if constexpr (is<Row, DevelopField::Curve>) {
            j[row.key] = curveJson(value);
        } else if constexpr (is<Row, DevelopField::Mixer>) {
            j[row.key] = ordered_json(value);
        } else if constexpr (is<Row, DevelopField::Wheel>) {
            j[row.key] = value.toJson();
        } else {
            static_assert(is<Row, DevelopField::Text>);
            j[row.key] = value.toStdString();
        }
        return true;
    });
    return j;
}

DevelopSettings DevelopSettings::fromJson(const json& object) {
    if (!object.is_object())
        throw DevelopTypeError("develop settings must be a JSON object, not " + kindOf(object));
    // Starts from the defaults, so the branches below that skip a missing or unusable value leave
    // the default in place.
    DevelopSettings s;
    DevelopSettingsTable::forEach([&](const auto& row) {
        using Row = std::decay_t<decltype(row)>;
        auto& field = s.*row.member;
        const json* value = member(object, row.key);
        if constexpr (is<Row, DevelopField::Real>) {
            field = readReal(value, row.key, row.def, row.low, row.high);
        } else if constexpr (is<Row, DevelopField::Grouped>) {
            // Each row checks the whole array again, so all of its fields fall back together:
            // "parametric" [10, "x", 0, 0] gives four zeros, while [10, 200, 0, 0] gives 10, 100,
            // 0, 0.
            field = isNumberArray(value, row.length)
                        ? clampTo((*value)[row.position].template get<double>(), row.low, row.high)
                        : row.def;
        } else if constexpr (is<Row, DevelopField::Curve>) {
            field = readCurve(value);
        } else if constexpr (is<Row, DevelopField::Mixer>) {
            if (isNumberArray(value, field.size()))
                for (std::size_t i = 0; i < field.size(); ++i)
                    field[i] = clampTo((*value)[i].template get<double>(), row.low, row.high);
        } else if constexpr (is<Row, DevelopField::Wheel>) {
            // JSON null also gets here and gives the neutral wheel, as it is not an array.
            if (value) field = GradeWheel::fromJson(*value);
        } else {
            static_assert(is<Row, DevelopField::Text>);
            if (value && value->is_string()) field = QString::fromStdString(value->template get<std::string>());
        }
        return true;
    });
    // The older form without "v" stored the vignette as a darkening amount
    // 0..100; today's field is negative for a dark vignette.
    const json* version = member(object, "v");
    // Must follow the loop, which has already read "vignette" with today's sign. An older
    // {"vignette": 30} is first stored as 30 and here replaced by -30; a negative older amount is
    // clamped to 0. Only the absence of "v", or a null, marks the older form; its number is not
    // looked at.
    if (!version || version->is_null()) s.vignette_ = -readReal(member(object, "vignette"), "vignette", 0, 0, 100);
    return s;
}

bool DevelopSettings::operator==(const DevelopSettings& other) const {
    // Stops at the first field that differs. A look holding NaN is not equal even to itself.
    return DevelopSettingsTable::forEach([&](const auto& row) { return this->*row.member == other.*row.member; });
}

std::size_t DevelopSettings::hash() const {
    std::size_t h = 0;
    DevelopSettingsTable::forEach([&](const auto& row) {
        using Row = std::decay_t<decltype(row)>;
        const auto& value = this->*row.member;
        if constexpr (is<Row, DevelopField::Real> || is<Row, DevelopField::Grouped>) {
            combine(h, hashReal(value));
        } else if constexpr (is<Row, DevelopField::Curve>) {
            // The count goes in first to mark where one curve ends and the next begins, since the
            // four curves follow each other and vary in length. Mixer lists have a fixed length
            // and need none.
            combine(h, value.size());
            for (const auto& p : value) {
                combine(h, hashReal(p.x));
                combine(h, hashReal(p.y));
            }
        } else if constexpr (is<Row, DevelopField::Mixer>) {
            for (double v : value) combine(h, hashReal(v));
        } else if constexpr (is<Row, DevelopField::Wheel>) {
            combine(h, value.hash());
        } else {
            combine(h, qHash(value));
        }
        return true;
    });
    return h;
}

bool DevelopSettings::hasCurves() const {
    return !ToneCurve::isIdentity(curve_) || !ToneCurve::isIdentity(curveRed_) ||
           !ToneCurve::isIdentity(curveGreen_) || !ToneCurve::isIdentity(curveBlue_) || parametricHighlights_ != 0 ||
           parametricLights_ != 0 || parametricDarks_ != 0 || parametricShadows_ != 0;
}

// One band other than 0 in any of the three lists is enough; −0 counts as unchanged.
bool DevelopSettings::hasMixer() const {
    auto changed = [](const MixerValues& values) {
        return std::any_of(values.begin(), values.end(), [](double v) { return v != 0; });
    };
    return changed(mixerHue_) || changed(mixerSaturation_) || changed(mixerLuminance_);
}

// The amount defaults to 100, so setting an id alone switches the LUT on. lutName plays no part.
bool DevelopSettings::hasLut() const { return !lut_.isEmpty() && lutAmount_ > 0; }

bool DevelopSettings::isMatrixOnly() const {
    // A brightening vignette has to be refused here, because the comparison below resets the
    // vignette and would no longer see it.
    if (vignette_ > 0) return false;
    // Puts the permitted fields back to 0 and compares all the rest, so a field without visible
    // effect still counts: a lutAmount of 80 with no LUT chosen gives false.
    return withExposure(0).withContrast(0).withTemperature(0).withTint(0).withSaturation(0).withVignette(0) ==
           neutral();
}

// Checks only for NaN and infinities, not ranges: an exposure of 1000 passes. Text fields always
// pass.
bool DevelopSettings::isFinite() const {
    return DevelopSettingsTable::forEach([&](const auto& row) {
        using Row = std::decay_t<decltype(row)>;
        const auto& value = this->*row.member;
        if constexpr (is<Row, DevelopField::Real> || is<Row, DevelopField::Grouped>) {
            return std::isfinite(value);
        } else if constexpr (is<Row, DevelopField::Curve>) {
            return std::all_of(value.begin(), value.end(),
                               [](const CurvePoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
        } else if constexpr (is<Row, DevelopField::Mixer>) {
            return std::all_of(value.begin(), value.end(), [](double v) { return std::isfinite(v); });
        } else if constexpr (is<Row, DevelopField::Wheel>) {
            return std::isfinite(value.hue()) && std::isfinite(value.saturation()) &&
                   std::isfinite(value.luminance());
        } else {
            return true;
        }
    });
}

// Fields a look does not name stay at their defaults. All six change only what isMatrixOnly
// permits, Matte's vignette being negative, so the colour-matrix fallback can show each of them; a
// look using any other field would lose that.
const std::array<StandardLook, 6>& standardLooks() {
    static const std::array<StandardLook, 6> looks{{
        {QStringLiteral("As Shot"), DevelopSettings()},
        {QStringLiteral("Vivid"), DevelopSettings().withContrast(20).withSaturation(35)},
        {QStringLiteral("Warm"), DevelopSettings().withTemperature(35).withSaturation(8)},
        {QStringLiteral("Cool"), DevelopSettings().withTemperature(-35)},
        {QStringLiteral("Black & White"), DevelopSettings().withContrast(15).withSaturation(-100)},
        {QStringLiteral("Matte"),
         DevelopSettings().withExposure(0.2).withContrast(-35).withSaturation(-20).withVignette(-25)},
    }};
    return looks;
}
