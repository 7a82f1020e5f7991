/*
 * Ties the layer to its mission tables: a static table maps file types to output ids, and the
 * constructors register it with the settings, give the status its tree and let SetupMission set up
 * both around a tree made with the working folder. Copying settings also passes the overlay folder
 * on to the outputs.
 */
#include "missions/eumetcast_saf_presentation_layer.h"

#include <new>

#include "missions/eumetcast_saf_available_data.h"
#include "missions/eumetcast_saf_file.h"

namespace halvarn {

namespace {

std::string TypeName(int32_t type, bool withCode, bool) { return EUMETCastSAFFileTypeName(type, withCode); }

}  // namespace

const MissionTable& EUMETCastSAFFileTypes() {
    static const MissionTable table = {
        {0, {4020}},        {5, {4020}},  {7, {7000, 4020}}, {8, {4020}},        {9, {4020}},
        {10, {2111, 4020}}, {11, {4020}}, {1, {4020}},       {2, {4020}},        {12, {4020}},
        {3, {4020}},        {6, {1120, 4020}},               {4, {4020}},
    };
    return table;
}

const MissionTable& EUMETCastSAFOverlayOutputs() {
    static const MissionTable table = {{6, {1120}}};
    return table;
}

CEUMETCastSAFPresentationLayerSettings::CEUMETCastSAFPresentationLayerSettings() {
    RegisterMission(EUMETCastSAFFileTypes(), &TypeName);
}

// The base copy runs first, so the folder handed over is the one just copied, not the one held
// before.
CSettings& CEUMETCastSAFPresentationLayerSettings::CopyFrom(const CSettings& other) {
    CPresentationLayerSettings::CopyFrom(other);
    HandOverOverlayFolder(outputs, EUMETCastSAFOverlayOutputs(), previewOverlays.folder);
    return *this;
}

CEUMETCastSAFPresentationLayerStatus::CEUMETCastSAFPresentationLayerStatus() {
    // Running out of memory here is swallowed: the status then exists without a tree copy.
    try {
        SetTreeCopy(std::make_unique<CEUMETCastSAFAvailableData>());
    } catch (const std::bad_alloc&) {
    }
}

CEUMETCastSAFPresentationLayer::CEUMETCastSAFPresentationLayer(const std::string& workingFolder)
    : CPresentationLayer(workingFolder) {
    m_bOverwriteArchivedPreviews = false;
    SetupMission<CEUMETCastSAFPresentationLayerSettings, CEUMETCastSAFPresentationLayerStatus>(
        [&] { return std::make_unique<CEUMETCastSAFAvailableData>(workingFolder); });
}

// Stopped here, while this class's overrides are still in place; from the base destructor on,
// virtual calls would no longer reach them.
CEUMETCastSAFPresentationLayer::~CEUMETCastSAFPresentationLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CEUMETCastSAFPresentationLayer::NewSettings() const {
    return std::make_unique<CEUMETCastSAFPresentationLayerSettings>();
}

}  // namespace halvarn
