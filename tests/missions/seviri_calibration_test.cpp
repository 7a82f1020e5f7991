// The SEVIRI calibration: brightness temperatures of the real IR 3.9, 10.8 and 13.4 segments
// against an independent Python computation from the prologue (every pixel), and the cases
// that leave a plane uncalibrated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "calibration/seviri_prologue.h"
#include "foundation/time_ex.h"
#include "missions/mission_classes.h"
#include "missions/msg_real_cycle.h"
#include "missions/seviri_calibration.h"
#include "layers/layer_test_support.h"
#include "platform/archive_stream.h"
#include "presentation/presentation_layer.h"
#include "support/archive_bytes.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
// Unit argument handed to ToPhysical; the Python tables and the temperature bounds below are in
// the same unit.
constexpr int kKelvin = 2;

// channel -> count -> kelvin from the Python reader of the prologue.
std::map<std::string, std::map<int, double>> OracleTemperatures() {
    // Starting at -1 makes the status check fail if the command sets no status.
    int status = -1;
    const std::string out = test::CommandOutput("python3 " + (test::SourceDir() / "tests/missions/seviri_oracle.py").string() +
                                                    " '" + (test::RealMSGFolder() / test::RealMSGName("PRO")).string() +
                                                    "' IR_039 IR_108 IR_134",
                                                &status);
    // ASSERT needs a void function, so a failed script is only recorded here and parsing goes on.
    // A channel missing from the output then stops the caller at its tables.count check.
    EXPECT_EQ(status, 0) << out;
    std::map<std::string, std::map<int, double>> tables;
    std::istringstream lines(out);
    // The classic locale fixes the decimal point, so a global locale with a decimal comma cannot
    // change how the numbers are read.
    lines.imbue(std::locale::classic());
    std::string line;
    while (std::getline(lines, line)) {
        // With position 0, rfind tests the prefix alone. A line "BT IR_108 500 270.5" becomes
        // tables["IR_108"][500] = 270.5; other output is skipped.
        if (line.rfind("BT ", 0) != 0) continue;
        std::istringstream fields(line.substr(3));
        fields.imbue(std::locale::classic());
        std::string name;
        int count = 0;
        double kelvin = 0;
        fields >> name >> count >> kelvin;
        tables[name][count] = kelvin;
    }
    return tables;
}

// Null comes back when the file or its calibration is missing, so callers assert the pointer. A
// result that is not null may still be uncalibrated: InitialiseFromPlane is expected to return
// true even without a usable prologue, and IsCalibrated tells the two cases apart.
std::unique_ptr<CCalibration> Calibrate(test::RealMSGCycle& cycle, const std::string& channel) {
    CAcquiredFile* file = cycle.File(channel);
    EXPECT_TRUE(file);
    if (!file) return nullptr;
    // CreateCalibration returns a raw pointer that the caller owns.
    std::unique_ptr<CCalibration> calibration(file->CreateCalibration(true));
    EXPECT_TRUE(calibration) << "SEVIRI calibration not registered";
    if (!calibration) return nullptr;
    EXPECT_TRUE(calibration->InitialiseFromPlane(cycle.Product(channel), file, &cycle.tree));
    return calibration;
}

class SEVIRICalibration : public ::testing::Test {
protected:
    // Registration has to come before a file is asked for its calibration, so it runs ahead of
    // each test body.
    void SetUp() override { RegisterMSGXRITFileClasses(); }
};

