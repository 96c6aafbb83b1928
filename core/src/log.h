// Logging of the camera library: module targets and levels, written to
// standard error. KIRAVO_LOG holds the filter ("info" when unset), for example
// "warn", "debug" or "info,kiravo_core::transport=trace"; a target matches
// every target below it. KIRAVO_LOG_STYLE is "never", "always" or automatic.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiravo::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

namespace target {
inline constexpr std::string_view ptp = "kiravo_core::ptp";
inline constexpr std::string_view transport = "kiravo_core::transport";
inline constexpr std::string_view framing = "kiravo_core::transport::framing";
inline constexpr std::string_view usb = "kiravo_core::transport::usb";
inline constexpr std::string_view sim = "kiravo_core::transport::sim";
inline constexpr std::string_view session = "kiravo_core::session";
inline constexpr std::string_view drivers = "kiravo_core::drivers";
inline constexpr std::string_view generic = "kiravo_core::drivers::generic";
inline constexpr std::string_view canon = "kiravo_core::drivers::canon";
inline constexpr std::string_view nikon = "kiravo_core::drivers::nikon";
inline constexpr std::string_view sony = "kiravo_core::drivers::sony";
inline constexpr std::string_view storage = "kiravo_core::storage";
inline constexpr std::string_view preview = "kiravo_core::preview";
inline constexpr std::string_view bridge = "kiravo_bridge";
}  // namespace target

// Sets the filter and colouring. Unknown filter parts are ignored.
void configure(std::string_view filter, std::string_view style);
// configure() from KIRAVO_LOG and KIRAVO_LOG_STYLE.
void configure_from_env();

bool enabled(std::string_view target, Level level);
void write(Level level, std::string_view target, std::string_view text);

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(target, level)) write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(Level::Error, t, f, std::forward<Args>(a)...); }
template <class... Args>
void warn(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(Level::Warn, t, f, std::forward<Args>(a)...); }
template <class... Args>
void info(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(Level::Info, t, f, std::forward<Args>(a)...); }
template <class... Args>
void debug(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(Level::Debug, t, f, std::forward<Args>(a)...); }
template <class... Args>
void trace(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(Level::Trace, t, f, std::forward<Args>(a)...); }

struct Record {
    Level level;
    std::string target;
    std::string text;
    bool operator==(const Record&) const = default;
};

// For tests: while a Capture lives, every record that passes the filter is
// also kept here (and still written to standard error unless muted). The
// filter is widened to `level` for the capture's lifetime.
class Capture {
public:
    explicit Capture(Level level = Level::Trace, bool mute = true);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    std::vector<Record> records(std::string_view target) const;
    void clear();
};

}  // namespace kiravo::log
