#pragma once
// Stands in for the session layer in halvarn-replay (or for the presentation layer, with
// --session): takes each finished file the layer below hands up, keeps it in a folder (or deletes it when there is none) and remembers its
// name and size for the listing.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "layers/layer.h"

namespace halvarn {

class CFileKeeperLayer : public CLayer {
public:
    // An empty folder: files are listed, then deleted.
    explicit CFileKeeperLayer(std::string folder);
    ~CFileKeeperLayer() override;
    bool ProcessJob(CLayerJob* job, bool result) override;

    // Name and size of every file received, in order.
    std::vector<std::pair<std::string, uint64_t>> Files() const;
    // Prints "Files: N, B bytes" and one line per file.
    void PrintListing() const;

private:
    std::string folder_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, uint64_t>> files_;
};

}  // namespace halvarn
