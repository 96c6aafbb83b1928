/*
 * Builds the errors that carry more than a message and renders all of them as text. Which fields
 * are filled depends on the kind: io_ for Io, op_, code_ and name_ for Ptp, and message_ for kinds
 * made from a text. display() gives the wording for users and debug() a structural dump; for Io
 * both hand over to the IoError inside.
 */
#include "error.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace kiravo {

namespace {

// Numbers not listed, EIO for one, become "Uncategorized"; the number itself survives in os_code.
const char* errno_kind(int code) {
    switch (code) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENOSPC: return "StorageFull";
    case ENOMEM: return "OutOfMemory";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case EROFS: return "ReadOnlyFilesystem";
    case ETIMEDOUT: return "TimedOut";
    case EBUSY: return "ResourceBusy";
    case EXDEV: return "CrossesDevices";
    case ENAMETOOLONG: return "InvalidFilename";
    default: return "Uncategorized";
    }
}

// Escapes only quotes and backslashes, so a"b becomes "a\"b"; line breaks pass through unchanged.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

IoError IoError::from_errno(int code) {
    char buf[256];
    // GNU strerror_r returns the text (possibly a static one).
    const char* text = strerror_r(code, buf, sizeof buf);
    // The text may lie in buf, so it is copied into the string member before buf goes out of
    // scope.
    return IoError{errno_kind(code), code, text};
}

std::string IoError::display() const {
    if (os_code != 0) return fmt::format("{} (os error {})", text, os_code);
    return text;
}

std::string IoError::debug() const {
    if (os_code != 0) return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", os_code, kind, quoted(text));
    return fmt::format("Custom {{ kind: {}, error: {} }}", kind, quoted(text));
}

Error Error::io(IoError io) {
    Error e(Kind::Io, {});
    e.io_ = std::move(io);
    return e;
}

Error Error::make_ptp(uint16_t op, uint16_t code, std::string_view name) {
    Error e(Kind::Ptp, {});
    e.op_ = op;
    e.code_ = code;
    // Kept as a view: the characters must outlive the error and its copies.
    e.name_ = name;
    return e;
}

std::string Error::display() const {
    switch (kind_) {
    case Kind::Usb: return "USB error: " + message_;
    case Kind::Io: return "I/O error: " + io_.display();
    case Kind::Protocol: return "protocol error: " + message_;
    case Kind::Ptp: {
        std::string_view hint = code_ == 0x200F ? ". Wake the camera and leave playback or menus" : "";
        return fmt::format("camera answered \"{}\" (0x{:04x}) to operation 0x{:04x}{}", name_, code_, op_, hint);
    }
    case Kind::Timeout: return "timed out: " + message_;
    case Kind::Unsupported: return "not supported: " + message_;
    case Kind::Disconnected: return "camera disconnected";
    case Kind::Other: return message_;
    }
    // Reached by no listed kind; it gives the function a return value after the switch.
    return message_;
}

std::optional<std::string> Error::cause() const {
    if (kind_ == Kind::Io) return io_.display();
    return std::nullopt;
}

std::string Error::debug() const {
    switch (kind_) {
    case Kind::Usb: return "Usb(" + quoted(message_) + ")";
    case Kind::Io: return "Io(" + io_.debug() + ")";
    case Kind::Protocol: return "Protocol(" + quoted(message_) + ")";
    // Numbers are decimal here but hexadecimal in display(): operation 0x9205 appears as 37381.
    case Kind::Ptp: return fmt::format("Ptp {{ op: {}, code: {}, name: {} }}", op_, code_, quoted(name_));
    case Kind::Timeout: return "Timeout(" + quoted(message_) + ")";
    case Kind::Unsupported: return "Unsupported(" + quoted(message_) + ")";
    case Kind::Disconnected: return "Disconnected";
    case Kind::Other: return "Other(" + quoted(message_) + ")";
    }
    return {};
}

}  // namespace kiravo
