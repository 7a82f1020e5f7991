// The calibrations of the images relayed on the MSG service: GOES tables from the image data
// function, Meteosat first-generation tables from the relayed prologue's coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/registry_helpers.h"
#include "missions/mission_classes.h"
#include "missions/msg_available_data.h"
#include "missions/msg_relay_calibrations.h"
#include "missions/msg_test_files.h"
#include "missions/msg_xrit_file.h"
#include "platform/archive_stream.h"
#include "platform/format.h"
#include "support/archive_bytes.h"
#include "support/test_env.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
// Kelvin at 0 degrees Celsius. The expected values are in Celsius, so 300 K is written as 300 -
// 273.15 = 26.85.
constexpr double kZero = 273.15;

// Writes the text of an image data function: the bit depth, a name, the unit and one line for each
// count with a value. bits is a string so that a case can pass something like "-1". Values keep
// four decimals, enough for 273.15 to come through unchanged.
std::string Halftone(const std::string& bits, const std::string& unit, const std::vector<std::pair<int, double>>& values) {
    std::string text = "$HALFTONE:=" + bits + "\r\n_NAME:=IR\r\n_UNIT:=" + unit + "\r\n";
    for (auto [key, value] : values) text += StrFormat("%d:=%.4f\r\n", key, value);
    return text;
}