TEST_F(SEVIRICalibration, RealSegmentsEqualIndependentComputationOnEveryPixel) {
    ASSERT_TRUE(test::HaveProgram("python3"));
    test::RealMSGCycle cycle;
    const auto tables = OracleTemperatures();
    for (const char* channel : {"IR_039", "IR_108", "IR_134"}) {
        SCOPED_TRACE(channel);
        auto calibration = Calibrate(cycle, channel);
        ASSERT_TRUE(calibration);
        ASSERT_TRUE(calibration->IsCalibrated());
        EXPECT_EQ(calibration->GetPlaneName(), channel);
        ASSERT_TRUE(tables.count(channel));
        const std::map<int, double>& oracle = tables.at(channel);
        // Of the 1024 possible counts more than 900 must have a temperature; two nearly empty
        // tables would otherwise agree without proving much.
        ASSERT_GT(oracle.size(), 900u);
        // Ours and the oracle's for every 10-bit count, then looked up for every pixel.
        std::vector<double> ours(1024, NAN), theirs(1024, NAN);
        double worst = 0;
        // NaN stays where a side has no value for the count. Converting 1024 counts once replaces
        // a conversion for each of the 3712 * 464 = 1722368 pixels.
        for (int count = 0; count < 1024; ++count) {
            double kelvin = 0;
            if (calibration->ToPhysical(count, &kelvin, kKelvin)) ours[count] = kelvin;
            if (auto it = oracle.find(count); it != oracle.end()) theirs[count] = it->second;
        }
        const std::vector<uint16_t> counts = test::DecodeSegment(cycle.File(channel)->GetPath());
        ASSERT_EQ(counts.size(), 3712u * 464u);

        std::vector<double> disc;  // temperatures of the pixels that have one
        size_t noValue = 0, space = 0;
        for (uint16_t count : counts) {
            // The count indexes both tables, so 1024 or more would read past their end.
            ASSERT_LT(count, 1024);
            const double kelvin = ours[count];
            // Both sides must lack a value for the same counts. This has to be checked before the
            // difference is taken: std::max(worst, NaN) returns worst, so a NaN on one side would
            // go unnoticed there.
            ASSERT_EQ(std::isnan(kelvin), std::isnan(theirs[count])) << "count " << count;
            if (count < 5) ++space;
            if (std::isnan(kelvin)) {
                ++noValue;
                continue;
            }
            worst = std::max(worst, std::fabs(kelvin - theirs[count]));
            disc.push_back(kelvin);
        }
        EXPECT_LE(worst, 1e-6);
        // The northern segment: space above the limb gives counts about 0 (no temperature),
        // clouds are colder than the ground.
        EXPECT_GT(space, counts.size() / 10);
        std::sort(disc.begin(), disc.end());
        // Besides asking for a quarter of the segment, this keeps the percentile indexes below off
        // an empty vector.
        ASSERT_GT(disc.size(), counts.size() / 4);
        // Percentiles keep a few extreme pixels from deciding the result. With 1000000 sorted
        // values these are entries 10000 and 990000; both indexes stay below the size.
        const double cold = disc[disc.size() / 100], warm = disc[disc.size() * 99 / 100];
        EXPECT_GT(cold, 150.0);
        EXPECT_LT(warm, 330.0);
        EXPECT_GT(warm - cold, 30.0);
        std::printf("%s: worst difference %.2e K; %zu pixels without a value, 1st/50th/99th percentile %.2f / %.2f / %.2f K\n",
                    channel, worst, noValue, cold, disc[disc.size() / 2], warm);
    }
}

TEST_F(SEVIRICalibration, NameIndexAndSolarIrradiance) {
    // The lookup ignores case, and a name it does not know gives -1, which must not be used as an
    // index. The same index selects the row of kChannelTable, so the order of names and rows has
    // to match.
    EXPECT_EQ(CSEVIRICalibration::ChannelIndex("ir_108"), 8);
    EXPECT_EQ(CSEVIRICalibration::kChannelTable[CSEVIRICalibration::ChannelIndex("ir_108")].a, 0.9983);
    EXPECT_EQ(CSEVIRICalibration::ChannelIndex("HRV"), 11);
    EXPECT_EQ(CSEVIRICalibration::ChannelIndex("IR_109"), -1);

    // An HRV plane on day 3 of the year: the irradiance at perihelion distance.
    std::vector<uint8_t> data(CSEVIRIPrologue::kDataLength, 0);
    CSEVIRIPrologue prologue;
    // A zeroed buffer of the full length is accepted. That is enough here, since the irradiance
    // checked below is not zero and so cannot come from it.
    ASSERT_TRUE(prologue.Read(data.data(), data.size()));
    test::RealMSGCycle cycle(false);
    CSEVIRICalibration hrv;
    // The channel is the one named in the call: the file passed along is an IR_108 segment, yet
    // the plane is set up as HRV.
    ASSERT_TRUE(hrv.InitialiseFromPrologue(cycle.File("IR_108"), "HRV", prologue,
                                           CTimeEx(UTCSecondsFromDate(2010, 1, 3, 12, 0, 0))));
    // Irradiance grows with the inverse square of the distance to the sun: 25.11 / 0.9833^2 is
    // about 25.97.
    EXPECT_NEAR(hrv.GetCoefficients().solarIrradiance, 25.11 / (0.9833 * 0.9833), 1e-12);
    EXPECT_FALSE(hrv.InitialiseFromFile(cycle.File("IR_108")));
}

