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

// Holds a capture that no folder takes (the shoot folder and the state
// folder both refused it) in a file of this process's memory, named after
// the photo: never in the temporary folder, which the system empties at
// boot and nobody looks in. Gives the file's path, /proc/<pid>/fd/<n>, which
// reads as the photo while the descriptor n is open; the one who receives
// the path owns n, and closes it once the photo is saved elsewhere (or
// given up). At most kept_detail::memory_limit() bytes are held at once
// (what the descriptors still open hold); beyond that, and when memory
// cannot be had, Error::Io.
Result<std::filesystem::path> hold_in_memory(std::string_view name, ptp::ByteView data);

namespace kept_detail {

// The bound on bytes held in memory by hold_in_memory: 1 GiB, some twenty
// RAW files, by default. Tests set a smaller one.
uint64_t memory_limit();
void set_memory_limit(uint64_t bytes);

}  // namespace kept_detail

}  // namespace kiravo