TEST(MSGXRITGOESCalibration, TablesOfTheImageDataFunction) {
    struct Case {
        const char* what;
        std::string text;
        size_t entries;
        std::vector<std::pair<int, double>> expected;  // (count, value) samples
    };
    // Below the first given count the table climbs in equal steps that start one step above zero.
    // With 50 at count 100 there are 101 steps, so entry n is (n + 1) * 50 / 101: about 0.495 at
    // count 0 and 49.505 at count 99.
    const double lowStep = 50.0 / 101;
    // A depth of n bits gives 2^n entries, and depths of 0, 17, 32 and -1 give an empty table.
    // Gaps between two given counts are filled linearly, and counts above the last one repeat its
    // value. Kelvin is turned into Celsius before the gaps are filled: in the 16-bit case 273.15
    // becomes 0 first, so the climb from 0 to 0 leaves count 0 at 0, where filling first would
    // give about -273.146. The albedo values are not shifted.
    const Case cases[] = {
        {"10 bits in kelvin, values at both ends", Halftone("10", "KELVIN", {{0, 300.0}, {1023, 200.0}}), 1024,
         {{0, 300 - kZero}, {1, 300 - kZero - 100.0 / 1023}, {512, 300 - kZero - 51200.0 / 1023}, {1023, 200 - kZero}}},
        {"values at 100 and 200 only", Halftone("8", "ALBEDO(%)", {{100, 50.0}, {200, 150.0}}), 256,
         {{0, lowStep}, {99, 100 * lowStep}, {100, 50}, {150, 100}, {201, 150}, {255, 150}}},
        {"16 bits", Halftone("16", "KELVIN", {{65535, 273.15}}), 65536, {{0, 0}, {65535, 0}}},
        {"0 bits", Halftone("0", "KELVIN", {{0, 300.0}}), 0, {}},
        {"17 bits", Halftone("17", "KELVIN", {{0, 300.0}}), 0, {}},
        {"32 bits", Halftone("32", "KELVIN", {{0, 300.0}}), 0, {}},
        {"-1 bits", Halftone("-1", "KELVIN", {{0, 300.0}}), 0, {}},
        {"no halftone sub-image", "$OVERLAY:=1\r\n", 0, {}},
        {"empty text", "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> table = CMSGXRITGOESCalibration::TableFromText(c.text, nullptr);
        // Has to stop the test on a wrong size, because the loop below indexes the table without a
        // bounds check.
        ASSERT_EQ(table.size(), c.entries);
        for (auto [count, value] : c.expected) EXPECT_NEAR(table[static_cast<size_t>(count)], value, 1e-9) << count;
    }
}

// The class of the calibration follows from the file alone, with or without the function. Without
// it, initialising still succeeds, and the absence shows in IsCalibrated and in ToPhysical
// returning false.
TEST(MSGXRITGOESCalibration, FileWithAndWithoutImageDataFunction) {
    RegisterMSGXRITFileClasses();
    test::TempDir dir("goes");
    const std::string name = test::MSGName('L', "MSG2", "GOES12", "IR_107", "000001", "201001191200", "__");
    for (bool withFunction : {true, false}) {
        test::XritWriter w(0);
        w.ImageStructure(8, 100, 100, 0).Text(4, name);
        // Both ends of the 8-bit range are given, so count 0 has to come out as exactly 330 K,
        // which is 56.85 degrees Celsius.
        if (withFunction) w.Text(3, Halftone("8", "KELVIN", {{0, 330.0}, {255, 180.0}}));
        w.Data({0});
        w.WriteTo((dir / name).string());
        CMSGXRITFile file;
        ASSERT_TRUE(file.Open((dir / name).string(), false));
        std::unique_ptr<CCalibration> calibration(file.CreateCalibration(true));
        ASSERT_TRUE(dynamic_cast<CMSGXRITGOESCalibration*>(calibration.get()));
        EXPECT_TRUE(calibration->InitialiseFromPlane(nullptr, &file, nullptr));
        EXPECT_EQ(calibration->IsCalibrated(), withFunction);
        double celsius = 0;
        EXPECT_EQ(calibration->ToPhysical(0, &celsius, 0), withFunction);
        if (withFunction) {
            EXPECT_NEAR(celsius, 330 - kZero, 1e-9);
        }
    }
}

// A relayed Meteosat-7 infra-red product at 12:00 and, when asked, its prologue holding the
// eight coefficient digits at the place for its source.
struct MeteosatCycle {
    // Declared before the tree, so the folder outlives the tree and the files it holds.
    test::TempDir dir{"met"};
    CMSGXRITAvailableData tree;
    std::string source;

    // sourceName is the source field of the file name, either the satellite itself or the one that
    // relays it, and it decides where the digits go. Empty digits mean that no prologue is
    // written.
    MeteosatCycle(const std::string& sourceName, const char* channel, const std::string& digits) : source(sourceName) {
        fs::create_directories(dir / "MET");
        const std::string image = test::MSGName('H', source, "MET7", channel, "000001", "200601011200", "__");
        test::XritWriter w(0);
        w.ImageStructure(8, 100, 100, 0).Text(4, image).Record(128, test::SegmentIdentification(0, 1, 1, 1, 1, 0)).Data({0});
        w.WriteTo((dir / "MET" / image).string());
        if (!digits.empty()) {
            // The relayed prologue is filed as segment 1 of the image's product, file type 128.
            const std::string name = test::MSGName('H', source, "MET7", channel, "PRO", "200601011200", "__");
            // The digits start at byte 1444 when the source begins with MSG and at byte 1389
            // otherwise, with blanks before them. Nothing follows the digits, so a shorter string
            // makes the data field end early, which the case with five digits relies on.
            std::vector<uint8_t> data(source.rfind("MSG", 0) == 0 ? 1444 : 1389, ' ');
            data.insert(data.end(), digits.begin(), digits.end());
            test::XritWriter p(CMSGXRITFile::kPrologue);
            p.Text(4, name).Record(128, test::SegmentIdentification(0, 1, 1, 1, 1, 0)).Data(data);
            p.WriteTo((dir / "MET" / name).string());
        }
        // The cycle is dated 2006, so the removal of outdated data is switched off before any file
        // is added.
        tree.SetUpdatePreviews(false);
        tree.SetRemoveOutdated(false);
        // Filed one by one: the tree's rebuild takes only names of MSG sources.
        for (const auto& entry : fs::directory_iterator(dir / "MET")) {
            // The tree owns the file once AddFile returns true; a refused file is still ours to
            // delete. The directory gives its entries in no fixed order, so the prologue may be
            // filed before or after the image.
            auto* file = new CMSGXRITFile;
            EXPECT_TRUE(file->Open(entry.path().string(), false));
            if (!tree.AddFile(file)) delete file;
        }
    }
    // Finds segment 1 of the image, lets its file create the calibration and initialises that from
    // the product and the tree, which is where the prologue is filed. Null means that the product,
    // the segment or the expected class was not found. An uncalibrated object is still returned,
    // for the caller to check.
    std::unique_ptr<CMSGXRITMeteosatCalibration> Calibrate(const char* channel) {
        CAvailableDataProduct* product = nullptr;
        CAvailableDataSegment* segment = nullptr;
        const int64_t time = UTCSecondsFromDate(2006, 1, 1, 12, 0, 0);
        // EXPECT and a null return are used because the ASSERT macros work only in functions that
        // return void.
        EXPECT_TRUE(tree.FindProduct(source, 0, "MET7", time, channel, &product));
        if (!product || !product->FindSegment(1, &segment)) return nullptr;
        std::unique_ptr<CCalibration> made(segment->GetFile()->CreateCalibration(true));
        auto* meteosat = dynamic_cast<CMSGXRITMeteosatCalibration*>(made.get());
        EXPECT_TRUE(meteosat);
        if (!meteosat) return nullptr;
        // Ownership moves from the base pointer to the derived one. Nothing may return between
        // this line and the last one, or the object would leak.
        made.release();
        EXPECT_TRUE(meteosat->InitialiseFromPlane(product, segment->GetFile(), &tree));
        return std::unique_ptr<CMSGXRITMeteosatCalibration>(meteosat);
    }
};

// The same digits are read from both prologue layouts, at byte 1389 for MET7 and at byte 1444 for
// MSG2, and have to give the same table.
TEST(MSGXRITMeteosatCalibration, TableFromTheRelayedPrologue) {
    RegisterMSGXRITFileClasses();
    for (const char* source : {"MET7", "MSG2"}) {
        SCOPED_TRACE(source);
        // The first five digits are the coefficient in units of 0.00001 and the last three are the
        // space count in tenths.
        MeteosatCycle cycle(source, "11_5", "07512050");  // coefficient 0.07512, space count 5.0
        auto calibration = cycle.Calibrate("11_5");
        ASSERT_TRUE(calibration);
        EXPECT_EQ(calibration->GetSatellite(), 7);
        EXPECT_EQ(calibration->GetChannel(), CMSGXRITMeteosatCalibration::kChannelInfraRed);
        EXPECT_DOUBLE_EQ(calibration->GetCoefficient(), 0.07512);
        EXPECT_DOUBLE_EQ(calibration->GetSpaceCount(), 5.0);
        ASSERT_TRUE(calibration->IsCalibrated());
        const std::vector<double>& table = calibration->GetTable();
        ASSERT_EQ(table.size(), 256u);
        // The formula tends to 0 K as the radiance goes to 0, hence exactly -273.15.
        EXPECT_EQ(table[5], -kZero);       // radiance 0 at the space count
        EXPECT_TRUE(std::isnan(table[4]));  // below it: no value
        double celsius = 0;
        // A table entry that is not a number has to be refused, not passed on as a temperature.
        EXPECT_FALSE(calibration->ToPhysical(4, &celsius, 0));
        const double radiance = (200 - 5.0) * 0.07512;
        // The temperature in kelvin is B / (ln(radiance) - A). For count 200 the radiance is 195 *
        // 0.07512 = 14.6484 and its logarithm about 2.684, so -1255.5465 / -4.277 gives about
        // 293.5 K, or 20.4 degrees Celsius.
        EXPECT_NEAR(table[200], -1255.5465 / (std::log(radiance) + -6.9618) - kZero, 1e-9);
        EXPECT_GT(table[200], -60);  // a plausible temperature, about 4 degrees Celsius
        EXPECT_LT(table[200], 30);
    }
}

// In each case the calibration object is made and initialised; what differs is whether it ends up
// with a table. The visible channel has valid digits but no temperature constants, as channel 0
// gives 0 for both.
TEST(MSGXRITMeteosatCalibration, IncompleteProloguesLeaveThePlaneUncalibrated) {
    RegisterMSGXRITFileClasses();
    struct Case {
        const char* what;
        const char* channel;
        std::string digits;
        bool calibrated;
    };
    const Case cases[] = {
        {"no prologue", "11_5", "", false},
        {"five of eight digits", "11_5", "07512", false},  // a short read is not half a number
        {"a letter among the digits", "11_5", "0751x050", false},
        {"visible: coefficients, no table", "00_7", "07512050", false},
        {"water vapour", "06_4", "01000050", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeteosatCycle cycle("MET7", c.channel, c.digits);
        auto calibration = cycle.Calibrate(c.channel);
        ASSERT_TRUE(calibration);
        EXPECT_EQ(calibration->IsCalibrated(), c.calibrated);
        // Ties the two together: a plane without calibration must not keep a partly filled table.
        EXPECT_EQ(calibration->GetTable().empty(), !c.calibrated);
    }
}

TEST(MSGXRITMeteosatCalibration, ConstantsArchiveAndRegistry) {
    // The published constants of the three satellites as one table; channel 0 and other satellites give 0.
    struct Row {
        int satellite, channel;
        // a is stored as a positive number and subtracted in the formula, while b is stored with
        // its minus sign.
        double a, b;
    };
    const Row rows[] = {{5, 1, 6.7348, -1272.2},    {5, 2, 9.2361, -2266.7},      {6, 1, 6.7615, -1267.2},
                        {6, 2, 9.1124, -2264.9},    {7, 1, 6.9618, -1255.5465},   {7, 2, 9.2477, -2233.4882},
                        {7, 0, 0, 0},               {8, 1, 0, 0}};
    CMSGXRITMeteosatCalibration calibration;
    for (const Row& r : rows) {
        EXPECT_EQ(calibration.GetTemperatureA(r.satellite, r.channel), r.a) << r.satellite << "/" << r.channel;
        EXPECT_EQ(calibration.GetTemperatureB(r.satellite, r.channel), r.b) << r.satellite << "/" << r.channel;
    }

    calibration.SetSatellite(6, CMSGXRITMeteosatCalibration::kChannelWaterVapour);
    // Exactly eight characters with no terminator, so the reader must not treat them as a C
    // string. They stand for the coefficient 0.01234 and the space count 4.2.
    char digits[8] = {'0', '1', '2', '3', '4', '0', '4', '2'};
    ASSERT_TRUE(calibration.TakeCoefficients(digits));
    ASSERT_TRUE(calibration.BuildTable());
    // The bytes have to outlive the stream, which is given their address.
    std::vector<uint8_t> bytes = test::StoreBytes(calibration);
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    RegisterMSGXRITFileClasses();
    // Loaded through the base class, so the cast below shows that the right derived class was
    // created from the archive.
    std::unique_ptr<CCalibration> loaded(CCalibration::CreateFromArchive(in));
    auto* meteosat = dynamic_cast<CMSGXRITMeteosatCalibration*>(loaded.get());
    ASSERT_TRUE(meteosat);
    EXPECT_EQ(meteosat->GetSatellite(), 6);
    EXPECT_EQ(meteosat->GetChannel(), 2);
    EXPECT_EQ(meteosat->GetCoefficient(), calibration.GetCoefficient());
    EXPECT_EQ(meteosat->GetSpaceCount(), 4.2);
    EXPECT_EQ(meteosat->GetTemperatureA(), 9.1124);
    EXPECT_EQ(meteosat->GetTable().size(), 256u);

    // The registry keeps the four numbers as texts of eight decimals.
    ASSERT_TRUE(calibration.Save(RegCurrentUser(), "Software\\Test\\Meteosat", nullptr));
    CMSGXRITMeteosatCalibration back;
    ASSERT_TRUE(back.Load(RegCurrentUser(), "Software\\Test\\Meteosat", true, nullptr));
    // Exact comparison works because 0.01234 is written as 0.01234000, which reads back as the
    // same double.
    EXPECT_EQ(back.GetCoefficient(), 0.01234);
    EXPECT_EQ(back.GetSpaceCount(), 4.2);
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(RegCurrentUser(), "Software\\Test\\Meteosat", &key, nullptr, false), 0);
    std::string text;
    // The default is empty, so a value that was not saved fails the comparison instead of passing
    // unnoticed.
    ReadRegistryString(key, "Temperature B", &text, "");
    EXPECT_EQ(text, "-2264.90000000");
    CloseRegistryKey(key);
}

}  // namespace
}  // namespace halvarn