// Count 0 marks no data: no value on any channel, the reflective ones included, while a count
// on the disc gives one. The plane kind is the product's, whatever the file says.
TEST_F(SEVIRICalibration, CountZeroGivesNoValueOnEveryChannel) {
    test::RealMSGCycle cycle;
    // One IR_108 segment serves all twelve planes; the channel name and kind come from the product
    // built in the loop.
    CAcquiredFile* file = cycle.File("IR_108");
    ASSERT_TRUE(file);
    const std::pair<const char*, int> channels[] = {
        {"VIS006", CCalibration::kVisible},      {"VIS008", CCalibration::kVisible},
        {"IR_016", CCalibration::kNearInfraRed}, {"IR_039", CCalibration::kInfraRed},
        {"WV_062", CCalibration::kWaterVapour},  {"WV_073", CCalibration::kWaterVapour},
        {"IR_087", CCalibration::kInfraRed},     {"IR_097", CCalibration::kInfraRed},
        {"IR_108", CCalibration::kInfraRed},     {"IR_120", CCalibration::kInfraRed},
        {"IR_134", CCalibration::kInfraRed},     {"HRV", CCalibration::kVisible}};
    for (const auto& [channel, kind] : channels) {
        SCOPED_TRACE(channel);
        CAvailableDataProduct product;
        product.m_strName = channel;
        product.m_strSourceName = product.m_strSubtypeName = "MSG2";
        product.m_time = CTimeEx(cycle.time);
        product.m_nChannelKind = kind;
        CSEVIRICalibration calibration;
        ASSERT_TRUE(calibration.InitialiseFromPlane(&product, file, &cycle.tree));
        ASSERT_TRUE(calibration.IsCalibrated());
        EXPECT_EQ(calibration.GetPlaneKind(), kind);
        double value = 0, radiance = 0;
        // Both conversions report the missing value through their return, so a caller has to test
        // it before using the output.
        EXPECT_FALSE(calibration.ToPhysical(0, &value, kKelvin)) << value;
        EXPECT_FALSE(calibration.ToRadiance(0, &radiance)) << radiance;
        // What matters is that a count of 600 converts at all; the value and its unit are not
        // compared, as the list includes reflective channels.
        EXPECT_TRUE(calibration.ToPhysical(600, &value, kKelvin));
    }
}

TEST_F(SEVIRICalibration, WithoutAReadablePrologueThePlaneStaysUncalibrated) {
    {
        test::RealMSGCycle cycle(false);  // no prologue in the cycle
        auto calibration = Calibrate(cycle, "IR_108");
        ASSERT_TRUE(calibration);
        EXPECT_FALSE(calibration->IsCalibrated());
        double value = 0;
        // An uncalibrated plane must refuse the conversion rather than pass the raw count off as a
        // temperature.
        EXPECT_FALSE(calibration->ToPhysical(500, &value, kKelvin));
    }
    {
        // A prologue cut short: uncalibrated, and the layer's log says why.
        test::RealMSGCycle cycle;
        const std::string path = (cycle.dir / "MSG" / test::RealMSGName("PRO")).string();
        // The cut has to come before Calibrate, whose initialisation is what reports the damaged
        // prologue.
        fs::resize_file(path, fs::file_size(path) - 1000);
        test::RecordingLogger logger;
        CPresentationLayer layer;
        layer.SetLogger(&logger);
        // The message travels from the tree's layer to the logger set on it, so both links must
        // exist before the calibration is initialised.
        cycle.tree.SetLayer(&layer);
        auto calibration = Calibrate(cycle, "IR_108");
        ASSERT_TRUE(calibration);
        EXPECT_FALSE(calibration->IsCalibrated());
        bool logged = false;
        // Both phrases must stand in the same log line; one in each of two lines does not count.
        for (const auto& line : logger.Lines())
            logged |= line.find("IR_108 left uncalibrated") != std::string::npos &&
                      line.find("truncated") != std::string::npos;
        EXPECT_TRUE(logged);
        // The layer and logger were declared after the cycle and are destroyed first, so the tree
        // must let go of the layer before the block ends.
        cycle.tree.SetLayer(nullptr);
    }
}

TEST_F(SEVIRICalibration, ArchiveKeepsCoefficientsAndChannel) {
    test::RealMSGCycle cycle;
    auto calibration = Calibrate(cycle, "IR_134");
    ASSERT_TRUE(calibration && calibration->IsCalibrated());
    std::vector<uint8_t> bytes = test::StoreBytes(*calibration);
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    // The archive decides which class is created; the cast below checks that it is the SEVIRI one.
    std::unique_ptr<CCalibration> loaded(CCalibration::CreateFromArchive(in));
    ASSERT_TRUE(loaded);
    auto* seviri = dynamic_cast<CSEVIRICalibration*>(loaded.get());
    ASSERT_TRUE(seviri);
    EXPECT_EQ(seviri->GetChannelName(), "IR_134");
    double a = 0, b = 0;
    ASSERT_TRUE(calibration->ToPhysical(600, &a, kKelvin));
    ASSERT_TRUE(loaded->ToPhysical(600, &b, kKelvin));
    // Exact equality is intended: the loaded object is given no file, tree or prologue, so its
    // result rests on the archived coefficients, and rounding that changes it would fail here.
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace halvarn
