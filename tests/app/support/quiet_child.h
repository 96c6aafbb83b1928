// Starts a program found on PATH with its standard output and error thrown
// away, for the tools the tests and benchmarks run beside them (Xvfb, the
// reference LUT evaluator). Descriptors without close-on-exec are inherited.
#pragma once

#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

extern char** environ;

namespace kiravo::testing {

// The child's process id; none when the program could not be started.
// `argv` ends in a null pointer and names the program first.
inline std::optional<pid_t> startQuietChild(const char* const argv[]) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    return pid;
}

}  // namespace kiravo::testing
