/*
 * Builds one table of missions and the helpers that check what their settings register and which
 * outputs receive the overlay folder. RegisterStandIns registers a recording factory for each
 * output id that AllOutputIds gathers from the table, so it has to run before the outputs under
 * test are created. Once settings made by a mission's factory have handed a folder on, HandedTo
 * walks their file types and returns the pairs that recorded it, in the same set form as
 * overlayReceivers, so the two can be compared directly. The state shared between tests is the
 * table, which is constant, and the registrations.
 */
#pragma once
// The mission presentation layers as one table, shared by the engine and page tests: each
// mission's settings and layer, the file types (with their names) and output kinds its
// settings register in this order, and the outputs a copy of its settings hands the overlay
// folder to. The output kinds of later libraries are stand-ins that record the folder.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "missions/eumetcast_saf_presentation_layer.h"
#include "missions/mission_presentation_layers.h"
#include "missions/msg_presentation_layer.h"
#include "missions/mtg_fci_presentation_layer.h"
#include "missions/mtg_li_presentation_layer.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"

namespace halvarn::test {

// One row of a mission's table. A type number has meaning only within its mission: 2 is
// alpha-numeric text for MSG but BUFR data for EUMETCast Other.
struct FileType {
    int32_t type;
    const char* name;
    // Order counts here, unlike in Outputs, which is a set. Sorting these ids would lose the
    // expected order of registration.
    std::vector<int32_t> outputs;
};
using Outputs = std::set<std::pair<int32_t, int32_t>>;  // (file type, output-type id)

// The two functions are factories, so the table can be built without creating any settings or
// layer, and each call gives the test a fresh object of its own.
struct Mission {
    const char* name;
    std::function<std::unique_ptr<CPresentationLayerSettings>()> settings;
    std::function<std::unique_ptr<CPresentationLayer>(const std::string&)> layer;
    std::vector<FileType> table;
    Outputs overlayReceivers;
};

template <class T>
inline std::function<std::unique_ptr<CPresentationLayerSettings>()> Make() {
    // The unique_ptr to T converts to one of the base class on return, so T has to derive from
    // CPresentationLayerSettings.
    return [] { return std::make_unique<T>(); };
}
template <class T>
inline std::function<std::unique_ptr<CPresentationLayer>(const std::string&)> MakeLayer() {
    return [](const std::string& folder) { return std::make_unique<T>(folder); };
}

// Builds the receivers for missions where file type 0 has the four outputs 6110 to 6140 and one
// image output. ProjectedAnd(1111) gives five pairs, from (0, 6110) to (0, 6140) plus (0, 1111).
// MTG FCI lists its single receiver by hand, because its ids 6210 to 6240 are not expected to get
// the folder.
inline Outputs ProjectedAnd(int32_t image) { return {{0, 6110}, {0, 6120}, {0, 6130}, {0, 6140}, {0, image}}; }

inline const std::vector<Mission>& Missions() {
    // Built on the first call and kept until the program ends, so references to its rows stay
    // valid across tests.
    static const std::vector<Mission> missions = {
        {"MSG", Make<CMSGXRITPresentationLayerSettings>(), MakeLayer<CMSGXRITPresentationLayer>(),
         {{0, "Image data", {1111, 6110, 6120, 6130, 6140, 1211, 4011}},
          {1, "GTS message", {4011}},
          {2, "Alpha-numeric text", {3111, 5100, 5200, 4011}},
          {130, "DCP message", {4011}},
          {144, "Binary file", {4011}}},
         ProjectedAnd(1111)},
        {"EUMETCast Other", Make<CEUMETCastSAFPresentationLayerSettings>(),
         MakeLayer<CEUMETCastSAFPresentationLayer>(),
         {{0, "Text", {4020}},
          {5, "XML data", {4020}},
          {7, "Raster graphic", {7000, 4020}},
          {8, "Vector graphic", {4020}},
          {9, "Binary data", {4020}},
          {10, "Tar archive", {2111, 4020}},
          {11, "Zip archive", {4020}},
          {1, "GRIB data", {4020}},
          {2, "BUFR data", {4020}},
          {12, "CAP data", {4020}},
          {3, "HDF data", {4020}},
          {6, "NetCDF data", {1120, 4020}},
          {4, "HRIT data", {4020}}},
         {{6, 1120}}},
        {"GOES LRIT", Make<CGOESLRITPresentationLayerSettings>(), MakeLayer<CGOESLRITPresentationLayer>(),
         {{0, "Image data", {1112, 6110, 6120, 6130, 6140, 1212, 4012}},
          {2, "Alpha-numeric text", {3112, 5100, 5200, 4012}},
          {214, "EMWIN data", {5100, 5200}},
          {130, "DCS data", {4012}}},
         ProjectedAnd(1112)},
        {"GOES HRIT", Make<CGOESHRITPresentationLayerSettings>(), MakeLayer<CGOESHRITPresentationLayer>(),
         {{0, "Image data", {1112, 7000, 6110, 6120, 6130, 6140, 1212, 4012}},
          {2, "Alpha-numeric text", {3112, 5100, 5200, 4012}},
          {130, "DCS data", {4012}}},
         ProjectedAnd(1112)},
        {"Electro-L", Make<CElectroXRITPresentationLayerSettings>(), MakeLayer<CElectroXRITPresentationLayer>(),
         {{0, "Image data", {1115, 6110, 6120, 6130, 6140, 1215, 4015}}},
         ProjectedAnd(1115)},
        {"HimawariCast", Make<CHimawariCastXRITPresentationLayerSettings>(),
         MakeLayer<CHimawariCastXRITPresentationLayer>(),
         {{0, "Image data", {1113, 6110, 6120, 6130, 6140, 1213, 4010}}},
         ProjectedAnd(1113)},
        {"GK-2A LRIT and HRIT", Make<CGK2AXRITPresentationLayerSettings>(), MakeLayer<CGK2AXRITPresentationLayer>(),
         {{0, "Image data", {1114, 6110, 6120, 6130, 6140, 1214, 4014}},
          {2, "Alpha-numeric text", {3114, 5100, 5200, 4014}},
          {255, "Other", {7000, 4014}}},
         ProjectedAnd(1114)},
        {"GK-2A UHRIT", Make<CGK2AUHRITPresentationLayerSettings>(), MakeLayer<CGK2AUHRITPresentationLayer>(),
         {{0, "Image data", {1114, 6110, 6120, 6130, 6140, 1214, 4014}},
          {2, "Alpha-numeric text", {3114, 5100, 5200, 4014}},
          {255, "Other", {4014}}},
         ProjectedAnd(1114)},
        {"COMS", Make<CCOMSXRITPresentationLayerSettings>(), MakeLayer<CCOMSXRITPresentationLayer>(),
         {{0, "Image data", {1114, 6110, 6120, 6130, 6140, 1214, 4014}},
          {2, "Alpha-numeric text", {3114, 5100, 5200, 4014}},
          {128, "CMDPS analysis data", {7000, 4014}},
          {129, "NWP data", {4014}},
          {132, "GOCI image data", {7000, 4014}},
          {131, "Typhoon information", {4014}},
          {255, "Other", {7000, 4014}}},
         ProjectedAnd(1114)},
        {"MTG FCI", Make<CMTGFCIPresentationLayerSettings>(), MakeLayer<CMTGFCIPresentationLayer>(),
         {{0, "Image data", {1130, 6210, 6220, 6230, 6240, 1230, 4030}},
          {1, "Repeat cycle trailer", {4030}},
          {2, "NetCDF data", {4030}},
          {3, "BUFR data", {4030}},
          {4, "GRIB data", {4030}},
          {5, "CAP data", {4030}}},
         {{0, 1130}}},
        {"MTG LI", Make<CMTGLIPresentationLayerSettings>(), MakeLayer<CMTGLIPresentationLayer>(),
         {{0, "Lightning data", {2112, 4040}}, {1, "Repeat cycle trailer", {4040}}, {2, "NetCDF data", {4040}}},
         {}},
    };
    return missions;
}

// A stand-in for every output kind: it keeps the overlay folder it was handed.
struct RecordingSettings : CDataOutputSettings {
    // A second call replaces the first folder. An empty folder leaves the same state as no call at
    // all.
    void TakeMapOverlaysFolder(const std::string& folder) override { handed = folder; }
    std::string handed;
};

// The set folds ids that missions share, such as 6110 or 4014, so that RegisterStandIns registers
// each id once.
inline std::set<int32_t> AllOutputIds() {
    std::set<int32_t> ids;
    for (const Mission& mission : Missions())
        for (const FileType& type : mission.table) ids.insert(type.outputs.begin(), type.outputs.end());
    return ids;
}

// Every output kind of the table as a stand-in, settings and output.
inline void RegisterStandIns() {
    for (int32_t id : AllOutputIds()) {
        // The recording settings do not know their own id; HandedTo gets it back from the id it
        // looks them up by.
        RegisterDataOutputSettings({id}, [] { return new RecordingSettings; });
        RegisterDataOutput({id}, [](CLayer* layer) { return new CDataOutput(layer); });
    }
}

// The (file type, output) pairs of settings whose stand-ins were handed folder; the others
// must have been handed nothing.
inline Outputs HandedTo(const CDataOutputSettingsArray& outputs, const std::string& folder, std::string* wrong) {
    // Pairs enter this set in any order, since the comparison is between sets. A null wrong is
    // allowed and turns off the report of a differing folder.
    Outputs received;
    for (int32_t code : outputs.TypeCodes()) {
        const CDataOutputSettingsType* type = outputs.FindType(code);
        for (int32_t id : type->OutputIds()) {
            // The cast gives null both for an id without settings and for settings of another
            // class, and either is skipped.
            const auto* output = dynamic_cast<const RecordingSettings*>(type->FindOutput(id));
            // Empty means not handed, so the test has to use a non-empty folder or nothing will be
            // reported.
            if (!output || output->handed.empty()) continue;
            // The pair is still counted as a receiver when the folder differs. wrong is written
            // only on a mismatch and keeps the last one, so the caller should pass an empty string
            // and check that it stays empty.
            if (output->handed != folder && wrong) *wrong = output->handed;
            received.insert({code, id});
        }
    }
    return received;
}

}  // namespace halvarn::test
