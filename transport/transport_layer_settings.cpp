/*
 * Gives the transport settings their names and defaults, deriving the folder defaults from the
 * default folder.
 */
#include "transport/transport_layer_settings.h"

namespace halvarn {

std::string CTransportLayerSettings::DefaultSubFolder(const char* name) const {
    const std::string folder = GetDefaultFolder();
    // Without a default folder the path stays empty, rather than becoming "/Raw" at the root.
    if (folder.empty()) return {};
    // Both "/data" and "/data/" give "/data/Raw".
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

void CTransportLayerSettings::DescribeValues(CSettingsValues& values) {
    CLayerSettings::DescribeValues(values);
    values.Flag("Output files", outputFiles, true);
    values.Flag("Look for files", lookForFiles, false);
    values.Text("Source path", sourcePath, DefaultSubFolder("Acquired"));
    values.Record("Filter", filter);
    values.Record("Archive", archive);
    values.Flag("No data alarms", noDataAlarms, true);
}

void CTransportLayerSettings::SetDefaults() {
    // Runs first, so that the archive values below stand whatever the base sets.
    CLayerSettings::SetDefaults();
    // The archive of raw copies: off, one hour, under the default folder.
    archive.enabled = false;
    archive.limit = 1;
    archive.path = DefaultSubFolder("Raw");
}

}  // namespace halvarn
