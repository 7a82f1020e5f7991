/*
 * Connects the lightning file types to their outputs: the settings register the type table, and
 * the layer passes its settings and status types with a plain tree to SetupMission.
 */
#include "missions/mtg_li_presentation_layer.h"

#include <new>

#include "missions/mtg_names.h"
#include "presentation/available_data.h"

namespace halvarn {

namespace {

std::string TypeName(int32_t type, bool withCode, bool) { return MTGLIFileTypeName(type, withCode); }

}  // namespace

// The codes are those of MTGLITypeCode; its -1 has no row, and 4040 is an output of every type
// listed.
const MissionTable& MTGLIFileTypes() {
    static const MissionTable table = {
        {0, {2112, 4040}},
        {1, {4040}},
        {2, {4040}},
    };
    return table;
}

CMTGLIPresentationLayerSettings::CMTGLIPresentationLayerSettings() { RegisterMission(MTGLIFileTypes(), &TypeName); }

CMTGLIPresentationLayerStatus::CMTGLIPresentationLayerStatus() {
    // A failed allocation is absorbed, leaving the status without this tree copy.
    try {
        SetTreeCopy(std::make_unique<CAvailableData>(std::string(), true));
    } catch (const std::bad_alloc&) {
    }
}

CMTGLIPresentationLayer::CMTGLIPresentationLayer(const std::string& workingFolder)
    : CPresentationLayer(workingFolder) {
    m_bOverwriteArchivedPreviews = false;
    // A plain tree named by the working folder, keeping previous times.
    SetupMission<CMTGLIPresentationLayerSettings, CMTGLIPresentationLayerStatus>(
        [&] { return std::make_unique<CAvailableData>(workingFolder, workingFolder, true); });
}

// The worker stops before the derived part is gone.
CMTGLIPresentationLayer::~CMTGLIPresentationLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CMTGLIPresentationLayer::NewSettings() const {
    return std::make_unique<CMTGLIPresentationLayerSettings>();
}

}  // namespace halvarn
