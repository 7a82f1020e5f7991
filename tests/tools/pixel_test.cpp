// halvarn-pixel on the real Meteosat-9 IR 10.8 segment: counts as the wavelet decoder gives
// them, temperatures only with the cycle's prologue beside the segment, positions either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/wavelet/wavelet_decoder.h"
#include "support/test_env.h"
#include "transport/xrit_file.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

const char* const kSegment = "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
const char* const kPrologue = "H-000-MSG2__-MSG2________-_________-PRO______-201001191200-__";

std::string Pixel(const std::string& args, int* status) {
    return test::CommandOutput(std::string("timeout 60 ") + HALVARN_PIXEL + " " + args + " 2>&1", status);
}

uint16_t DecodedCount(const fs::path& path, int line, int column) {
    CXRITFile file;
    EXPECT_TRUE(file.Open(path.string(), false));
    std::vector<uint8_t> field;
    uint64_t size = 0;
    EXPECT_TRUE(file.ReadData(field, size, 1, true));
    std::vector<uint16_t> samples;
    EXPECT_EQ(DecodeWaveletSamples(field.data(), file.GetDataLengthBits(), 10, 3712, 464, samples), WaveletResult::kOk);
    return samples.at(static_cast<size_t>(line - 1) * 3712 + static_cast<size_t>(column - 1));
}

TEST(PixelTool, RealSegmentWithAndWithoutItsPrologue) {
    const fs::path shared = test::SharedDir() / "testdata/msg";
    test::TempDir dir("pixel");
    fs::copy_file(shared / kSegment, dir / kSegment);

    int status = -1;
    const std::string alone = Pixel((dir / kSegment).string() + " 1,1856 1,1", &status);
    EXPECT_EQ(status, 0) << alone;
    const std::string count = "count " + std::to_string(DecodedCount(shared / kSegment, 1, 1856)) + ",";
    EXPECT_NE(alone.find("not calibrated"), std::string::npos) << alone;
    EXPECT_NE(alone.find("line 1 column 1856: " + count + " no physical value, native 1,-1392 latitude 43.95"),
              std::string::npos)
        << alone;
    EXPECT_NE(alone.find("line 1 column 1: count 0, no physical value, native 1856,-1392 off the Earth"),
              std::string::npos)
        << alone;

    // With the prologue: a temperature. Pixels outside the segment and unreadable arguments
    // are told, and the exit code says so.
    fs::copy_file(shared / kPrologue, dir / kPrologue);
    const std::string calibrated = Pixel((dir / kSegment).string() + " 1,1856 465,1 1,0 x", &status);
    EXPECT_EQ(status, 1) << calibrated;
    EXPECT_NE(calibrated.find("calibrated (SEVIRI)"), std::string::npos) << calibrated;
    const size_t at = calibrated.find("line 1 column 1856: " + count + " ");
    ASSERT_NE(at, std::string::npos) << calibrated;
    const double kelvin = std::stod(calibrated.substr(at + std::string("line 1 column 1856: " + count + " ").size()));
    EXPECT_GT(kelvin, 200.0);
    EXPECT_LT(kelvin, 300.0);
    EXPECT_NE(calibrated.find(" K, native 1,-1392 latitude 43.95"), std::string::npos) << calibrated;
    EXPECT_NE(calibrated.find("465,1: no pixel of this segment"), std::string::npos) << calibrated;
    EXPECT_NE(calibrated.find("x: no pixel of this segment"), std::string::npos) << calibrated;
    Pixel((dir / "missing").string() + " 1,1", &status);
    EXPECT_EQ(status, 1);
    Pixel((dir / kPrologue).string() + " 1,1", &status);  // not an image
    EXPECT_EQ(status, 1);
    Pixel((dir / kSegment).string(), &status);
    EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace halvarn
