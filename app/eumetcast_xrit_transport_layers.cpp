/*
 * Adds each service's file name masks to the base layer's list on construction and stops the
 * worker on destruction. The LRIT and HRIT layers differ only in their masks.
 */
#include "app/eumetcast_xrit_transport_layers.h"

#include <new>

namespace halvarn {

namespace {

// A mask that cannot be added is left out; those added before it stay.
void AddMasks(std::vector<std::string>& masks, std::initializer_list<const char*> add) {
    try {
        for (const char* mask : add) masks.emplace_back(mask);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

CEUMETCastLRITTransportLayer::CEUMETCastLRITTransportLayer(const std::string& workingFolder)
    : CEUMETCastXRITTransportLayer(workingFolder) {
    AddMasks(m_sourcePatterns, {"L-?\?\?-MSG*.", "E-UNS_-*-L_*."});
}

CEUMETCastLRITTransportLayer::~CEUMETCastLRITTransportLayer() { StopWorker(); }

CEUMETCastHRITTransportLayer::CEUMETCastHRITTransportLayer(const std::string& workingFolder)
    : CEUMETCastXRITTransportLayer(workingFolder) {
    AddMasks(m_sourcePatterns, {"H-?\?\?-MSG*.", "E-UNS_-*-H_*."});
}

CEUMETCastHRITTransportLayer::~CEUMETCastHRITTransportLayer() { StopWorker(); }

}  // namespace halvarn
