// The prologue reader on the real Meteosat-9 prologue, checked field by field against an
// independent Python reader (tests/missions/seviri_oracle.py), and on made and cut copies.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "calibration/seviri_prologue.h"
#include "support/test_env.h"
#include "transport/xrit_file.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

fs::path RealPrologue() {
    return test::SharedDir() / "testdata/msg/H-000-MSG2__-MSG2________-_________-PRO______-201001191200-__";
}

// Takes the start of the data from the file's own headers, and closes the file so that the caller
// can open the same path through the prologue reader.
uint64_t DataOffset(const fs::path& path) {
    CXRITFile file;
    EXPECT_TRUE(file.Open(path.string(), false));
    const uint64_t offset = file.GetDataOffset();
    file.CloseFile();
    return offset;
}

// Copies the bytes because fields sit at unaligned places, such as the float at d + 1, where
// reading through a cast pointer would be undefined. The bytes are taken as they lie, so the
// buffer must already be in host order, and offset plus the size of T must stay inside it.
template <class T>
T At(const std::vector<uint8_t>& buffer, size_t offset) {
    T value;
    std::memcpy(&value, buffer.data() + offset, sizeof value);
    return value;
}

// Holds what the Python reader printed: slope and offset by zero-based channel, and description
// fields by name. A double represents the int32 and float fields exactly, so they can be compared
// without a tolerance.
struct Oracle {
    std::map<int, std::pair<double, double>> calibration;
    std::map<std::string, double> description;
};

// Runs the script through the shell and parses its output word by word. CAL is followed by
// channel, slope and offset, DESC by a name and a value. A non-zero exit status is recorded as a
// failure together with the output, and parsing still goes on.
Oracle RunOracle(const fs::path& prologue) {
    int status = -1;
    const std::string out = test::CommandOutput(
        "python3 " + (test::SourceDir() / "tests/missions/seviri_oracle.py").string() + " '" + prologue.string() + "'",
        &status);
    EXPECT_EQ(status, 0) << out;
    Oracle oracle;
    std::istringstream lines(out);
    // A new stream takes the global locale; the classic one fixes the decimal point as a full
    // stop.
    lines.imbue(std::locale::classic());
    std::string kind;
    // A word that is neither tag is skipped by itself. The loop ends when a read fails, be it at
    // the end of the output or on a malformed number.
    while (lines >> kind) {
        if (kind == "CAL") {
            int channel = 0;
            double slope = 0, offset = 0;
            lines >> channel >> slope >> offset;
            oracle.calibration[channel] = {slope, offset};
        } else if (kind == "DESC") {
            std::string name;
            double value = 0;
            lines >> name >> value;
            oracle.description[name] = value;
        }
    }
    return oracle;
}

TEST(SEVIRIPrologue, RealPrologueAgreesWithIndependentReader) {
    ASSERT_TRUE(test::HaveProgram("python3"));
    const fs::path path = RealPrologue();
    CSEVIRIPrologue prologue;
    ASSERT_TRUE(prologue.Open(path.string(), DataOffset(path))) << prologue.GetProblem();
    EXPECT_FALSE(prologue.IsOpen());  // closed again after the read
    const Oracle oracle = RunOracle(path);
    // The size is checked first because the loop looks channels up with at(), which throws on a
    // missing key.
    ASSERT_EQ(oracle.calibration.size(), 12u);
    for (int channel = 0; channel < 12; ++channel) {
        double slope = 0, offset = 0;
        ASSERT_TRUE(prologue.GetCalibration(channel, &slope, &offset));
        EXPECT_EQ(slope, oracle.calibration.at(channel).first) << channel;
        EXPECT_EQ(offset, oracle.calibration.at(channel).second) << channel;
    }
    // Channels run from 0 to 11, so 12 is the first number past the end.
    EXPECT_FALSE(prologue.GetCalibration(12, nullptr, nullptr));

    // The image description, as the navigation reads it from the buffer.
    const std::vector<uint8_t>& b = prologue.GetBuffer();
    const size_t d = CSEVIRIPrologue::kImageDescriptionOffset;
    // Offsets count from the start of the image description. The list leaves gaps: the float at d
    // + 13 ends before d + 17, while the next entry is at d + 21. Widening the values to double
    // lets one loop compare bytes, integers and floats.
    const std::pair<const char*, double> fields[] = {
        {"TypeOfProjection", b[d]},
        {"LongitudeOfSSP", At<float>(b, d + 1)},
        {"VISIR.NumberOfLines", At<int32_t>(b, d + 5)},
        {"VISIR.NumberOfColumns", At<int32_t>(b, d + 9)},
        {"VISIR.LineDirGridStep", At<float>(b, d + 13)},
        {"VISIR.GridOrigin", b[d + 21]},
        {"HRV.NumberOfColumns", At<int32_t>(b, d + 26)},
        {"HRV.ColumnDirGridStep", At<float>(b, d + 34)},
        {"HRV.GridOrigin", b[d + 38]},
        {"LowerSouthLinePlanned", At<int32_t>(b, d + 55)},
        {"LowerNorthLinePlanned", At<int32_t>(b, d + 59)},
        {"LowerEastColumnPlanned", At<int32_t>(b, d + 63)},
        {"LowerWestColumnPlanned", At<int32_t>(b, d + 67)},
        {"UpperSouthLinePlanned", At<int32_t>(b, d + 71)},
        {"UpperNorthLinePlanned", At<int32_t>(b, d + 75)},
        {"UpperEastColumnPlanned", At<int32_t>(b, d + 79)},
        {"UpperWestColumnPlanned", At<int32_t>(b, d + 83)},
    };
    for (const auto& [name, value] : fields) EXPECT_EQ(value, oracle.description.at(name)) << name;
    // The buffer still keeps a place for this byte, so a field's buffer offset is one more than
    // its offset in the file's data.
    EXPECT_EQ(b[0], 0);  // the version byte is not in the file
    EXPECT_EQ(b.size(), CSEVIRIPrologue::kRecordLength);
}

