/*
 * Sets up the MSG layer: its output tables, the settings that register them and the tree that
 * files the segments.
 */
#include "missions/msg_presentation_layer.h"

#include "missions/msg_available_data.h"
#include "missions/msg_xrit_file.h"

namespace halvarn {

const MissionTable& MSGXRITFileTypes() {
    static const MissionTable table = {
        {0, {1111, 6110, 6120, 6130, 6140, 1211, 4011}},
        {1, {4011}},
        {2, {3111, 5100, 5200, 4011}},
        {CMSGXRITFile::kDCPMessage, {4011}},
        {CMSGXRITFile::kBinaryFile, {4011}},
    };
    return table;
}

const MissionTable& MSGXRITOverlayOutputs() {
    // 1111 must remain listed under type 0 in the table above, since the overlay folder goes to
    // that output.
    static const MissionTable table = {{0, {1111}}};
    return table;
}

CMSGXRITPresentationLayerSettings::CMSGXRITPresentationLayerSettings() {
    RegisterMission(MSGXRITFileTypes(), &MSGXRITFileTypeName);
}

CSettings& CMSGXRITPresentationLayerSettings::CopyFrom(const CSettings& other) {
    CXRITPresentationLayerSettings::CopyFrom(other);
    // Runs after the base copy so that the folder handed over is the copied one.
    HandOverOverlayFolder(outputs, MSGXRITOverlayOutputs(), previewOverlays.folder);
    return *this;
}

CMSGXRITPresentationLayer::CMSGXRITPresentationLayer(const std::string& workingFolder)
    : CXRITPresentationLayer(workingFolder) {
    SetupMission<CMSGXRITPresentationLayerSettings, CXRITPresentationLayerStatus>(
        [&] { return std::make_unique<CMSGXRITAvailableData>(workingFolder); });
}

// The worker is stopped here, while the object is still a complete MSG layer; after this body
// virtual calls such as NewSettings would no longer reach this class.
CMSGXRITPresentationLayer::~CMSGXRITPresentationLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CMSGXRITPresentationLayer::NewSettings() const {
    return std::make_unique<CMSGXRITPresentationLayerSettings>();
}

}  // namespace halvarn
