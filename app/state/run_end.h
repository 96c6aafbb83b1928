// What the main application does as it quits, after its event loop (the
// window closed or a quit signal came), before any controller is destroyed.
#pragma once

#include <chrono>

class TetherController;

// How long a quit waits for the camera session to end: a download in
// progress is finished first (a large RAW over USB 2 takes a few seconds),
// then live view stops, the driver shuts down and the PTP session closes.
inline constexpr std::chrono::milliseconds kCameraEndBound{10000};

// Ends the camera session and waits, at most `bound`, until its thread has
// ended: it must not run on into the library's statics as the process
// exits. The events it sends meanwhile are handled, so a capture that
// finishes downloading is saved or held as any other; then what is held
// with saving locally off is kept unless the window's question let it go,
// and what is still held for an upload is kept
// (TetherController::keepNotUploaded). False when
// the session had not ended within the bound.
bool endRun(TetherController& tether, std::chrono::milliseconds bound = kCameraEndBound);
