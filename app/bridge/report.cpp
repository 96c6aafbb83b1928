/*
 * Turns failures into the text the application receives. An ErrorReport captures the stack in its
 * constructor, and text() later joins display text, causes and trace. A Panic does the same where
 * it is constructed, and panic_text flattens it once caught. Both consult one process-wide switch
 * at the moment of capture, so turning it on later adds no trace to a failure that already exists.
 */
#include "report.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <string_view>

namespace kiravo::bridge {

namespace {

std::atomic<bool> g_backtraces{false};

// "path(mangled+0x1f) [0x7f...]" from backtrace_symbols, with the mangled
// name demangled when it is one; hidden symbols come without a name.
std::string readable_frame(std::string_view line) {
    size_t open = line.find('(');
    // The search starts at the parenthesis because the path may itself contain a plus, as in
    // "libstdc++.so(".
    size_t plus = line.find('+', open == std::string_view::npos ? 0 : open);
    // In "app(_Z3foov+0x1f)" open is 3 and plus is 11, which leaves "_Z3foov"; in "app(+0x1f)"
    // plus is open + 1, so there is no name to demangle.
    if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) return std::string(line);
    std::string mangled(line.substr(open + 1, plus - open - 1));
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    // A plain C name such as "main" is no mangled name, so its line stays as it is.
    if (status != 0 || !demangled) return std::string(line);
    return fmt::format("{}({}{}", line.substr(0, open), demangled.get(), line.substr(plus));
}

std::string_view trimmed_end(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Appends `text`, putting `indent` after every line break inside it.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
}

}  // namespace

// Relaxed order is enough, as the flag publishes no other data.
bool backtraces_enabled() { return g_backtraces.load(std::memory_order_relaxed); }
void set_backtraces_enabled(bool enabled) { g_backtraces.store(enabled, std::memory_order_relaxed); }

std::optional<std::string> capture_backtrace() {
    if (!backtraces_enabled()) return std::nullopt;
    constexpr int max_frames = 64;
    void* frames[max_frames];
    int count = ::backtrace(frames, max_frames);
    if (count <= 0) return std::nullopt;
    // The array and its strings are one malloc block, so a single free releases both, and the
    // strings must be used before that.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    if (!symbols) return std::nullopt;
    std::string out;
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i) {
        if (!out.empty()) out += '\n';
        out += fmt::format("{:>4}: {}", i - 1, readable_frame(symbols.get()[i]));
    }
    return out;
}

ErrorReport ErrorReport::from(const Error& error) {
    std::vector<std::string> causes;
    // At most one cause is added, so the numbered form in text() arises only from chain().
    if (auto cause = error.cause()) causes.push_back(std::move(*cause));
    return ErrorReport(error.display(), std::move(causes));
}

ErrorReport ErrorReport::message(std::string text) { return ErrorReport(std::move(text), {}); }

std::string ErrorReport::text() const {
    std::string out = display_;
    if (causes_.size() == 1) {
        out += "\n\nCaused by:\n    ";
        append_indented(out, causes_.front(), "    ");
    } else if (causes_.size() > 1) {
        out += "\n\nCaused by:";
        for (size_t i = 0; i < causes_.size(); ++i) {
            // Five columns for the index plus ": " make seven, matching the indent of continuation
            // lines below.
            out += fmt::format("\n{:>5}: ", i);
            append_indented(out, causes_[i], "       ");
        }
    }
    if (backtrace_) {
        out += "\n\nStack backtrace:\n";
        out += trimmed_end(*backtrace_);
    }
    return out;
}

void panic(std::string message) { throw Panic(std::move(message)); }

std::string panic_text(std::exception_ptr panic) {
    try {
        // Rethrowing recovers the type; Panic is caught ahead of its base std::exception, or its
        // trace would be lost.
        std::rethrow_exception(std::move(panic));
    } catch (const Panic& p) {
        std::string out = p.message().empty() ? "panic without a message" : p.message();
        if (p.backtrace()) out += "\n" + std::string(trimmed_end(*p.backtrace()));
        return out;
    } catch (const std::exception& e) {
        std::string_view what = e.what();
        return what.empty() ? "panic without a message" : std::string(what);
    } catch (...) {
        return "panic without a message";
    }
}

}  // namespace kiravo::bridge
