// Test-only hooks, inert unless their environment variables are set.
//
// KIRAVO_E2E_STATE names a file into which the app writes, a few times a
// second, what its windows show: every visible widget that carries a text, a
// name or a tooltip, with its place on the screen. An end-to-end driver reads
// it to find what to click; the clicks and keys themselves come from outside,
// through the window system, like a user's. The hook never acts on the app.

#pragma once

namespace e2e {

void startIfAsked();

}  // namespace e2e
