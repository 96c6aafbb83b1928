// The photo API and the library's set-up: init_app, list_photos,
// load_preview and is_directly_decodable (defined in photos.cpp, declared
// with the call table in dispatch.h).
#pragma once

#include <string_view>

namespace kiravo::bridge {

// The user's switch for stack traces in error reports and panics: unset or
// anything but "0" turns them on. init_app reads it once.
inline constexpr const char* backtrace_variable = "KIRAVO_BACKTRACE";

// Whether the file's name ends in jpg, jpeg or png (any ASCII case); the file
// itself is not looked at.
bool directly_decodable(std::string_view path);

}  // namespace kiravo::bridge
