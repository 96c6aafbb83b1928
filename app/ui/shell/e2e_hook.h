// Test-only hooks, inert unless their environment variables are set, and
// built only into builds with the tests (the CMake option KIRAVO_E2E_HOOK).
//
// KIRAVO_E2E_STATE names a file into which the app writes, a few times a
// second, what its windows show: every visible widget that carries a text, a
// name or a tooltip, with its place on the screen. An end-to-end driver reads
// it to find what to click; the clicks and keys themselves come from outside,
// through the window system, like a user's. The hook never acts on the app.
// What a password field holds is never written, and the file is readable by
// its owner alone.

#pragma once

class QString;

namespace e2e {

void startIfAsked();

// Writes one snapshot of the visible windows to `path`, replacing the one
// before in a single step. The file is created with mode 0600. Gives false
// when it could not be written.
bool writeState(const QString& path);

}  // namespace e2e
