// The mission presentation layers against their table (mission_presentation_tables.h): each
// mission's settings register exactly its file types and output kinds, in order; its layer
// makes the same outputs; a fresh store points every output at the "Images" data folder; and
// every copy of the settings hands the preview overlays folder to the mission's
// overlay-drawing outputs and to no other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mission_presentation_tables.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::FileType;
using test::Mission;
using test::Missions;
using test::Outputs;
using test::RecordingSettings;
using test::RegisterStandIns;

TEST(MissionPresentationLayers, EveryMissionRegistersItsTableTypeForTypeAndIdForId) {
    RegisterStandIns();
    test::TempDir dir;
    for (const Mission& mission : Missions()) {
        SCOPED_TRACE(mission.name);
        std::unique_ptr<CPresentationLayerSettings> settings = mission.settings();
        std::vector<int32_t> types;
        for (const FileType& type : mission.table) types.push_back(type.type);
        EXPECT_EQ(settings->outputs.TypeCodes(), types);
        for (const FileType& type : mission.table) {
            const CDataOutputSettingsType* registered = settings->outputs.FindType(type.type);
            ASSERT_TRUE(registered) << type.type;
            EXPECT_EQ(registered->GetName(), type.name);
            EXPECT_EQ(registered->OutputIds(), type.outputs) << type.name;
        }

        // The layer makes the outputs its settings register, and no others.
        std::unique_ptr<CPresentationLayer> layer = mission.layer((dir / mission.name).string());
        std::map<int32_t, std::set<int32_t>> made, expected;
        for (const auto& [code, type] : layer->GetOutputs().types)
            for (const auto& [id, output] : type->outputs) made[code].insert(id);
        for (const FileType& type : mission.table) expected[type.type].insert(type.outputs.begin(), type.outputs.end());
        EXPECT_EQ(made, expected);
        std::unique_ptr<CLayerSettings> fresh = layer->NewSettings();
        ASSERT_TRUE(fresh);
        EXPECT_EQ(typeid(*fresh), typeid(*settings));
    }
}

TEST(MissionPresentationLayers, OutputKindsNobodyRegisteredAreLeftOutOfSettingsAndLayer) {
    // Only the raw output of MSG image data exists: the other ids of the row are skipped, on
    // both sides, and a copy hands the folder over without them.
    RegisterDataOutputSettings({4011}, [] { return new RecordingSettings; });
    RegisterDataOutput({4011}, [](CLayer* layer) { return new CDataOutput(layer); });
    CMSGXRITPresentationLayerSettings settings, copy;
    EXPECT_EQ(settings.outputs.FindType(0)->OutputIds(), (std::vector<int32_t>{4011}));
    EXPECT_EQ(settings.outputs.FindType(2)->OutputIds(), (std::vector<int32_t>{4011}));
    settings.previewOverlays.folder = "/srv/overlays";
    copy = settings;
    EXPECT_EQ(copy.previewOverlays.folder, "/srv/overlays");
    test::TempDir dir;
    CMSGXRITPresentationLayer layer((dir / "work").string());
    EXPECT_EQ(layer.GetOutputs().types.at(0)->outputs.size(), 1u);
    EXPECT_TRUE(layer.GetOutputs().types.at(0)->outputs.count(4011));
}

TEST(MissionPresentationLayers, FreshStorePointsEveryOutputAtTheImagesFolder) {
    RegisterStandIns();
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data);
    const fs::path images = fs::path(data) / "Morvane" / "Pellmore" / "Images";
    for (const Mission& mission : Missions()) {
        SCOPED_TRACE(mission.name);
        std::unique_ptr<CPresentationLayerSettings> settings = mission.settings();
        EXPECT_EQ(fs::path(settings->GetDefaultFolder()), images);
        for (const FileType& type : mission.table)
            for (int32_t id : type.outputs) {
                const CDataOutputSettings* output = settings->outputs.FindType(type.type)->FindOutput(id);
                EXPECT_EQ(fs::path(output->defaultPath), images) << type.type << "/" << id;
                EXPECT_EQ(fs::path(output->defaultArchive.path), images / "Archive") << type.type << "/" << id;
            }
    }
}

TEST(MissionPresentationLayers, SettingsCopiesHandTheOverlayFolderToTheMissionsOutputsOnly) {
    RegisterStandIns();
    for (const Mission& mission : Missions()) {
        SCOPED_TRACE(mission.name);
        std::unique_ptr<CPresentationLayerSettings> source = mission.settings();
        std::unique_ptr<CPresentationLayerSettings> copy = mission.settings();
        source->previewOverlays.folder = "/srv/overlays";
        *copy = *source;  // through the virtual copy, as every exchange of the layer does
        EXPECT_EQ(copy->previewOverlays.folder, "/srv/overlays");
        std::string wrong;
        EXPECT_EQ(test::HandedTo(copy->outputs, "/srv/overlays", &wrong), mission.overlayReceivers);
        EXPECT_EQ(wrong, "");
        // The source itself is left as it was: the hand-over writes the copy only.
        EXPECT_TRUE(dynamic_cast<const RecordingSettings*>(source->outputs.FindType(mission.table[0].type)
                                                               ->FindOutput(mission.table[0].outputs[0]))
                        ->handed.empty());
    }
}

}  // namespace
}  // namespace halvarn
