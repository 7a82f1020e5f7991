// The Electro-L raw output names what the content does not by the mission's file types.
#include <gtest/gtest.h>

#include "outputs/binary_output.h"

namespace halvarn {
namespace {

class ExtensionProbe : public CElectroXRITBinaryOutput {
public:
    using CElectroXRITBinaryOutput::CElectroXRITBinaryOutput;
    using CElectroXRITBinaryOutput::ExtensionForType;
};

TEST(ElectroRawOutput, PrologueAndEpilogueHaveTheirExtensions) {
    ExtensionProbe output(nullptr);
    EXPECT_EQ(output.GetOutputTypeId(), 4015);
    const struct {
        int32_t type;
        const char* extension;
    } cases[] = {{128, "prologue"}, {129, "epilogue"}, {0, "image"}, {2, "txt"}, {7, ""}};
    for (const auto& c : cases) EXPECT_EQ(output.ExtensionForType(c.type), c.extension) << c.type;
}

}  // namespace
}  // namespace halvarn
