// The camera library's one error type, and the result type every fallible
// operation of the core returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kiravo {

// An operating-system I/O error: what failed, the OS error number when there
// is one, and the system's own text for it.
struct IoError {
    std::string kind;   // a short name such as "NotFound" or "PermissionDenied"
    int os_code = 0;    // errno, 0 when the error did not come from the OS
    std::string text;   // the system's text, e.g. "No such file or directory"

    static IoError from_errno(int code);
    // The I/O error's own display text: "text (os error N)" for OS errors.
    std::string display() const;
    std::string debug() const;
    bool operator==(const IoError&) const = default;
};

class Error {
public:
    enum class Kind : uint8_t { Usb, Io, Protocol, Ptp, Timeout, Unsupported, Disconnected, Other };

    static Error usb(std::string message) { return Error(Kind::Usb, std::move(message)); }
    static Error io(IoError io);
    static Error io_errno(int code) { return io(IoError::from_errno(code)); }
    static Error protocol(std::string message) { return Error(Kind::Protocol, std::move(message)); }
    static Error timeout(std::string message) { return Error(Kind::Timeout, std::move(message)); }
    static Error unsupported(std::string message) { return Error(Kind::Unsupported, std::move(message)); }
    static Error disconnected() { return Error(Kind::Disconnected, {}); }
    static Error other(std::string message) { return Error(Kind::Other, std::move(message)); }

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }
    // The carried message (empty for Ptp, Io and Disconnected).
    const std::string& message() const { return message_; }
    // Ptp fields; zero / empty for the other variants.
    uint16_t op() const { return op_; }
    uint16_t code() const { return code_; }
    std::string_view name() const { return name_; }
    const IoError* io_error() const { return kind_ == Kind::Io ? &io_ : nullptr; }

    // What users see: in error events, bridge error replies and log lines.
    std::string display() const;
    // The next link of the error chain: only Io has one, its OS error's text.
    std::optional<std::string> cause() const;
    // Structural dump, only for messages about internal failures.
    std::string debug() const;

    bool operator==(const Error&) const = default;

private:
    friend Error ptp_error(uint16_t op, uint16_t code);
    Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    static Error make_ptp(uint16_t op, uint16_t code, std::string_view name);

    Kind kind_;
    std::string message_;
    IoError io_;
    uint16_t op_ = 0;
    uint16_t code_ = 0;
    std::string_view name_;  // points into the static response-name table
};

// Builds Error::Ptp with the response code's name; defined with the PTP session.
Error ptp_error(uint16_t op, uint16_t code);

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const {}
    const Error& error() const& { return *error_; }
    Error&& error() && { return std::move(*error_); }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace kiravo

#define KIRAVO_CONCAT_(a, b) a##b
#define KIRAVO_CONCAT(a, b) KIRAVO_CONCAT_(a, b)

// KIRAVO_TRY(auto x, expr): evaluates expr (a Result), returns its error from
// the enclosing function on failure, else binds the value to the declaration.
#define KIRAVO_TRY(decl, expr) KIRAVO_TRY_IMPL_(KIRAVO_CONCAT(kiravo_try_, __LINE__), decl, expr)
#define KIRAVO_TRY_IMPL_(tmp, decl, expr)        \
    auto tmp = (expr);                           \
    if (!tmp.ok()) return std::move(tmp).error(); \
    decl = std::move(tmp).value()

// KIRAVO_CHECK(expr): returns the error of a Result<void> (or any Result).
#define KIRAVO_CHECK(expr) KIRAVO_CHECK_IMPL_(KIRAVO_CONCAT(kiravo_chk_, __LINE__), expr)
#define KIRAVO_CHECK_IMPL_(tmp, expr) \
    do {                              \
        auto tmp = (expr);            \
        if (!tmp.ok()) return std::move(tmp).error(); \
    } while (0)
