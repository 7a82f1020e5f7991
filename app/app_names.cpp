/*
 * Both folders hang off the data root, which is asked for again on each call, so no path is
 * cached.
 */
#include "app/app_names.h"

#include "foundation/data_root.h"
#include "foundation/path_utils.h"
#include "platform/special_folders.h"

namespace halvarn {

std::string GetApplicationDataFolder() { return GetDataRootFolder(); }

std::string GetDefaultReceivedFolder() {
    std::string folder;
    ResolveFolder(GetApplicationDataFolder(), "Received", &folder, false);
    return folder;
}

}  // namespace halvarn
