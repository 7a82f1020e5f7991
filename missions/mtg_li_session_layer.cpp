/*
 * Supplies the shared MTG session layer with the lightning folder, type names and settings
 * objects.
 */
#include "missions/mtg_li_session_layer.h"

#include <memory>
#include <new>

#include "missions/mtg_names.h"

namespace halvarn {

// Last type 2 makes four archives, for codes -1, 0, 1 and 2.
CMTGLISessionLayerSettings::CMTGLISessionLayerSettings()
    : CMTGSessionLayerSettings("Data/LI", &MTGLIFileTypeName, 2) {}

CMTGLISessionLayer::CMTGLISessionLayer(const std::string& workingFolder) : CMTGSessionLayer(workingFolder) {
    try {
        m_pSharedSettings = std::make_unique<CMTGLISessionLayerSettings>();
        m_pWorkingSettings = std::make_unique<CMTGLISessionLayerSettings>();
    } catch (const std::bad_alloc&) {
        // Drops both, so that a failure halfway does not leave one set alone.
        m_pSharedSettings.reset();
        m_pWorkingSettings.reset();
    }
}

CMTGLISessionLayer::~CMTGLISessionLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CMTGLISessionLayer::NewSettings() const {
    return std::make_unique<CMTGLISessionLayerSettings>();
}

}  // namespace halvarn
