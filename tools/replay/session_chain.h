#pragma once
// The session layer of halvarn-replay (--session): the link's mission session layer between
// the transport layer and the file keeper, with every output archive, the extracted-data
// archive and the keeper's copies under one folder, and for GK-2A links a key table imported
// from a key message. The MAC address is read from a file, so that it never shows in the
// process list.
#include <memory>
#include <string>

namespace halvarn {

class CSessionLayer;

struct ReplaySessionOptions {
    std::string folder;      // archives: folder/archive/..., folder/extracted
    std::string keyMessage;  // GK-2A: key message file to import (optional)
    std::string macFile;     // GK-2A: file holding the MAC address (12 hexadecimal digits)
};

// The link's session layer; null for a link without one.
std::unique_ptr<CSessionLayer> CreateReplaySessionLayer(const std::string& linkKey, const std::string& workingFolder);
// Sets the layer's settings; false with why when the keys cannot be imported.
bool ConfigureReplaySession(CSessionLayer& layer, const ReplaySessionOptions& options, std::string* why);
// Read once the layer has stopped: the count of every result code and the archived files.
void PrintSessionFigures(CSessionLayer& layer, const ReplaySessionOptions& options);

}  // namespace halvarn
