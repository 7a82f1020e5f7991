// The GK-2A session layer: enciphered, JPEG-compressed files come out deciphered and
// decompressed in place; files whose key is missing are archived as they came.
#include "session/gk2a_xrit_session_layer.h"

#include <gtest/gtest.h>

#include "gk2a_test_files.h"
#include "platform/jpeg_test_encoder.h"
#include "platform/registry.h"
#include "transport/xrit_kept_records.h"
#include "transport/xrit_writer.h"
#include "xrit_session_fixture.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::KeyOf;

constexpr uint64_t kMac = 0x001122334455ull;
const auto kKey = KeyOf(0x5B5A57676A56676Eull);

std::vector<uint16_t> Samples(int w, int h, int seed) {
    std::vector<uint16_t> s(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint16_t>((i * 13 + i / 7 + seed * 31) & 0xFF);
    return s;
}

// A GK-2A LRIT image segment: lossless JPEG (compression flag 1), enciphered under the key
// number (0: not enciphered).
std::vector<uint8_t> Segment(const std::vector<uint16_t>& samples, int w, int h, uint32_t keyNumber,
                             const std::string& name = "IMG_FD_IR105") {
    test::LosslessJpegParams p;
    p.width = w;
    p.height = h;
    std::vector<uint8_t> field = test::EncodeLosslessJpeg(samples, p);
    if (keyNumber) field = test::Encipher(field, kKey);
    test::XritWriter writer(0);
    writer.ImageStructure(8, static_cast<uint16_t>(w), static_cast<uint16_t>(h), 1)
        .Text(4, name)
        .Record(7, {uint8_t(keyNumber >> 24), uint8_t(keyNumber >> 16), uint8_t(keyNumber >> 8), uint8_t(keyNumber)})
        .Data(field);
    return writer.Bytes();
}

class GK2ASessionLayerTest : public ::testing::Test {
protected:
    GK2ASessionLayerTest() : layer(f.work.string()) {
        f.Attach(layer, settings, {"Image data"});
        test::WriteFile(f.dir / "ekm", test::MakeKeyMessage({{5, kKey}}, kMac));
        EXPECT_TRUE(settings.decryptor.ImportKeyMessage((f.dir / "ekm").string(), kMac));
    }
    test::SessionFixture f;  // first: the layer works in its folder
    CGK2AXRITSessionLayer layer;
    CGK2AXRITSessionLayerSettings settings;
};

TEST_F(GK2ASessionLayerTest, EncipheredJpegSegmentComesOutPlain) {
    f.Apply();
    const int w = 40, h = 24;
    const auto samples = Samples(w, h, 1);
    test::WriteFile(f.work / "seg1.lrit", Segment(samples, w, h, 5));
    f.Process("seg1.lrit", CAcquiredFile::kCOMSXRITFile);

    auto up = f.keeper.Take();
    ASSERT_EQ(up.size(), 1u);
    test::WriteFile(f.dir / "up.lrit", up[0].bytes);  // the job took its file along
    CXRITStandInFile out(CAcquiredFile::kCOMSXRITFile);
    ASSERT_TRUE(out.Open((f.dir / "up.lrit").string(), false));
    EXPECT_FALSE(out.IsEncrypted(false));
    TGK2AKeyHeader key;
    ASSERT_TRUE(ReadGK2AKeyHeader(out, &key));
    EXPECT_EQ(key.keyNumber, 0u);
    EXPECT_EQ(out.m_imageStructureHeader.compressionFlag, 0);
    EXPECT_FALSE(out.IsCompressed(false));
    std::vector<uint8_t> data;
    uint64_t size = 0;
    ASSERT_TRUE(out.ReadData(data, size, 1, true));
    EXPECT_EQ(data, std::vector<uint8_t>(samples.begin(), samples.end()));
    EXPECT_EQ(f.Counts()[CSessionLayerJob::kDecrypted], 1u);
    EXPECT_EQ(f.Counts()[CSessionLayerJob::kDecompressed], 1u);
    EXPECT_EQ(f.Counts()[CSessionLayerJob::kArchived], 1u);
    // The archived copy is the plain file; the extracted data field is named by type.
    auto archived = test::FilesUnder(f.dir / "archive");
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(test::FileBytes(f.dir / "archive" / archived[0]), up[0].bytes);
    auto extracted = test::FilesUnder(f.dir / "extracted");
    ASSERT_EQ(extracted.size(), 1u);
    EXPECT_NE(extracted[0].find(".image"), std::string::npos);
}

// Key number 0 counts "Not encrypted"; a plain segment is still decompressed.
TEST_F(GK2ASessionLayerTest, KeyNumberZeroIsNotEncrypted) {
    f.Apply();
    const auto samples = Samples(16, 8, 2);
    test::WriteFile(f.work / "plain.lrit", Segment(samples, 16, 8, 0));
    f.Process("plain.lrit", CAcquiredFile::kCOMSXRITFile);
    ASSERT_EQ(f.keeper.Take().size(), 1u);
    EXPECT_EQ(f.Counts()[CSessionLayerJob::kNotEncrypted], 1u);
    EXPECT_EQ(f.Counts()[CSessionLayerJob::kDecompressed], 1u);
}

// Without the key the files are archived exactly as they came and go no further; one log
// line per key number and day says so.
TEST_F(GK2ASessionLayerTest, FilesWithoutTheirKeyAreKeptEnciphered) {
    f.Apply();
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 3; ++i) {
        sent.push_back(Segment(Samples(16, 8, i), 16, 8, 6, "IMG_" + std::to_string(i)));
        test::WriteFile(f.work / ("k6_" + std::to_string(i) + ".lrit"), sent.back());
        f.Process("k6_" + std::to_string(i) + ".lrit", CAcquiredFile::kCOMSXRITFile);
    }
    EXPECT_TRUE(f.keeper.Take().empty());
    auto archived = test::FilesUnder(f.dir / "archive");
    ASSERT_EQ(archived.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(test::FileBytes(f.dir / "archive" / archived[size_t(i)]), sent[size_t(i)]);
    EXPECT_EQ(f.LinesWith("No decryption key for key number 6"), 1u);
    EXPECT_EQ(f.Counts()[CSessionLayerJob::kDecryptError], 3u);
}

// The key table is kept under the layer's key, sub-key "Decryptor", the keys under "Keys".
TEST_F(GK2ASessionLayerTest, SettingsKeepTheKeyTable) {
    const std::string key = "Software\\Halvarn\\GK2A\\Session";
    ASSERT_TRUE(settings.Save(RegCurrentUser(), key, nullptr));
    CGK2AXRITSessionLayerSettings loaded;
    ASSERT_TRUE(loaded.Load(RegCurrentUser(), key, true, nullptr));
    EXPECT_TRUE(loaded.decryptor.HasKey(5));
    CGK2AXRITSessionLayerSettings copy(loaded);
    EXPECT_EQ(copy.decryptor.GetKeys(), settings.decryptor.GetKeys());
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKey(RegCurrentUser(), key + "\\Decryptor\\Keys", &h), 0);
    if (h) RegCloseKey(h);
    for (const char* type : {"Unknown", "Image data", "Alpha-numeric text", "Other"})
        EXPECT_EQ(loaded.outputArchive.entries.count(type), 1u) << type;
}

}  // namespace
}  // namespace halvarn
