#pragma once
// The one folder below which the program keeps the data it receives, archives and makes:
// "Morvane/Pellmore" in the user's application data ($XDG_DATA_HOME, else ~/.local/share);
// not created. Empty when there is no such folder. The layers' default folders start here.
#include <string>

namespace halvarn {

std::string GetDataRootFolder();

}  // namespace halvarn
