// Weak stand-ins for the driver base's out-of-line members, so that test
// drivers link in a build whose driver base is not defined yet. The driver
// base's own definitions are strong and replace these wherever they exist;
// this file can go once they are always there.
#include "drivers/driver.h"

namespace kiravo::drivers {

__attribute__((weak)) Result<Downloaded> Driver::download(ptp::Ptp&, const NewObject&) {
    return Error::unsupported("standard download");
}

}  // namespace kiravo::drivers
