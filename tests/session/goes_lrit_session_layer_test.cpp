// The GOES session layer: picture files described by image structure records, zip files
// replaced by their member, Rice files counted as not compressed; and the picture probe.
#include "session/goes_lrit_session_layer.h"

#include <gtest/gtest.h>

#include "archive_fixtures.h"
#include "gk2a_test_files.h"
#include "forge/test_pictures.h"
#include "platform/image_kit/image_kit.h"
#include "transport/goes_lrit_records.h"
#include "transport/xrit_writer.h"
#include "xrit_session_fixture.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> NOAABody(uint8_t compression) { return {'N', 'O', 'A', 'A', 0, 1, 0, 2, 0, 3, compression}; }

std::vector<uint8_t> GOESFile(uint8_t fileType, uint8_t noaa, const std::string& name,
                              const std::vector<uint8_t>& data) {
    test::XritWriter writer(fileType);
    writer.Text(4, name).Record(129, NOAABody(noaa)).Data(data);
    return writer.Bytes();
}

// Width, height and bits per pixel of pictures made by their own libraries.
TEST(PictureProbe, MeasuresPicturesAndRefusesOthers) {
    test::TempDir dir;
    test::WriteFile(dir / "p.pgm", [] {
        std::string header = "P5\n30 20\n255\n";
        std::vector<uint8_t> b(header.begin(), header.end());
        b.resize(b.size() + 600, 0x40);
        return b;
    }());
    ASSERT_EQ(test::RunCommand("cd '" + dir.path().string() + "' && cjpeg -grayscale p.pgm > p.jpg"), 0);
    const std::vector<uint8_t> jpeg = test::FileBytes(dir / "p.jpg");
    const std::vector<uint8_t> jp2 = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int w, h, bits;
    } cases[] = {{"gif 4 bits", test::MakeGif(33, 17, 4), 33, 17, 4},
                 {"gif 8 bits", test::MakeGif(5, 300, 8), 5, 300, 8},
                 {"png grey", test::MakePng(64, 3, false), 64, 3, 8},
                 {"png rgb", test::MakePng(7, 9, true), 7, 9, 24},
                 {"jpeg grey", jpeg, 30, 20, 8},
                 {"jpeg 2000", jp2, 0, 0, 0},
                 {"truncated png", [] {
                      auto png = test::MakePng(8, 8, false);
                      png.resize(20);
                      return png;
                  }(), 0, 0, 0},
                 {"text", {'h', 'e', 'l', 'l', 'o'}, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        image_kit::TPictureInfo info;
        bool measured = false;
        try {
            const image_kit::TPictureInfo found = image_kit::ProbePicture(c.bytes.data(), c.bytes.size());
            info = found;
            measured = true;
        } catch (const CImageKitError&) {
        }
        EXPECT_EQ(measured, c.w != 0);
        EXPECT_EQ(info.width, c.w);
        EXPECT_EQ(info.height, c.h);
        EXPECT_EQ(info.bitsPerPixel, c.bits);
    }
}

class GOESSessionLayerTest : public ::testing::Test {
protected:
    GOESSessionLayerTest() : layer(f.work.string()) {
        f.Attach(layer, settings, {"Image data", "Alpha-numeric text", "DCS data"});
        f.Apply();
    }
    // The one file handed up, opened again from its bytes.
    std::unique_ptr<CXRITFile> TakeOne() {
        auto up = f.keeper.Take();
        EXPECT_EQ(up.size(), 1u);
        if (up.size() != 1) return nullptr;
        test::WriteFile(f.dir / "up", up[0].bytes);
        auto file = std::make_unique<CXRITStandInFile>(CAcquiredFile::kGOESLRITFile);
        EXPECT_TRUE(file->Open((f.dir / "up").string(), false));
        return file;
    }
    std::vector<uint8_t> Data(CXRITFile& file) {
        std::vector<uint8_t> data;
        uint64_t size = 0;
        EXPECT_TRUE(file.ReadData(data, size, 1, true));
        return data;
    }

    test::SessionFixture f;
    CGOESLRITSessionLayer layer;
    CGOESLRITSessionLayerSettings settings;
};

// A text file carrying a GIF becomes an image data file of the GIF's size with compression
// flag 1; the GIF stays the data field and the extracted file is a ".gif".
TEST_F(GOESSessionLayerTest, GifTextFileBecomesImageFile) {
    const auto gif = test::MakeGif(40, 25, 4);
    test::WriteFile(f.work / "chart.lrit", GOESFile(2, 5, "chart", gif));
    f.Process("chart.lrit", CAcquiredFile::kGOESLRITFile);
    auto out = TakeOne();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->m_primaryHeader.fileTypeCode, 0);
    EXPECT_EQ(out->m_imageStructureHeader.recordLength, 9);
    EXPECT_EQ(out->m_imageStructureHeader.NB, 4);
    EXPECT_EQ(out->m_imageStructureHeader.NC, 40);
    EXPECT_EQ(out->m_imageStructureHeader.NL, 25);
    EXPECT_EQ(out->m_imageStructureHeader.compressionFlag, 1);
    EXPECT_EQ(Data(*out), gif);
    const auto extracted = test::FilesUnder(f.dir / "extracted");
    ASSERT_EQ(extracted.size(), 1u);
    EXPECT_EQ(fs::path(extracted[0]).extension(), ".gif");
    EXPECT_EQ(test::FilesUnder(f.dir / "archive").size(), 1u);
}

