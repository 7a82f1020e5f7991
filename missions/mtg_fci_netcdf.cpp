/*
 * Resolves netCDF group names to ids one level at a time, and a failed inquiry makes the whole
 * lookup false.
 */
#include "missions/mtg_fci_netcdf.h"

#include <netcdf.h>

#include <cctype>

namespace halvarn {

bool FindMTGFCIGroup(int ncid, const char* first, const char* second, int* group) {
    int outer = -1;
    return nc_inq_ncid(ncid, first, &outer) == NC_NOERR && nc_inq_ncid(outer, second, group) == NC_NOERR;
}

bool FindMTGFCIChannelGroups(int ncid, const std::string& channel, MTGFCIGroups* groups) {
    if (channel.empty() || !groups) return false;
    std::string lower = channel;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // On false, groups->channel may already be set while measured is not, so callers must go by
    // the result.
    return FindMTGFCIGroup(ncid, "data", lower.c_str(), &groups->channel) &&
           nc_inq_ncid(groups->channel, "measured", &groups->measured) == NC_NOERR;
}

}  // namespace halvarn
