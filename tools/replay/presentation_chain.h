#pragma once
// The presentation layer of halvarn-replay (--presentation): the link's mission presentation
// layer on top of the session layer, and raw file jobs (--raw-job TYPE:SOURCE:SUBTYPE:PRODUCT)
// that write the products they name to folder/raw. After the run the tree is listed: every
// product with its segments and its preview, copied into the folder before the tree (which
// owns it) goes.
#include <memory>
#include <string>
#include <vector>

namespace halvarn {

class CPresentationLayer;

struct ReplayPresentationOptions {
    std::string folder;                // previews kept here; raw output in folder/raw
    std::vector<std::string> rawJobs;  // "TYPE:SOURCE:SUBTYPE:PRODUCT"
};

// Enters the mission file classes and the raw file outputs in their factories (once).
void RegisterReplayClasses();
// The link's presentation layer in the chain's working folder; null for a link without one.
std::unique_ptr<CPresentationLayer> CreateReplayPresentationLayer(const std::string& linkKey,
                                                                  const std::string& workingFolder);
// Sets the layer's settings and its raw file jobs; false with why when a job is malformed
// or names a file type without a raw file output.
bool ConfigureReplayPresentation(CPresentationLayer& layer, const ReplayPresentationOptions& options, std::string* why);
// Read once the layer has stopped: the filed products (their previews kept) and the raw
// files written.
void PrintPresentationFigures(CPresentationLayer& layer, const ReplayPresentationOptions& options);

}  // namespace halvarn
