// The EUMETCast Other presentation layer: the "Other" tree, its status copies, and the outputs
// of its thirteen file types registered in the order the settings page lists them.
#include <gtest/gtest.h>

#include "missions/eumetcast_saf_available_data.h"
#include "missions/eumetcast_saf_presentation_layer.h"
#include "outputs/binary_output.h"
#include "outputs/database_output.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Checks that settings, layer and status agree on one set of output types. Both output families
// are registered before the settings object is built, and its type codes then drive the checks on
// the layer's own outputs. The casts confirm that the layer and the status hand out the derived
// classes.
TEST(EUMETCastSAFPresentationLayer, RegistersTheThirteenFileTypesInPageOrder) {
    RegisterBinaryOutputs();
    RegisterDatabaseOutputs();
    CEUMETCastSAFPresentationLayerSettings settings;
    // Vector equality compares position by position, so codes 0 to 12 must each appear once and in
    // this order; swapping two fails.
    EXPECT_EQ(settings.outputs.TypeCodes(), (std::vector<int32_t>{0, 5, 7, 8, 9, 10, 11, 1, 2, 12, 3, 6, 4}));
    EXPECT_EQ(settings.outputs.FindType(12)->GetName(), "CAP data");
    EXPECT_EQ(settings.outputs.FindType(6)->GetName(), "NetCDF data");
    for (int32_t type : settings.outputs.TypeCodes()) {
        SCOPED_TRACE(type);
        // The pointer is dereferenced below, so a type without output 4020 ends the test here,
        // with its code in the trace.
        CDataOutputSettings* raw = settings.outputs.FindType(type)->FindOutput(4020);
        ASSERT_TRUE(raw) << "the raw file output of every type";
        EXPECT_EQ(raw->defaultPath, settings.GetDefaultFolder());
    }
    EXPECT_TRUE(settings.outputs.FindType(10)->FindOutput(2111)) << "GLM archives to the lightning database";
    EXPECT_NE(settings.GetDefaultFolder().find("/Images"), std::string::npos);

    // Declared before the layer, the folder is destroyed after it.
    test::TempDir dir;
    CEUMETCastSAFPresentationLayer layer((dir / "work").string());
    auto* tree = dynamic_cast<CEUMETCastSAFAvailableData*>(layer.GetAvailableData());
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->GetName(), "Other");
    EXPECT_TRUE(tree->KeepsPreviousTimes());
    EXPECT_FALSE(layer.GetOverwriteArchivedPreviews());
    // A count of 0 exposes a type that the layer holds without its raw file output.
    for (int32_t type : settings.outputs.TypeCodes())
        EXPECT_EQ(layer.GetOutputs().GetOrAddType(type)->outputs.count(4020), 1u) << type;
    EXPECT_EQ(layer.GetOutputs().GetOrAddType(10)->outputs.count(2111), 1u);
    // The temporary owner lives until the full expression ends, so the raw pointer stays valid
    // during the cast.
    EXPECT_TRUE(dynamic_cast<CEUMETCastSAFPresentationLayerSettings*>(layer.NewSettings().get()));
    CEUMETCastSAFPresentationLayerStatus status;
    EXPECT_TRUE(dynamic_cast<CEUMETCastSAFAvailableData*>(status.GetTreeCopy()));
}

}  // namespace
}  // namespace halvarn
