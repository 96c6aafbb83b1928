// The simulated Canon EOS camera's capture road through PTP alone: what a
// capture costs with no session, driver loop or capture store around it.
// sim_bench times it on its own; session_bench times the session's road
// against it.
#pragma once

#include "ptp/canon_eos.h"
#include "ptp/ptp.h"
#include "transport/sim.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace kiravo::bench {

// An open PTP session on a simulated camera; aborts when there is none.
inline ptp::Ptp open_sim_session(bool canon) {
    auto transport = transport::open_simulator(canon ? transport::SimKind::Canon : transport::SimKind::Generic);
    if (!transport.ok()) std::abort();
    auto session = ptp::Ptp::open(std::move(transport).value());
    if (!session.ok()) std::abort();
    return std::move(session).value();
}

// One capture on the simulated Canon: release press and let go, fetch the
// event records, GetObjectInfo, GetObject, and the transfer-complete that
// frees the picture. `handle` is the object the camera announces, 0x1000 for
// the first capture of a session and one more for each after it. Returns the
// bytes of the photo; aborts on a failure.
inline ptp::Bytes canon_capture_road(ptp::Ptp& session, uint32_t handle) {
    if (!session.request(0x9128, {3, 0}).ok() || !session.request(0x9129, {3}).ok()) std::abort();
    auto events = session.request_in(0x9116, {});
    if (!events.ok() || events->data.size() <= 8) std::abort();
    auto info = session.get_object_info(handle);
    if (!info.ok()) std::abort();
    auto object = session.request_in(ptp::op::GetObject, {handle});
    if (!object.ok()) std::abort();
    (void)session.request(0x9117, {handle});
    return std::move(object->data);
}

}  // namespace kiravo::bench
