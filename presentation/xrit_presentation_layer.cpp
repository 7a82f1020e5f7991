/*
 * Fills in what xRIT layers add to the generic settings, status and layer.
 */
#include "presentation/xrit_presentation_layer.h"

#include <new>

#include "presentation/xrit_available_data.h"

namespace halvarn {

CSettings& CXRITPresentationLayerSettings::CopyFrom(const CSettings& other) {
    CPresentationLayerSettings::CopyFrom(other);
    // Has to follow the base copy, so that the folder handed over is the copied one.
    HandOverOverlayFolder(outputs, XRITProjectedOverlayOutputs(), previewOverlays.folder);
    return *this;
}

const MissionTable& XRITProjectedOverlayOutputs() {
    static const MissionTable table = {{0, {6110, 6120, 6130, 6140}}};
    return table;
}

CXRITPresentationLayerStatus::CXRITPresentationLayerStatus() {
    // Running out of memory here is swallowed, so the status can still be constructed, only
    // without its tree copy.
    try {
        SetTreeCopy(std::make_unique<CXRITAvailableData>(std::string()));
    } catch (const std::bad_alloc&) {
    }
}

CXRITPresentationLayer::CXRITPresentationLayer(const std::string& workingFolder) : CPresentationLayer(workingFolder) {
    m_bOverwriteArchivedPreviews = true;
}

CXRITPresentationLayer::~CXRITPresentationLayer() = default;

}  // namespace halvarn
