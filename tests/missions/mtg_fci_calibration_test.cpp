// MTG FCI calibration against an independent numpy evaluation of the same chunk's constants.
#include "missions/mtg_fci_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "forge/mtg_fci_files.h"
#include "missions/mission_classes.h"
#include "missions/mtg_fci_file.h"
#include "platform/archive_stream.h"
#include "presentation/available_data.h"
#include "support/archive_bytes.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::FCIChannelChunk;

// Fixture that writes two small chunks per test: one whose four channels carry every constant a
// calibration needs, and one with a reflective channel lacking its irradiance. Calibrate() runs
// the code under test on a chunk, and Oracle() has a Python script evaluate the first chunk, so
// both sides start from the same stored constants.
class MTGFCICalibrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterMTGFCIClasses();
        FCIChannelChunk vis{"VIS_06", 11136, 1, 4};
        vis.scale = 0.0135f;
        vis.offset = 0.25f;
        FCIChannelChunk ir38{"IR_38", 5568, 1, 2};
        // Splits the 12-bit counts in two: up to 3071 the cold scale and offset apply, from 3072
        // to 4095 the warm pair set below.
        ir38.coldRange[1] = 3071;
        ir38.validRange[1] = 4095;
        ir38.scale = 0.0009f;
        ir38.offset = -0.05f;
        ir38.warmScale = 0.0123f;
        ir38.warmOffset = -35.0f;
        ir38.wavenumber = 2568.8f;
        ir38.a = 0.9954f;
        ir38.b = 3.438f;
        FCIChannelChunk ir105{"IR_105", 5568, 1, 2};
        FCIChannelChunk wv63{"WV_63", 5568, 1, 2};
        wv63.wavenumber = 1600.5f;
        wv63.scale = 0.0031f;
        ASSERT_TRUE(test::WriteFCIChunk(path.string(), {vis, ir38, ir105, wv63}));
        FCIChannelChunk bare{"NIR_16", 11136, 1, 2};
        bare.withIrradiance = false;
        FCIChannelChunk ir87{"IR_87", 5568, 1, 2};
        ASSERT_TRUE(test::WriteFCIChunk(noIrradiance.string(), {bare, ir87}));
    }

    // The product carries only a name, which is what picks the channel. Chunk and product are
    // locals, so the calibration returned must work without them.
    std::unique_ptr<CMTGFCICalibration> Calibrate(const std::filesystem::path& file, const char* channel) {
        CMTGFCIFile chunk;
        EXPECT_TRUE(chunk.Open(file.string(), false));
        CAvailableDataProduct product;
        product.m_strName = channel;
        std::unique_ptr<CCalibration> made(chunk.CreateCalibration(true));
        auto* fci = dynamic_cast<CMTGFCICalibration*>(made.get());
        EXPECT_NE(fci, nullptr);
        if (!fci) return nullptr;
        // Ownership moves only once the cast has succeeded; on the early return above, the base
        // pointer still frees the object.
        made.release();
        std::unique_ptr<CMTGFCICalibration> calibration(fci);
        // The result is not checked here, because some tests want a channel that fails to
        // calibrate. Callers must ask IsCalibrated().
        calibration->InitialiseFromPlane(&product, &chunk, nullptr);
        return calibration;
    }

    // Returns one line per count, in the order given, with "none" where the script finds no value.
    // It reads only the first chunk.
    std::vector<std::string> Oracle(const char* channel, double zenith, const std::vector<int>& counts) {
        std::ostringstream command;
        command << "HDF5_PLUGIN_PATH=" << (test::BinaryDir() / "hdf5-plugins").string() << " /usr/bin/python3 "
                << (test::SourceDir() / "tests/missions/mtg_fci_calibration_oracle.py").string() << " '"
                << path.string() << "' " << channel << " " << zenith;
        for (int c : counts) command << " " << c;
        int status = -1;
        // Error output is merged in so that a failing script shows its reason in the message
        // below; a stray warning would also count as a line and fail the caller's size check.
        const std::string text = test::CommandOutput(command.str() + " 2>&1", &status);
        EXPECT_EQ(status, 0) << text;
        std::istringstream out(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        return lines;
    }

    // Must stay ahead of the two paths: members are initialised in the order declared, and both
    // paths are built from this folder.
    test::TempDir dir{"fcical"};
    std::filesystem::path path = dir / test::FCIChunkName("FDHSI", "FD", "BODY", 73, 1);
    std::filesystem::path noIrradiance = dir / test::FCIChunkName("FDHSI", "FD", "BODY", 73, 2);
};