// A JPEG 2000 picture cannot be measured: the file goes on unchanged, extracted as ".jp2".
TEST_F(GOESSessionLayerTest, Jpeg2000PictureIsLeftAlone) {
    const std::vector<uint8_t> jp2 = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 1, 2, 3};
    const auto sent = GOESFile(2, 3, "sat", jp2);
    test::WriteFile(f.work / "sat.lrit", sent);
    f.Process("sat.lrit", CAcquiredFile::kGOESLRITFile);
    auto up = f.keeper.Take();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].bytes, sent);
    const auto extracted = test::FilesUnder(f.dir / "extracted");
    ASSERT_EQ(extracted.size(), 1u);
    EXPECT_EQ(fs::path(extracted[0]).extension(), ".jp2");
}

// A zip file holding a PNG is replaced at its path by the PNG behind headers whose NOAA code
// is 4 and whose image structure record describes the picture.
TEST_F(GOESSessionLayerTest, ZipIsReplacedByItsMember) {
    const auto png = test::MakePng(12, 10, false);
    test::WriteFile(f.dir / "RADAR.PNG", png);
    test::RunIn(f.dir.path(), "zip -q -X radar.zip RADAR.PNG");
    test::WriteFile(f.work / "radar.lrit", GOESFile(2, 10, "radar", test::FileBytes(f.dir / "radar.zip")));
    f.Process("radar.lrit", CAcquiredFile::kGOESLRITFile);
    auto up = f.keeper.Take();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].path, (f.work / "radar.lrit").string());
    test::WriteFile(f.dir / "up", up[0].bytes);
    CXRITStandInFile out(CAcquiredFile::kGOESLRITFile);
    ASSERT_TRUE(out.Open((f.dir / "up").string(), false));
    TGOESNOAAHeader noaa;
    ASSERT_TRUE(ReadGOESNOAAHeader(out, &noaa));
    EXPECT_EQ(noaa.compression, 4);
    EXPECT_EQ(out.m_imageStructureHeader.NC, 12);
    EXPECT_EQ(out.m_imageStructureHeader.NL, 10);
    EXPECT_EQ(out.m_imageStructureHeader.compressionFlag, 1);
    EXPECT_EQ(Data(out), png);
    EXPECT_EQ(f.Counts()[CSessionLayerJob::kDecompressed], 1u);
    const auto extracted = test::FilesUnder(f.dir / "extracted");
    ASSERT_EQ(extracted.size(), 1u);
    EXPECT_EQ(fs::path(extracted[0]).extension(), ".png");
    // Nothing of the zip or its temporary copies is left in the working folder.
    EXPECT_EQ(test::FilesUnder(f.work).size(), 0u);
}

// A Rice file (decompressed packet by packet below) counts "Not compressed" and is handed up
// as it came; a damaged zip fails with "Not decompressed" and stays where it was.
TEST_F(GOESSessionLayerTest, RiceAndDamagedZip) {
    test::XritWriter writer(0);
    writer.ImageStructure(8, 4, 2, 1).Text(4, "vis").Record(129, NOAABody(1)).Data(test::Payload(8, 1));
    test::WriteFile(f.work / "vis.lrit", writer.Bytes());
    f.Process("vis.lrit", CAcquiredFile::kGOESLRITFile);
    EXPECT_EQ(f.keeper.Take().size(), 1u);
    EXPECT_EQ(f.Counts()[CSessionLayerJob::kNotCompressed], 1u);

    const auto broken = GOESFile(2, 10, "broken", test::Payload(300, 2));
    test::WriteFile(f.work / "broken.lrit", broken);
    auto* file = new CXRITStandInFile(CAcquiredFile::kGOESLRITFile);
    ASSERT_TRUE(file->Open((f.work / "broken.lrit").string(), false));
    auto* job = new CSessionLayerJob(file);
    ASSERT_TRUE(layer.EnqueueJob(job));
    layer.LoopTurn();
    EXPECT_TRUE(f.keeper.Take().empty());
    EXPECT_EQ(f.Counts()[CSessionLayerJob::kNotDecompressed], 1u);
    EXPECT_EQ(test::FileBytes(f.work / "broken.lrit"), broken);
}

}  // namespace
}  // namespace halvarn
