/*
 * Ties each mission of the xRIT family to its tables, settings and data tree. A table maps a file
 * type to the ids of the outputs offered for it. The settings constructors register such a table
 * together with the function that names the file types, and the layer constructors pass
 * SetupMission the settings class, the status class and a factory for the tree. NewSettings makes
 * a fresh object of the same settings class. CopyFrom lets the base class copy first and then
 * hands the overlay folder to the output named in the mission's overlay table, so an id changed in
 * one table has to be changed in the other.
 */
#include "missions/mission_presentation_layers.h"

#include <memory>

#include "missions/coms_xrit_available_data.h"
#include "missions/coms_xrit_file.h"
#include "missions/electro_xrit_classes.h"
#include "missions/electro_xrit_file.h"
#include "missions/goes_lrit_file.h"
#include "missions/goes_lrit_mission_data.h"
#include "missions/himawaricast_layers.h"

namespace halvarn {

// The table is built on the first call and the same object is returned from then on, so callers
// may keep the reference. The order of rows and ids is the order of the settings page, so sorting
// them would change the page.
const MissionTable& GK2AXRITFileTypes() {
    static const MissionTable table = {
        {0, {1114, 6110, 6120, 6130, 6140, 1214, 4014}},
        {2, {3114, 5100, 5200, 4014}},
        {255, {7000, 4014}},
    };
    return table;
}

// Differs from the GK-2A LRIT and HRIT table in the last row only: type 255 offers 4014 alone
// here, without 7000.
const MissionTable& GK2AUHRITFileTypes() {
    static const MissionTable table = {
        {0, {1114, 6110, 6120, 6130, 6140, 1214, 4014}},
        {2, {3114, 5100, 5200, 4014}},
        {255, {4014}},
    };
    return table;
}

// File type 214 is offered 5100 and 5200 like type 2, but not 4012, which the other three rows
// have.
const MissionTable& GOESLRITFileTypes() {
    static const MissionTable table = {
        {0, {1112, 6110, 6120, 6130, 6140, 1212, 4012}},
        {2, {3112, 5100, 5200, 4012}},
        {214, {5100, 5200}},
        {130, {4012}},
    };
    return table;
}

// Compared with GOES LRIT, image data gains 7000 in second place and the row for file type 214 is
// absent.
const MissionTable& GOESHRITFileTypes() {
    static const MissionTable table = {
        {0, {1112, 7000, 6110, 6120, 6130, 6140, 1212, 4012}},
        {2, {3112, 5100, 5200, 4012}},
        {130, {4012}},
    };
    return table;
}

// Types 128, 132 and 255 offer 7000 before 4014, while 129 and 131 offer 4014 alone. Row 132
// stands before 131, and that order is kept because the page follows it.
const MissionTable& COMSXRITFileTypes() {
    static const MissionTable table = {
        {0, {1114, 6110, 6120, 6130, 6140, 1214, 4014}},
        {2, {3114, 5100, 5200, 4014}},
        {128, {7000, 4014}},
        {129, {4014}},
        {132, {7000, 4014}},
        {131, {4014}},
        {255, {7000, 4014}},
    };
    return table;
}

// Outputs are registered for file type 0 only.
const MissionTable& HimawariCastXRITFileTypes() {
    static const MissionTable table = {
        {0, {1113, 6110, 6120, 6130, 6140, 1213, 4010}},
    };
    return table;
}

const MissionTable& ElectroXRITFileTypes() {
    static const MissionTable table = {
        {0, {1115, 6110, 6120, 6130, 6140, 1215, 4015}},
    };
    return table;
}

// The id has to be one that the file type table lists under the same type: 1112 is the first
// output of type 0 in both GOES tables, which is why one overlay table can serve LRIT and HRIT.
const MissionTable& GOESLRITOverlayOutputs() {
    static const MissionTable table = {{0, {1112}}};
    return table;
}

// 1114 heads type 0 in the COMS table and in both GK-2A tables, so their three settings classes
// share this table.
const MissionTable& COMSXRITOverlayOutputs() {
    static const MissionTable table = {{0, {1114}}};
    return table;
}

const MissionTable& HimawariCastXRITOverlayOutputs() {
    static const MissionTable table = {{0, {1113}}};
    return table;
}

const MissionTable& ElectroXRITOverlayOutputs() {
    static const MissionTable table = {{0, {1115}}};
    return table;
}

// Registration happens in the constructor, so the outputs exist before anything is copied into the
// settings.
CElectroXRITPresentationLayerSettings::CElectroXRITPresentationLayerSettings() {
    RegisterMission(ElectroXRITFileTypes(), &ElectroXRITFileTypeName);
}

CElectroXRITPresentationLayer::CElectroXRITPresentationLayer(const std::string& workingFolder)
    : CXRITPresentationLayer(workingFolder) {
    // The factory captures workingFolder by reference, so it must be called before this
    // constructor returns: the default argument is a temporary that does not outlive the call.
    SetupMission<CElectroXRITPresentationLayerSettings, CXRITPresentationLayerStatus>(
        [&] { return std::make_unique<CElectroXRITAvailableData>(workingFolder); });
}
CElectroXRITPresentationLayer::~CElectroXRITPresentationLayer() = default;
// Must name the same settings class as the SetupMission call above, or the layer would hand out
// settings with another mission's outputs.
std::unique_ptr<CLayerSettings> CElectroXRITPresentationLayer::NewSettings() const {
    return std::make_unique<CElectroXRITPresentationLayerSettings>();
}

CHimawariCastXRITPresentationLayerSettings::CHimawariCastXRITPresentationLayerSettings() {
    // HimawariCast has no naming function of its own and uses the general xRIT one.
    RegisterMission(HimawariCastXRITFileTypes(), &XRITFileTypeName);
}

CHimawariCastXRITPresentationLayer::CHimawariCastXRITPresentationLayer(const std::string& workingFolder)
    : CXRITPresentationLayer(workingFolder) {
    SetupMission<CHimawariCastXRITPresentationLayerSettings, CXRITPresentationLayerStatus>(
        [&] { return std::make_unique<CHimawariCastXRITAvailableData>(workingFolder); });
}
CHimawariCastXRITPresentationLayer::~CHimawariCastXRITPresentationLayer() = default;
std::unique_ptr<CLayerSettings> CHimawariCastXRITPresentationLayer::NewSettings() const {
    return std::make_unique<CHimawariCastXRITPresentationLayerSettings>();
}

CGK2AXRITPresentationLayerSettings::CGK2AXRITPresentationLayerSettings() {
    // GK-2A files are named by the COMS function, here and for UHRIT.
    RegisterMission(GK2AXRITFileTypes(), &COMSXRITFileTypeName);
}
CGK2AUHRITPresentationLayerSettings::CGK2AUHRITPresentationLayerSettings() {
    RegisterMission(GK2AUHRITFileTypes(), &COMSXRITFileTypeName);
}
CGOESLRITPresentationLayerSettings::CGOESLRITPresentationLayerSettings() {
    RegisterMission(GOESLRITFileTypes(), &GOESLRITFileTypeName);
}
CGOESHRITPresentationLayerSettings::CGOESHRITPresentationLayerSettings() {
    // GOES HRIT has its own outputs but shares the file type names of GOES LRIT.
    RegisterMission(GOESHRITFileTypes(), &GOESLRITFileTypeName);
}
CCOMSXRITPresentationLayerSettings::CCOMSXRITPresentationLayerSettings() {
    RegisterMission(COMSXRITFileTypes(), &COMSXRITFileTypeName);
}

// The base copy has to come first: the hand-over reads outputs and previewOverlays.folder of this
// object, not of the source, so the other order would pass on the folder held before the copy.
CSettings& CGK2AXRITPresentationLayerSettings::CopyFrom(const CSettings& other) {
    CXRITPresentationLayerSettings::CopyFrom(other);
    HandOverOverlayFolder(outputs, COMSXRITOverlayOutputs(), previewOverlays.folder);
    return *this;
}

CSettings& CGK2AUHRITPresentationLayerSettings::CopyFrom(const CSettings& other) {
    CXRITPresentationLayerSettings::CopyFrom(other);
    HandOverOverlayFolder(outputs, COMSXRITOverlayOutputs(), previewOverlays.folder);
    return *this;
}

CSettings& CGOESLRITPresentationLayerSettings::CopyFrom(const CSettings& other) {
    CXRITPresentationLayerSettings::CopyFrom(other);
    HandOverOverlayFolder(outputs, GOESLRITOverlayOutputs(), previewOverlays.folder);
    return *this;
}

CSettings& CGOESHRITPresentationLayerSettings::CopyFrom(const CSettings& other) {
    CXRITPresentationLayerSettings::CopyFrom(other);
    HandOverOverlayFolder(outputs, GOESLRITOverlayOutputs(), previewOverlays.folder);
    return *this;
}

CSettings& CCOMSXRITPresentationLayerSettings::CopyFrom(const CSettings& other) {
    CXRITPresentationLayerSettings::CopyFrom(other);
    HandOverOverlayFolder(outputs, COMSXRITOverlayOutputs(), previewOverlays.folder);
    return *this;
}

CSettings& CHimawariCastXRITPresentationLayerSettings::CopyFrom(const CSettings& other) {
    CXRITPresentationLayerSettings::CopyFrom(other);
    HandOverOverlayFolder(outputs, HimawariCastXRITOverlayOutputs(), previewOverlays.folder);
    return *this;
}

CSettings& CElectroXRITPresentationLayerSettings::CopyFrom(const CSettings& other) {
    CXRITPresentationLayerSettings::CopyFrom(other);
    HandOverOverlayFolder(outputs, ElectroXRITOverlayOutputs(), previewOverlays.folder);
    return *this;
}

CGK2AXRITPresentationLayer::CGK2AXRITPresentationLayer(const std::string& workingFolder)
    : CXRITPresentationLayer(workingFolder) {
    // GK-2A has no tree class of its own. Its files go into the COMS tree, so a change to that
    // tree reaches the GK-2A LRIT, HRIT and UHRIT layers too.
    SetupMission<CGK2AXRITPresentationLayerSettings, CXRITPresentationLayerStatus>(
        [&] { return std::make_unique<CCOMSXRITAvailableData>(workingFolder); });
}
CGK2AXRITPresentationLayer::~CGK2AXRITPresentationLayer() = default;
std::unique_ptr<CLayerSettings> CGK2AXRITPresentationLayer::NewSettings() const {
    return std::make_unique<CGK2AXRITPresentationLayerSettings>();
}

CGK2AUHRITPresentationLayer::CGK2AUHRITPresentationLayer(const std::string& workingFolder)
    : CXRITPresentationLayer(workingFolder) {
    SetupMission<CGK2AUHRITPresentationLayerSettings, CXRITPresentationLayerStatus>(
        [&] { return std::make_unique<CCOMSXRITAvailableData>(workingFolder); });
}
CGK2AUHRITPresentationLayer::~CGK2AUHRITPresentationLayer() = default;
std::unique_ptr<CLayerSettings> CGK2AUHRITPresentationLayer::NewSettings() const {
    return std::make_unique<CGK2AUHRITPresentationLayerSettings>();
}

CGOESLRITPresentationLayer::CGOESLRITPresentationLayer(const std::string& workingFolder)
    : CXRITPresentationLayer(workingFolder) {
    SetupMission<CGOESLRITPresentationLayerSettings, CXRITPresentationLayerStatus>(
        [&] { return std::make_unique<CGOESLRITMissionData>(workingFolder); });
}
CGOESLRITPresentationLayer::~CGOESLRITPresentationLayer() = default;
std::unique_ptr<CLayerSettings> CGOESLRITPresentationLayer::NewSettings() const {
    return std::make_unique<CGOESLRITPresentationLayerSettings>();
}

CGOESHRITPresentationLayer::CGOESHRITPresentationLayer(const std::string& workingFolder)
    : CXRITPresentationLayer(workingFolder) {
    // Uses the same tree class as the GOES LRIT layer; the two layers differ in their settings and
    // thus in their outputs.
    SetupMission<CGOESHRITPresentationLayerSettings, CXRITPresentationLayerStatus>(
        [&] { return std::make_unique<CGOESLRITMissionData>(workingFolder); });
}
CGOESHRITPresentationLayer::~CGOESHRITPresentationLayer() = default;
std::unique_ptr<CLayerSettings> CGOESHRITPresentationLayer::NewSettings() const {
    return std::make_unique<CGOESHRITPresentationLayerSettings>();
}

CCOMSXRITPresentationLayer::CCOMSXRITPresentationLayer(const std::string& workingFolder)
    : CXRITPresentationLayer(workingFolder) {
    SetupMission<CCOMSXRITPresentationLayerSettings, CXRITPresentationLayerStatus>(
        [&] { return std::make_unique<CCOMSXRITAvailableData>(workingFolder); });
}
CCOMSXRITPresentationLayer::~CCOMSXRITPresentationLayer() = default;
std::unique_ptr<CLayerSettings> CCOMSXRITPresentationLayer::NewSettings() const {
    return std::make_unique<CCOMSXRITPresentationLayerSettings>();
}

}  // namespace halvarn
