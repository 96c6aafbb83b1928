// Failures as the application receives them: the error report of a failed
// call (action 1) and the panic of a call that could not run or threw
// (action 3), both with a stack trace when capture is on.
#pragma once

#include "error.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kiravo::bridge {

// Whether errors and panics capture a stack trace. Off until init_app reads
// the user's switch once (see photos.cpp); read without a lock afterwards.
bool backtraces_enabled();
void set_backtraces_enabled(bool enabled);

// The calling thread's stack, one frame per line, without the frames of the
// capture itself; none when capture is off or the platform gives nothing.
std::optional<std::string> capture_backtrace();

// A failed call's error: its display text, the texts of its causes, and the
// stack trace captured when the report was made.
class ErrorReport {
public:
    // The camera library's error, with its cause chain.
    static ErrorReport from(const Error& error);
    // One of the bridge's own failures: the bare message, no causes.
    static ErrorReport message(std::string text);
    // A display text with its chain of causes, nearest first.
    static ErrorReport chain(std::string display, std::vector<std::string> causes) {
        return ErrorReport(std::move(display), std::move(causes));
    }

    const std::string& display() const { return display_; }
    const std::vector<std::string>& causes() const { return causes_; }
    const std::optional<std::string>& backtrace() const { return backtrace_; }

    // The display text; then, with causes, a blank line, "Caused by:" and the
    // causes (indented by four, or numbered when there are several); then,
    // with a trace, a blank line, "Stack backtrace:" and the trace.
    std::string text() const;

    // For tests: a report with a fixed trace.
    ErrorReport with_backtrace(std::optional<std::string> trace) && {
        backtrace_ = std::move(trace);
        return std::move(*this);
    }

private:
    ErrorReport(std::string display, std::vector<std::string> causes)
        : display_(std::move(display)), causes_(std::move(causes)), backtrace_(capture_backtrace()) {}

    std::string display_;
    std::vector<std::string> causes_;
    std::optional<std::string> backtrace_;
};

// The result of a call whose failures are reported (action 1).
template <class T>
class [[nodiscard]] Reported {
public:
    Reported(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Reported(ErrorReport report) : v_(std::in_place_index<1>, std::move(report)) {}
    Reported(const Error& error) : v_(std::in_place_index<1>, ErrorReport::from(error)) {}

    bool ok() const { return v_.index() == 0; }
    T& value() { return std::get<0>(v_); }
    const ErrorReport& report() const { return std::get<1>(v_); }

private:
    std::variant<T, ErrorReport> v_;
};

template <>
class [[nodiscard]] Reported<void> {
public:
    Reported() = default;
    Reported(ErrorReport report) : report_(std::move(report)) {}
    Reported(const Error& error) : report_(ErrorReport::from(error)) {}

    bool ok() const { return !report_.has_value(); }
    const ErrorReport& report() const { return *report_; }

private:
    std::optional<ErrorReport> report_;
};

// A panic: a failure that is a fault of the call's input or of the library,
// not of the camera. Thrown, caught at the guard of the dispatcher or of the
// worker, and replied with action 3. Captures the stack when capture is on.
class Panic : public std::exception {
public:
    explicit Panic(std::string message) : message_(std::move(message)), backtrace_(capture_backtrace()) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    const std::optional<std::string>& backtrace() const { return backtrace_; }

private:
    std::string message_;
    std::optional<std::string> backtrace_;
};

[[noreturn]] void panic(std::string message);

// The text of a caught panic: its message (a placeholder when it carried
// none), followed on the next line by its stack trace when it recorded one.
std::string panic_text(std::exception_ptr panic);

}  // namespace kiravo::bridge
