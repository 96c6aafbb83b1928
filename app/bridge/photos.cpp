#include "photos.h"

#include "dispatch.h"
#include "log.h"
#include "storage.h"

#if __has_include("preview.h")
#include "preview.h"
#endif

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace kiravo::bridge {

bool directly_decodable(std::string_view path) {
    // The last plain component, ignoring trailing separators and "." parts.
    std::string_view name;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(pos, slash - pos);
        if (!part.empty() && part != ".") name = part;
        pos = slash + 1;
    }
    if (name.empty() || name == "..") return false;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || !wire::is_valid_utf8(extension)) return false;
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "jpg" || lower == "jpeg" || lower == "png";
}

}  // namespace kiravo::bridge

namespace kiravo::bridge::api {

void init_app(init_app_args) {
    // Read once and kept in a flag: the environment is never written, since
    // setting a variable while other threads may read it is not safe.
    static std::once_flag traces;
    std::call_once(traces, [] {
        const char* value = std::getenv(backtrace_variable);
        if (value != nullptr)
            log::debug(log::target::bridge, "stack-trace set-up skipped: {} is already set to \"{}\"",
                       backtrace_variable, value);
        set_backtraces_enabled(value == nullptr || std::string_view(value) != "0");
    });
    // The first call's logger stays; a later call installs nothing.
    static std::once_flag logger;
    std::call_once(logger, [] { log::configure_from_env(); });
}

Bool is_directly_decodable(is_directly_decodable_args args) { return directly_decodable(args.path); }

Reported<List<String>> list_photos(list_photos_args args) {
    std::error_code ec;
    auto status = std::filesystem::status(args.dir, ec);
    // A folder that does not exist has no photos.
    if (ec || status.type() == std::filesystem::file_type::not_found) return List<String>{};
    auto images = list_images(args.dir);
    if (!images.ok()) return images.error();
    List<String> out;
    for (const auto& path : images.value()) out.push_back(lossy_utf8(path.native()));
    return out;
}

Reported<Optional<Bytes>> load_preview(load_preview_args args) {
#if __has_include("preview.h")
    auto preview = preview_for_file(args.path);
    if (!preview.ok()) return preview.error();
    return Optional<Bytes>(std::move(preview.value()));
#else
    return Error::unsupported("preview extraction");
#endif
}

}  // namespace kiravo::bridge::api
