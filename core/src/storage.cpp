#include "storage.h"

namespace kiravo {

Result<CaptureStore> CaptureStore::create(std::filesystem::path dir, std::string name_template) {
    return Error::unsupported("capture store");
}

Result<std::filesystem::path> CaptureStore::save(std::string_view, ptp::ByteView) {
    return Error::unsupported("capture store");
}

Result<std::vector<std::filesystem::path>> list_images(const std::filesystem::path&) {
    return Error::unsupported("image listing");
}

bool is_image(const std::filesystem::path&) { return false; }

std::string sanitize(std::string_view name) { return name.empty() ? "capture" : std::string(name); }

}  // namespace kiravo
