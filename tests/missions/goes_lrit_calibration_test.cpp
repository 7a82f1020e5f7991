// The GOES LRIT and HRIT calibrations made by the GOES file class read their table from the
// file's image data function record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "missions/goes_lrit_file.h"
#include "missions/mission_classes.h"
#include "support/test_env.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

// Writes a small image file for each case and lets the file object choose the calibration, which
// then initialises itself from that same file. The product id decides the calibration type, and
// the text of record 3 decides whether there is a usable table.
std::unique_ptr<CGOESLRITFile> Image(const test::TempDir& dir, uint16_t productId, const std::string& function) {
    test::XritWriter writer(0);
    writer.ImageStructure(8, 100, 10, 0);
    // An empty text leaves record 3 out altogether instead of writing it with no content.
    if (!function.empty()) writer.Text(3, function);
    // After the four letters come three big-endian 16-bit values and the compression byte. The
    // id's high byte is fixed at 0, so only ids up to 255 fit.
    std::vector<uint8_t> product = {'N', 'O', 'A', 'A', 0, uint8_t(productId), 0, 1, 0, 0, 0};
    writer.Record(129, product);
    const std::string path = (dir / "image.lrit").string();
    writer.Data(std::vector<uint8_t>(1000, 0)).WriteTo(path);
    auto file = std::make_unique<CGOESLRITFile>();
    EXPECT_TRUE(file->Open(path, false));
    return file;
}

TEST(GOESLRITCalibration, TablesComeFromTheImageDataFunctionRecord) {
    RegisterGOESLRITClasses();
    test::TempDir dir("goes");
    struct Case {
        uint16_t productId;  // 7: LRIT imager (type 12); 16: GOES-R on HRIT (type 26)
        std::string function;
        int type;
        bool calibrated;
        double count255;  // in the plane's unit (Celsius for temperatures)
    } cases[] = {
        {7, "$HALFTONE:=8\r\n_NAME:=IR calibrated\r\n_UNIT:=KELVIN\r\n0:=330.0\r\n255:=170.0\r\n", 12, true, -103.15},
        {7, "$HALFTONE:=8\r\n_NAME:=raw\r\n_UNIT:=KELVIN\r\n0:=330.0\r\n", 12, false, 0},
        {7, "", 12, false, 0},
        {16, "$HALFTONE:=8\r\n_NAME:=reflectance\r\n_UNIT:=1\r\n0:=0.0\r\n255:=1.0\r\n", 26, true, 100.0},
        {16, "$HALFTONE:=20\r\n_NAME:=reflectance\r\n_UNIT:=1\r\n0:=0.0\r\n", 26, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        auto file = Image(dir, c.productId, c.function);
        std::unique_ptr<CCalibration> cal(file->CreateCalibration(true));
        ASSERT_TRUE(cal);
        EXPECT_EQ(cal->GetType(), c.type);
        // Initialising succeeds for the uncalibrated rows too; only IsCalibrated tells them apart.
        ASSERT_TRUE(cal->InitialiseFromFile(file.get()));
        EXPECT_EQ(cal->IsCalibrated(), c.calibrated);
        double value = 0;
        if (c.calibrated) {
            // Count 255 of the first row reads 170 K, and 170 - 273.15 = -103.15 Celsius. The
            // reflectance of 1.0 comes out as 100 percent.
            ASSERT_TRUE(cal->ToPhysical(255, &value, 0));
            EXPECT_NEAR(value, c.count255, 1e-9);
        }
    }
}

}  // namespace
}  // namespace halvarn
