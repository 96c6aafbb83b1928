#include "ui/e2e_hook.h"

#include "ui/app_window.h"

namespace e2e {
void startIfAsked(KiravoApp&) {}
}  // namespace e2e
