#pragma once
// The replay summary's part for the transport layer: its per-APID counters, the files the
// session stand-in received with their sizes, and the temporary files left behind.
#include <string>

namespace halvarn {

class CCCSDSTransportLayer;
class CFileKeeperLayer;

// Read once both layers have stopped.
void PrintTransportFigures(CCCSDSTransportLayer& transport, const CFileKeeperLayer& files,
                           const std::string& workingFolder);

}  // namespace halvarn
