// The Canon EOS driver: remote and event mode, the EOS event record stream as
// the one source of camera state, remote release and viewfinder live view.
#pragma once

#include "clock.h"
#include "drivers/driver.h"

namespace kiravo::drivers {

// A fresh driver for one connection; waits go through `clock`.
DriverPtr make_canon_driver(Clock& clock);

}  // namespace kiravo::drivers
