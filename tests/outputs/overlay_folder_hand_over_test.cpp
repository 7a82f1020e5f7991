// The overlay folder of a mission's presentation settings reaches the real output kinds that
// draw map overlays: a settings copy (every exchange between the page, shared and working
// records) writes it into the Tolma image output's default overlays and the projected
// outputs' map overlays folder, and a stored record keeps the Tolma one.
#include <gtest/gtest.h>

#include <string>

#include "missions/msg_presentation_layer.h"
#include "outputs/binary_output.h"
#include "outputs/export/mission_projected_outputs.h"
#include "outputs/export/projected_output.h"
#include "outputs/tolma_image_output.h"
#include "outputs/xrit_tolma_image_output.h"
#include "platform/registry.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

TEST(OverlayFolderHandOver, SettingsCopyWritesTheRealImageAndProjectedKinds) {
    RegisterBinaryOutputs();
    RegisterXRITTolmaImageOutputs();
    RegisterProjectedOutputs();
    CMSGXRITPresentationLayerSettings page, shared;
    page.previewOverlays.folder = "/srv/overlays";
    shared = page;

    CDataOutputSettingsType* image = shared.outputs.FindType(0);
    ASSERT_TRUE(image);
    auto* tolma = dynamic_cast<CTolmaImageOutputSettings*>(image->FindOutput(1111));
    ASSERT_TRUE(tolma);
    EXPECT_EQ(tolma->defaultOverlays.folder, "/srv/overlays");
    int projected = 0;
    for (int32_t id : {6110, 6120, 6130, 6140}) {
        auto* output = dynamic_cast<CProjectedOutputSettings*>(image->FindOutput(id));
        if (!output) continue;  // a kind not built yet is not registered
        ++projected;
        EXPECT_EQ(output->mapOverlaysFolder, "/srv/overlays") << id;
    }
    EXPECT_GE(projected, 2);  // the ENVI and GeoTIFF exports

    // Stored and loaded again, the Tolma output keeps the folder it was handed.
    const std::string key = "Software\\Morvane\\Halvarn\\Test\\Output";
    ASSERT_TRUE(shared.Save(RegCurrentUser(), key, nullptr));
    CMSGXRITPresentationLayerSettings loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), key, true, nullptr));
    auto* loadedTolma = dynamic_cast<CTolmaImageOutputSettings*>(loaded.outputs.FindType(0)->FindOutput(1111));
    ASSERT_TRUE(loadedTolma);
    EXPECT_EQ(loadedTolma->defaultOverlays.folder, "/srv/overlays");
}

}  // namespace
}  // namespace halvarn
