// Where a capture that the shoot folder refused (a full disk, a folder that
// cannot be written) is kept until it can go there: a private folder in the
// user's state folder, which a restart of the computer leaves alone, with
// one folder per shoot folder. The application moves what is kept back into
// the shoot folder; the layout below is what it reads.
#pragma once

#include "error.h"
#include "ptp/data.h"

#include <filesystem>
#include <string_view>

namespace kiravo {

// The file in each shoot's folder of kept captures that holds the shoot
// folder's absolute path: where they belong.
inline constexpr const char* kKeptShootFile = ".shoot";

// "Kiravo/Kept" in $XDG_STATE_HOME (an absolute path), else in
// $HOME/.local/state; empty when neither is set.
std::filesystem::path kept_captures_dir();

// Keeps one capture for `shoot` in `kept_dir`: in the folder of that shoot
// ("Full", "Full-2" when another shoot folder of the name has one), made
// with its parents private to the user (0700), in a new file of its own
// (0600) named `name`, or NAME_1, ... when that is taken. The file and the
// folder are synced. Returns the file's path; Error::Io when it cannot be
// kept there (no partial file is left).
Result<std::filesystem::path> keep_capture(const std::filesystem::path& kept_dir,
                                           const std::filesystem::path& shoot, std::string_view name,
                                           ptp::ByteView data);

}  // namespace kiravo
