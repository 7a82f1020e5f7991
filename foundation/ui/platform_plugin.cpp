#include "foundation/ui/platform_plugin.h"

#include <cstdlib>

namespace halvarn {

bool PreferX11PlatformPlugin() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen && *chosen) return false;  // the user's choice stands
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    // Wayland stays as the fallback when the X11 plugin cannot start.
    return setenv("QT_QPA_PLATFORM", "xcb;wayland", 1) == 0;
}

}  // namespace halvarn