TEST_F(MTGFCICalibrationTest, MatchesNumpyOracle) {
    // Both ends of the 12-bit range, and the counts on either side of IR_38's switch from cold to
    // warm after 3071.
    const std::vector<int> counts = {0, 1, 17, 400, 2047, 3070, 3071, 3072, 3500, 4095};
    const struct {
        const char* channel;
        double zenith;
        int bits;
        bool inverted;
    } cases[] = {
        {"VIS_06", 0.0, 12, false}, {"VIS_06", 60.0, 12, false}, {"VIS_06", 89.5, 12, false},
        {"VIS_06", 90.0, 12, false}, {"VIS_06", 135.0, 12, false}, {"IR_38", 0.0, 12, true},
        {"IR_105", 0.0, 12, true},  {"WV_63", 0.0, 12, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + " zenith " + std::to_string(c.zenith));
        auto calibration = Calibrate(path, c.channel);
        ASSERT_TRUE(calibration && calibration->IsCalibrated());
        EXPECT_EQ(calibration->GetBitsPerPixel(), c.bits);
        EXPECT_EQ(calibration->IsInverted(), c.inverted);
        EXPECT_EQ(calibration->GetPlaneName(), c.channel);
        const std::vector<std::string> expected = Oracle(c.channel, c.zenith, counts);
        ASSERT_EQ(expected.size(), counts.size());
        for (size_t i = 0; i < counts.size(); ++i) {
            double value = 0;
            const bool ok = calibration->ToPhysicalWithZenith(counts[i], c.zenith, &value, 2);
            if (expected[i] == "none") {
                EXPECT_FALSE(ok) << "count " << counts[i];
                continue;
            }
            ASSERT_TRUE(ok) << "count " << counts[i];
            const double want = std::stod(expected[i]);
            // The relative part allows about 0.0003 at 300; the small absolute part keeps the
            // tolerance above zero when the expected value is 0.
            EXPECT_NEAR(value, want, std::fabs(want) * 1e-6 + 1e-12) << "count " << counts[i];
        }
    }
}

TEST_F(MTGFCICalibrationTest, RangesZenithTemperatureAndStoredForm) {
    // IR_38: the last count of the cold range still uses the cold coefficients.
    auto ir38 = Calibrate(path, "IR_38");
    double cold = 0, warm = 0;
    ASSERT_TRUE(ir38->ToRadiance(3071, &cold));
    ASSERT_TRUE(ir38->ToRadiance(3072, &warm));
    // The constants are stored as floats, so they are widened from float here too; a plain 0.0009
    // would differ by more than this comparison allows. Cold gives about 2.7139 at 3071, where the
    // warm pair would give about 2.7733.
    EXPECT_DOUBLE_EQ(cold, double{0.0009f} * 3071 + double{-0.05f});
    EXPECT_DOUBLE_EQ(warm, double{0.0123f} * 3072 + double{-35.0f});

    // The lower-case name must still find the channel written as VIS_06.
    auto vis = Calibrate(path, "vis_06");
    double at0 = 0, at60 = 0, none = 0;
    ASSERT_TRUE(vis->ToPhysicalWithZenith(1000, 0.0, &at0, 2));
    ASSERT_TRUE(vis->ToPhysicalWithZenith(1000, 60.0, &at60, 2));
    // Reflectance is divided by the cosine of the zenith angle, and cos 60° is 0.5, so the value
    // doubles.
    EXPECT_NEAR(at60, 2 * at0, 1e-9 * at0);
    EXPECT_FALSE(vis->ToPhysical(1000, &none, 2));  // reflectance needs the sun

    // The thermal planes give their temperature without a zenith too, in every unit.
    auto ir = Calibrate(path, "IR_105");
    double kelvin = 0, withZenith = 0, celsius = 0;
    ASSERT_TRUE(ir->ToPhysical(2000, &kelvin, 2));
    ASSERT_TRUE(ir->ToPhysicalWithZenith(2000, 45.0, &withZenith, 2));
    EXPECT_DOUBLE_EQ(kelvin, withZenith);
    // Unit 0 is Celsius and unit 2 kelvin, hence the 273.15 between them.
    ASSERT_TRUE(ir->ToPhysical(2000, &celsius, 0));
    EXPECT_NEAR(celsius, kelvin - 273.15, 1e-9);
    EXPECT_FALSE(ir->ToPhysical(0, &kelvin, 2));  // radiance -0.5: no temperature
    EXPECT_FALSE(ir->InitialiseFromFile(nullptr));

    // A reflective chunk without solar irradiance stays uncalibrated; a thermal one needs none.
    EXPECT_FALSE(Calibrate(noIrradiance, "NIR_16")->IsCalibrated());
    // Same file as NIR_16 above, so the missing irradiance must count against its own channel
    // only.
    EXPECT_TRUE(Calibrate(noIrradiance, "IR_87")->IsCalibrated());
    EXPECT_FALSE(Calibrate(noIrradiance, "IR_105")->IsCalibrated());  // no such channel in the file

    // Stored and reloaded without the file: the same bytes and the same values.
    for (CMTGFCICalibration* c : {ir38.get(), vis.get(), ir.get()}) {
        const std::vector<uint8_t> bytes = test::StoreBytes(*c);
        // The load stream takes a pointer to a mutable buffer, so it gets a copy and the original
        // stays for the comparison.
        std::vector<uint8_t> copy = bytes;
        CArchiveStream ar(&copy, CArchiveStream::kLoad);
        std::unique_ptr<CCalibration> loaded(CCalibration::CreateFromArchive(ar));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(test::StoreBytes(*loaded), bytes);
        // Count 5 gives IR_38 a radiance of 0.0009 * 5 - 0.05 = -0.0455 and so no temperature: the
        // reloaded object must refuse the same counts, not just match values.
        for (int count : {5, 1500, 3071, 3072, 4000}) {
            double a = 0, b = 0;
            const bool okA = c->ToPhysicalWithZenith(count, 30.0, &a, 2);
            EXPECT_EQ(loaded->ToPhysicalWithZenith(count, 30.0, &b, 2), okA);
            // Exact equality, since the same constants put through the same arithmetic leave no
            // room for rounding differences.
            if (okA) EXPECT_EQ(a, b);
        }
    }
}

}  // namespace
}  // namespace halvarn
