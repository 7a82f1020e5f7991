/*
 * Supplies the shared MTG session layer with the FCI folder, type names and settings objects.
 */
#include "missions/mtg_fci_session_layer.h"

#include <memory>
#include <new>

#include "missions/mtg_fci_file.h"

namespace halvarn {

// Last type 5 makes seven archives, for codes -1 to 5.
CMTGFCISessionLayerSettings::CMTGFCISessionLayerSettings()
    : CMTGSessionLayerSettings("Data/FCI", &MTGFCIFileTypeName, 5) {}

CMTGFCISessionLayer::CMTGFCISessionLayer(const std::string& workingFolder) : CMTGSessionLayer(workingFolder) {
    try {
        m_pSharedSettings = std::make_unique<CMTGFCISessionLayerSettings>();
        m_pWorkingSettings = std::make_unique<CMTGFCISessionLayerSettings>();
    } catch (const std::bad_alloc&) {
        // If either allocation fails both pointers end up null, never just one.
        m_pSharedSettings.reset();
        m_pWorkingSettings.reset();
    }
}

CMTGFCISessionLayer::~CMTGFCISessionLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CMTGFCISessionLayer::NewSettings() const {
    return std::make_unique<CMTGFCISessionLayerSettings>();
}

}  // namespace halvarn