TEST(SEVIRIPrologue, ReadsMadeRecordInHostOrder) {
    std::vector<uint8_t> data(CSEVIRIPrologue::kDataLength, 0);
    // Channel 8: slope 0.2, offset -10.2, big-endian; the HRV grid's columns 11136.
    auto putBig = [&](size_t fileOffset, const void* value, size_t bytes) {
        // Reverses the value's bytes. On a little-endian host the most significant byte is p[bytes
        // - 1], and it lands at the lowest file offset, as big-endian order requires.
        const auto* p = static_cast<const uint8_t*>(value);
        for (size_t k = 0; k < bytes; ++k) data[fileOffset + k] = p[bytes - 1 - k];
    };
    const double slope = 0.2, offset = -10.2;
    // A channel takes 16 bytes, an 8-byte slope and then an 8-byte offset, so channel 8 begins 128
    // bytes into the table.
    const size_t cal = CSEVIRIPrologue::kCalibrationOffset - 1 + 8 * 16;  // file offsets lack the version byte
    putBig(cal, &slope, 8);
    putBig(cal + 8, &offset, 8);
    const int32_t columns = 11136;
    putBig(CSEVIRIPrologue::kImageDescriptionOffset - 1 + 26, &columns, 4);

    CSEVIRIPrologue prologue;
    ASSERT_TRUE(prologue.Read(data.data(), data.size()));
    double s = 0, o = 0;
    ASSERT_TRUE(prologue.GetCalibration(8, &s, &o));
    EXPECT_EQ(s, 0.2);
    EXPECT_EQ(o, -10.2);
    EXPECT_EQ(o + s * 500, 89.8);
    uint8_t record[CSEVIRIPrologue::kImageDescriptionLength];
    ASSERT_TRUE(prologue.GetImageDescription(record));
    int32_t read = 0;
    // The copied description starts at its own first byte, so the column count is at 26 here, with
    // no adjustment for the version byte.
    std::memcpy(&read, record + 26, 4);
    EXPECT_EQ(read, 11136);

    CSEVIRIPrologue copy;
    copy.CopyFrom(prologue);
    EXPECT_EQ(copy.GetBuffer(), prologue.GetBuffer());
}

// The real size of the file bounds the read: a prologue cut anywhere before the end of its
// records is refused, whatever its headers claim.
TEST(SEVIRIPrologue, TruncatedPrologueIsRefused) {
    test::TempDir dir("prologue");
    const fs::path real = RealPrologue();
    // The offset comes from the whole file, since a copy cut inside its headers could not supply
    // it.
    const uint64_t offset = DataOffset(real);
    std::ifstream in(real, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The lengths give an empty file, a 50-byte stub, the headers with no data, a cut within the
    // data, and a file one byte short.
    for (size_t keep : {size_t{0}, size_t{50}, static_cast<size_t>(offset), static_cast<size_t>(offset) + 387100,
                        whole.size() - 1}) {
        const fs::path cut = dir / "cut";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before Open reads it.
        std::ofstream(cut, std::ios::binary | std::ios::trunc).write(whole.data(), static_cast<std::streamsize>(keep));
        CSEVIRIPrologue prologue;
        EXPECT_FALSE(prologue.Open(cut.string(), offset)) << keep;
        EXPECT_FALSE(prologue.IsRead());
        EXPECT_NE(prologue.GetProblem().find("truncated"), std::string::npos) << prologue.GetProblem();
    }
    CSEVIRIPrologue missing;
    EXPECT_FALSE(missing.Open((dir / "none").string(), 0));
    EXPECT_NE(missing.GetProblem().find("does not open"), std::string::npos);
    // The length is the right one, so the null pointer alone must cause the refusal.
    EXPECT_FALSE(missing.Read(nullptr, CSEVIRIPrologue::kDataLength));
}

}  // namespace
}  // namespace halvarn
