// The camera widgets of the home page and the control panel: the connection
// controls and the exposure and shutter controls.
#pragma once

#include "ui/tether/camera_connection.h"
#include "ui/tether/camera_controls.h"
