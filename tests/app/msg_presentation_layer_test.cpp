// The MSG presentation layer: its tree, its status copies, and the outputs of the MSG file
// types registered in its settings in the order the settings page lists them.
#include <gtest/gtest.h>

#include "missions/msg_available_data.h"
#include "missions/msg_presentation_layer.h"
#include "outputs/binary_output.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

TEST(MSGXRITPresentationLayer, RegistersTheMSGFileTypesAndTheirOutputs) {
    RegisterBinaryOutputs();
    CMSGXRITPresentationLayerSettings settings;
    EXPECT_EQ(settings.outputs.TypeCodes(), (std::vector<int32_t>{0, 1, 2, 130, 144}));
    const std::pair<int32_t, const char*> names[] = {
        {0, "Image data"}, {1, "GTS message"}, {2, "Alpha-numeric text"}, {130, "DCP message"}, {144, "Binary file"}};
    for (const auto& [type, name] : names) {
        SCOPED_TRACE(type);
        CDataOutputSettingsType* kind = settings.outputs.FindType(type);
        ASSERT_TRUE(kind);
        EXPECT_EQ(kind->GetName(), name);
        CDataOutputSettings* raw = kind->FindOutput(4011);
        ASSERT_TRUE(raw) << "the raw file output of every MSG type";
        EXPECT_EQ(raw->defaultPath, settings.GetDefaultFolder());
    }
    EXPECT_NE(settings.GetDefaultFolder().find("/Images"), std::string::npos);

    test::TempDir dir;
    CMSGXRITPresentationLayer layer((dir / "work").string());
    EXPECT_TRUE(dynamic_cast<CMSGXRITAvailableData*>(layer.GetAvailableData()));
    EXPECT_TRUE(layer.GetOverwriteArchivedPreviews());
    for (int32_t type : {0, 1, 2, 130, 144}) EXPECT_EQ(layer.GetOutputs().GetOrAddType(type)->outputs.count(4011), 1u);
    EXPECT_TRUE(dynamic_cast<CMSGXRITPresentationLayerSettings*>(layer.NewSettings().get()));
}

}  // namespace
}  // namespace halvarn
