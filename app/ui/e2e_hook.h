// A test-only driver: when KIRAVO_E2E_SCRIPT names a file, the app runs its
// steps through its own widgets and writes what it saw to KIRAVO_E2E_RESULT.
// Without the variable it does nothing.
#pragma once

class KiravoApp;

namespace e2e {
void startIfAsked(KiravoApp& window);
}  // namespace e2e
