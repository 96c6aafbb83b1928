// Between an import read on a worker thread and the screen that started it:
// the screen cancels, the import tells how far it got (the share of the
// picked files read).
#pragma once

#include "base/work_control.h"

using ImportControl = WorkControl;
