// The capture store: writes each downloaded photo into the shoot folder under
// the file-name template, through a hidden ".part" file that is synced and
// renamed into place; and the listing of a folder's photos.
#pragma once

#include "error.h"
#include "ptp/data.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiravo {

class CaptureStore {
public:
    // Creates the folder (with parents) and counts the shots already there.
    static Result<CaptureStore> create(std::filesystem::path dir, std::string name_template);

    // Writes one capture; returns the final path.
    Result<std::filesystem::path> save(std::string_view name, ptp::ByteView data);

    const std::filesystem::path& dir() const { return dir_; }
    const std::string& name_template() const { return name_template_; }
    uint64_t seq() const { return seq_; }

private:
    CaptureStore(std::filesystem::path dir, std::string name_template, uint64_t seq)
        : dir_(std::move(dir)), name_template_(std::move(name_template)), seq_(seq) {}

    std::filesystem::path dir_;
    std::string name_template_;
    std::optional<std::string> last_stem_;
    uint64_t seq_ = 0;
};

// The photos of one folder, oldest modification time first.
Result<std::vector<std::filesystem::path>> list_images(const std::filesystem::path& dir);
bool is_image(const std::filesystem::path& path);
// A file name that cannot steer a path; never empty.
std::string sanitize(std::string_view name);

}  // namespace kiravo
