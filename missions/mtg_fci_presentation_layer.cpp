/*
 * Connects the FCI file types to their output ids and to an FCI data tree. The settings
 * constructor registers the type table, the layer constructor hands its settings type, status type
 * and a tree factory to SetupMission, and each processed job ends by dropping the held chunks.
 */
#include "missions/mtg_fci_presentation_layer.h"

#include <new>

#include "missions/mtg_fci_available_data.h"
#include "missions/mtg_fci_chunk.h"
#include "missions/mtg_fci_file.h"

namespace halvarn {

namespace {

std::string TypeName(int32_t type, bool withCode, bool) { return MTGFCIFileTypeName(type, withCode); }

}  // namespace

const MissionTable& MTGFCIFileTypes() {
    static const MissionTable table = {
        {0, {1130, 6210, 6220, 6230, 6240, 1230, 4030}},
        {1, {4030}},
        {2, {4030}},
        {3, {4030}},
        {4, {4030}},
        {5, {4030}},
    };
    return table;
}

const MissionTable& MTGFCIOverlayOutputs() {
    static const MissionTable table = {{0, {1130}}};
    return table;
}

CMTGFCIPresentationLayerSettings::CMTGFCIPresentationLayerSettings() { RegisterMission(MTGFCIFileTypes(), &TypeName); }

CSettings& CMTGFCIPresentationLayerSettings::CopyFrom(const CSettings& other) {
    CPresentationLayerSettings::CopyFrom(other);
    // Runs after the base copy so that it works on the outputs and folder the copy has left.
    HandOverOverlayFolder(outputs, MTGFCIOverlayOutputs(), previewOverlays.folder);
    return *this;
}

CMTGFCIPresentationLayerStatus::CMTGFCIPresentationLayerStatus() {
    // Running out of memory is absorbed here, and the status is then built without this tree copy.
    try {
        SetTreeCopy(std::make_unique<CMTGFCIAvailableData>(std::string()));
    } catch (const std::bad_alloc&) {
    }
}

CMTGFCIPresentationLayer::CMTGFCIPresentationLayer(const std::string& workingFolder)
    : CPresentationLayer(workingFolder) {
    m_bOverwriteArchivedPreviews = false;
    SetupMission<CMTGFCIPresentationLayerSettings, CMTGFCIPresentationLayerStatus>(
        [&] { return std::make_unique<CMTGFCIAvailableData>(workingFolder); });
}

// Stops the worker while this class's overrides can still be reached; after this body virtual
// calls go to the base.
CMTGFCIPresentationLayer::~CMTGFCIPresentationLayer() { StopWorker(); }

bool CMTGFCIPresentationLayer::ProcessJob(CLayerJob* job, bool result) {
    const bool done = CPresentationLayer::ProcessJob(job, result);
    ForgetMTGFCIChunks();  // a cycle's last chunk is not held for the ten minutes to the next
    return done;
}

std::unique_ptr<CLayerSettings> CMTGFCIPresentationLayer::NewSettings() const {
    return std::make_unique<CMTGFCIPresentationLayerSettings>();
}

}  // namespace halvarn
