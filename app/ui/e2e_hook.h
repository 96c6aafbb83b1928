// A test-only hook: when KIRAVO_E2E_RESULT names a file, the app writes what
// its window shows there shortly after start and quits. Without the variable
// it does nothing.
#pragma once

class KiravoApp;

namespace e2e {
void startIfAsked(KiravoApp& window);
}  // namespace e2e
