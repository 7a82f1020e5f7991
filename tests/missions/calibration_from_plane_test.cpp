// Every registered calibration type set up from a plane: a made product record and a made
// file that disagree on the plane kind, so the table shows which one each class takes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "calibration/calibration.h"
#include "missions/mission_classes.h"
#include "missions/msg_xrit_file.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {
namespace {

// A file whose own channel is visible, 10 significant bits, stored inverted.
class CMadePlaneFile : public CAcquiredFile {
public:
    int32_t GetChannelKind(const std::string&, bool) override { return CCalibration::kVisible; }
    int32_t GetSignificantBits(const std::string&, bool) override { return 10; }
    bool IsThermalChannel(const std::string&, bool) override { return true; }
};

TEST(CalibrationFromPlane, EveryRegisteredTypeFromAMadePlane) {
    RegisterMSGXRITFileClasses();
    RegisterCOMSXRITClasses();
    RegisterGOESLRITClasses();
    CMadePlaneFile file;
    CAvailableDataProduct product;
    product.m_strName = "IR_108";
    product.m_nChannelKind = CCalibration::kInfraRed;

    // What each class does with the plane: "plane" takes the kind from the product record,
    // "file" reads everything from its file (whose own kind is visible; the instrument classes
    // then find no coefficients in this file, but its format is known).
    enum Expect { kPlane, kFile };
    struct Row {
        int code;
        Expect expect;
    };
    const Row rows[] = {
        {0, kPlane},  {1, kPlane},  {2, kPlane},  {11, kPlane}, {12, kFile},  {14, kPlane}, {15, kFile},
        {16, kFile},  {17, kFile},  {18, kFile},  {19, kFile},  {20, kFile},  {21, kFile},  {22, kFile},
        {23, kFile},  {24, kFile},  {26, kFile},  {27, kFile},  {28, kPlane}, {29, kPlane}, {30, kPlane},
        {31, kPlane}, {32, kPlane}, {33, kPlane}, {34, kPlane}, {35, kPlane}, {36, kPlane}, {37, kPlane},
    };
    std::printf("code  type name                       initialised  kind  unit  bits  inverted\n");
    int made = 0;
    for (int code = -1; code <= CCalibration::kHighestTypeCode; ++code) {
        std::unique_ptr<CCalibration> calibration(CCalibration::CreateByType(code));
        if (!calibration) continue;
        ++made;
        const Row* row = nullptr;
        for (const Row& r : rows)
            if (r.code == code) row = &r;
        SCOPED_TRACE(CCalibration::GetTypeName(code) + " (" + std::to_string(code) + ")");
        const bool ok = calibration->InitialiseFromPlane(&product, &file, nullptr);
        std::printf("%4d  %-30s  %-11s  %4d  %4d  %4d  %d\n", code, CCalibration::GetTypeName(code).c_str(),
                    ok ? "yes" : "no", calibration->GetPlaneKind(), calibration->GetUnit(),
                    calibration->GetBitsPerPixel(), calibration->IsInverted() ? 1 : 0);
        EXPECT_TRUE(calibration->IsFormatKnown());
        if (!row) continue;  // a class entered since this table was written
        EXPECT_EQ(calibration->GetBitsPerPixel(), 10);
        if (row->expect == kPlane) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(calibration->GetPlaneKind(), CCalibration::kInfraRed);
            EXPECT_NE(calibration->GetUnit(), CCalibration::kUnitUnset);  // the class's unit of that kind
            EXPECT_TRUE(calibration->IsInverted());
            // Without a product or a file nothing is set up.
            EXPECT_FALSE(calibration->InitialiseFromPlane(nullptr, &file, nullptr));
            EXPECT_FALSE(calibration->InitialiseFromPlane(&product, nullptr, nullptr));
            EXPECT_FALSE(calibration->IsFormatKnown());
        } else {
            EXPECT_EQ(calibration->GetPlaneKind(), CCalibration::kVisible);
        }
    }
    EXPECT_GE(made, static_cast<int>(std::size(rows)));
}

}  // namespace
}  // namespace halvarn
