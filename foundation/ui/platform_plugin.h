#pragma once
// The program's windows remember and restore their placement, which needs the X11 platform
// plugin (Wayland does not let a program place its windows). Called before the QApplication is
// made: with an X display and no platform chosen by the user, Qt is asked for xcb first.
namespace halvarn {

// True when xcb was asked for.
bool PreferX11PlatformPlugin();

}  // namespace halvarn
