/*
 * Ends the session before keeping captures, and keeps them even when the bound ran out.
 */
#include "state/run_end.h"

#include "base/bounded_wait.h"
#include "state/tether_controller.h"

bool endRun(TetherController& tether, std::chrono::milliseconds bound) {
    const bool ended = async::waitAtMost(tether.disconnect(), bound);
    tether.keepNotUploaded();
    return ended;
}
