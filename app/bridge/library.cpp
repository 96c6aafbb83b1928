// Entry points of libkiravo_bridge. The calls themselves arrive with the
// bridge's dispatch; until then the library only carries the camera core.
#include "kiravo_bridge.h"
