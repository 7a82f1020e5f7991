#pragma once
// The program's icon (main window, notification area, opening, closing and about windows),
// drawn rather than loaded, so that it needs no file beside the program.
class QIcon;

namespace halvarn {

QIcon GetApplicationIcon();

}  // namespace halvarn
