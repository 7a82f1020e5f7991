#include "app/app_names.h"

#include "foundation/path_utils.h"
#include "platform/special_folders.h"

namespace halvarn {

std::string GetApplicationDataFolder() {
    std::string folder;
    ResolveFolder(GetAppDataFolder(), "Morvane/Pellmore", &folder, false);
    return folder;
}

std::string GetDefaultReceivedFolder() {
    std::string folder;
    ResolveFolder(GetApplicationDataFolder(), "Received", &folder, false);
    return folder;
}

}  // namespace halvarn
