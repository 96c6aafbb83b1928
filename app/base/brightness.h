// Whether the app is shown light or dark: what the appearance controller
// decides and the theme is built for.
#pragma once

enum class Brightness { light, dark };
