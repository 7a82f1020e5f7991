#pragma once
// The groups of an MTG FCI level-1c chunk that the calibration, navigation and preview read:
// "data/<channel in lower case>/measured" holds the counts ("effective_radiance") and the
// chunk's position, "data/<channel>" the channel's constants, "state/processor" and
// "state/celestial" the geometry. Callers hold the netCDF guard.
#include <string>

namespace halvarn {

struct MTGFCIGroups {
    int channel = -1;   // data/<channel>
    int measured = -1;  // data/<channel>/measured
};

// The channel's groups of an open file; false when one is missing or the name is empty.
bool FindMTGFCIChannelGroups(int ncid, const std::string& channel, MTGFCIGroups* groups);
// A group by its path of names below the root ("state/processor").
bool FindMTGFCIGroup(int ncid, const char* first, const char* second, int* group);

}  // namespace halvarn
