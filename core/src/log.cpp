/*
 * Filters log records by target and level and writes those that pass to standard error through
 * spdlog. configure() turns the filter text into directives in one process-wide State; write()
 * looks up the directive for a target under the mutex and logs after releasing it. enabled() first
 * tests a cached maximum level without locking, so recompute_max() has to follow each change to
 * the directives or the capture fields. Capture objects share that State and widen the filter
 * while they live.
 */
#include "log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace kiravo::log {

namespace {

struct Directive {
    std::string prefix;  // empty: the default level
    Level level;
};

// Case is ignored. nullopt tells configure() that a lone word is a target, and that a part with
// '=' is to be dropped.
std::optional<Level> parse_level(std::string_view s) {
    std::string l(s);
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    if (l == "off") return Level::Off;
    if (l == "error") return Level::Error;
    if (l == "warn" || l == "warning") return Level::Warn;
    if (l == "info") return Level::Info;
    if (l == "debug") return Level::Debug;
    if (l == "trace") return Level::Trace;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool target_matches(std::string_view target, std::string_view prefix) {
    if (prefix.empty()) return true;
    if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
    // The prefix must end at a "::" boundary: "kiravo_core::transport" matches
    // "kiravo_core::transport::usb" but not "kiravo_core::transporter".
    return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

struct State {
    std::mutex mutex;
    std::vector<Directive> directives{{"", Level::Info}};
    // Upper bound over the directives and an active capture; atomic because enabled() reads it
    // before taking the mutex.
    std::atomic<int> max_level{static_cast<int>(Level::Info)};
    // Null until configure() or the first record that write() lets through.
    std::shared_ptr<spdlog::logger> logger;
    // Test capture
    int capture_depth = 0;
    bool capture_mute = false;
    Level capture_level = Level::Off;
    std::vector<Record> captured;
};

// Built on first use, so logging works even from another file's static initialiser.
State& state() {
    static State s;
    return s;
}

spdlog::level::level_enum to_spdlog(Level l) {
    switch (l) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
    case Level::Off: break;
    }
    return spdlog::level::off;
}

std::shared_ptr<spdlog::logger> make_logger(spdlog::color_mode mode) {
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    auto logger = std::make_shared<spdlog::logger>("kiravo", sink);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %v", spdlog::pattern_time_type::utc);
    // Filtering is done before spdlog is called, so its own level must let everything through.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return logger;
}

// Call with the mutex held. With "info,kiravo_core::transport=trace",
// "kiravo_core::transport::usb" matches prefixes of length 0 and 22 and gets Trace;
// "kiravo_core::ptp" matches only the empty one and gets Info.
Level filter_level(const State& s, std::string_view target) {
    // The longest matching prefix wins; later directives win over equal ones.
    Level level = Level::Off;
    size_t best = 0;
    bool found = false;
    for (const auto& d : s.directives) {
        if (target_matches(target, d.prefix) && (!found || d.prefix.size() >= best)) {
            best = d.prefix.size();
            level = d.level;
            found = true;
        }
    }
    return level;
}

void recompute_max(State& s) {
    int max = static_cast<int>(Level::Off);
    for (const auto& d : s.directives) max = std::max(max, static_cast<int>(d.level));
    if (s.capture_depth > 0) max = std::max(max, static_cast<int>(s.capture_level));
    s.max_level.store(max, std::memory_order_relaxed);
}

}  // namespace

void configure(std::string_view filter, std::string_view style) {
    std::vector<Directive> directives;
    size_t pos = 0;
    // The last part has no comma: comma becomes filter.size() and pos one more, which ends the
    // loop.
    while (pos <= filter.size()) {
        size_t comma = filter.find(',', pos);
        if (comma == std::string_view::npos) comma = filter.size();
        std::string_view part = trim(filter.substr(pos, comma - pos));
        pos = comma + 1;
        if (part.empty()) continue;
        size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            if (auto l = parse_level(part)) directives.push_back({"", *l});
            else directives.push_back({std::string(part), Level::Trace});  // bare target: everything
        } else if (auto l = parse_level(trim(part.substr(eq + 1)))) {
            // "=debug" has an empty prefix and so sets the default level.
            directives.push_back({std::string(trim(part.substr(0, eq))), *l});
        }
    }
    bool has_default = std::any_of(directives.begin(), directives.end(), [](auto& d) { return d.prefix.empty(); });
    // Targets that a non-empty filter leaves unnamed still report errors: "kiravo_core::ptp=debug"
    // keeps the rest at Error.
    if (!has_default) directives.insert(directives.begin(), {"", filter.empty() ? Level::Info : Level::Error});

    spdlog::color_mode mode = spdlog::color_mode::automatic;
    if (style == "never") mode = spdlog::color_mode::never;
    else if (style == "always") mode = spdlog::color_mode::always;

    State& s = state();
    std::lock_guard lock(s.mutex);
    s.directives = std::move(directives);
    // A write() under way holds its own shared_ptr, so the old logger outlives this replacement.
    s.logger = make_logger(mode);
    recompute_max(s);
}

void configure_from_env() {
    const char* filter = std::getenv("KIRAVO_LOG");
    const char* style = std::getenv("KIRAVO_LOG_STYLE");
    configure(filter && *filter ? filter : "info", style ? style : "");
}

bool enabled(std::string_view target, Level level) {
    State& s = state();
    if (static_cast<int>(level) > s.max_level.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(s.mutex);
    if (s.capture_depth > 0 && level <= s.capture_level) return true;
    return level <= filter_level(s, target);
}

void write(Level level, std::string_view target, std::string_view text) {
    State& s = state();
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(s.mutex);
        // Judged by the directives alone, so a record let in only by the capture's wider level
        // never reaches standard error.
        bool passes = level <= filter_level(s, target);
        if (s.capture_depth > 0 && level <= s.capture_level) {
            s.captured.push_back({level, std::string(target), std::string(text)});
            if (s.capture_mute) return;
        }
        if (!passes) return;
        if (!s.logger) s.logger = make_logger(spdlog::color_mode::automatic);
        logger = s.logger;
    }
    // The text goes in as an argument, so braces in it are not read as format fields.
    logger->log(to_spdlog(level), "{}: {}", target, text);
}

Capture::Capture(Level level, bool mute) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Only the outermost capture clears; a nested one adds to the records already held.
    if (s.capture_depth++ == 0) s.captured.clear();
    s.capture_level = level;
    s.capture_mute = mute;
    recompute_max(s);
}

Capture::~Capture() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    --s.capture_depth;
    recompute_max(s);
}

std::vector<Record> Capture::records() const {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.captured;
}

std::vector<Record> Capture::records(std::string_view target) const {
    std::vector<Record> out;
    // records() locks the mutex itself and returns a copy; holding the non-recursive mutex here
    // would deadlock.
    for (auto& r : records())
        if (r.target == target) out.push_back(r);
    return out;
}

void Capture::clear() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.captured.clear();
}

}  // namespace kiravo::log
