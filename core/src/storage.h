// The capture store: writes each downloaded photo into the shoot folder under
// the file-name template, through a hidden ".part" file that is synced and
// renamed into place; and the listing of a folder's photos.
#pragma once

#include "error.h"
#include "ptp/data.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

namespace kiravo {

// Touched only by the session thread that owns it. The store counts on being
// the only writer of its folder, but never replaces a file that is there.
class CaptureStore {
public:
    // Makes a folder's new entries durable: 0 or the errno of the failure.
    // The default syncs the folder's descriptor; tests pass a failing one.
    using FolderSync = std::function<int(int dir_fd)>;

    // Creates the folder (with parents, 0777 before umask), finishes what a
    // run that is gone left there (a complete hidden ".part" file takes its
    // name, a cut one is removed; one whose writer still runs is left), and
    // finds where numbering goes on: after the highest number that a file
    // of the folder named by this template carries ("_n" of a taken name
    // and ".part" files left in place included), so a deleted shot never
    // makes a new one repeat a number still there; and never at or below
    // `numbered_after`, the highest number the shoot's files carry outside
    // this folder (uploaded, held for upload elsewhere, kept), which only the
    // caller knows. Only when neither gives a number does the count of shots
    // there stand in (distinct stems of its photos, so IMG_1.CR2 + IMG_1.JPG
    // count once). Fails with Error::Io only when the folder cannot be
    // created.
    static Result<CaptureStore> create(std::filesystem::path dir, std::string name_template,
                                       FolderSync sync_folder = nullptr, uint32_t numbered_after = 0);

    // Writes one capture named `name` by the camera and returns its final path.
    // A new shot whose name a file of the folder already has (copied in
    // meanwhile) takes the next number that is free. A folder deleted since
    // is made again when its parent is still there.
    // A name too long for a file name gives way in the camera's stem, then
    // in the template's own text; the sequence number, date, time and the
    // extension stay whole, and cuts fall between UTF-8 characters.
    // The file is written as a hidden ".part" file, synced, given the first
    // free name without replacing anything, and the folder is synced (a
    // failed folder sync is logged: the capture is in place). While it is
    // written the ".part" file is locked (flock) and records the size it
    // will have, for the next store of the folder to judge. Errors are
    // Error::Io; when the bytes are complete on disk but could not get their
    // final name, the ".part" file is kept and the error names it.
    Result<std::filesystem::path> save(std::string_view name, ptp::ByteView data);

    const std::filesystem::path& dir() const { return dir_; }
    const std::string& name_template() const { return name_template_; }
    const std::optional<std::string>& last_stem() const { return last_stem_; }
    uint32_t seq() const { return seq_; }
    // The file name the last save gave, or would have given, the capture
    // before a counter for a taken name ("0007.jpg"); empty before the first.
    const std::string& last_name() const { return last_name_; }

private:
    CaptureStore(std::filesystem::path dir, std::string name_template, uint32_t seq, FolderSync sync_folder)
        : dir_(std::move(dir)), name_template_(std::move(name_template)), seq_(seq), sync_folder_(sync_folder) {}

    std::filesystem::path dir_;
    std::string name_template_;
    std::optional<std::string> last_stem_;
    std::string last_name_;
    uint32_t seq_ = 0;
    FolderSync sync_folder_;
};

// Keeps a copy of a capture outside the store's naming: writes `data` into a
// new file of `dir` (created with its parents) named after `name`, sanitised
// and cut to fit a file name as the store's names are, never replacing a
// file: the first free one of NAME, NAME_1, NAME_2, ... is created
// exclusively, with the permission bits `mode` (before umask). The file and
// the folder are synced. Returns the file's path; on failure (Error::Io) no
// partial file is left.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& dir, std::string_view name,
                                             ptp::ByteView data, mode_t mode = 0666);

// The photos of one folder (regular, non-hidden files with an image
// extension), oldest modification time first, then by file name. Fails with
// Error::Io only when the folder itself cannot be opened.
Result<std::vector<std::filesystem::path>> list_images(const std::filesystem::path& dir);

// True when the path's last component has one of the 21 photo extensions
// (ASCII case ignored).
bool is_image(const std::filesystem::path& path);

// A file name that cannot steer a path: separators, reserved characters and
// control characters become "_", white space is trimmed, leading dots are
// removed; never empty ("capture").
std::string sanitize(std::string_view name);

namespace storage_detail {

// How a finished temporary file gets its final name without replacing one.
enum class Placing {
    RenameNoReplace,  // renameat2(RENAME_NOREPLACE)
    LinkUnlink,       // link to the final name, then unlink the temporary name
    ReserveRename,    // create the final name exclusively, then rename over it
};

// Gives the file `temp` of the folder `dir_fd` the first free name of
// base.ext, base_1.ext, base_2.ext, ..., starting with the method `first` and
// falling back to the next when the file system does not support it. Returns
// the name taken. On failure `temp` is left where it is.
Result<std::string> place_under_free_name(int dir_fd, const std::string& temp, std::string_view base,
                                          std::string_view ext, Placing first);

}  // namespace storage_detail

}  // namespace kiravo
