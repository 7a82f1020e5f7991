// The GK-2A session layer on the GK-2A file class itself (the transport layers make it with
// its service): an enciphered, lossless-JPEG segment comes out deciphered and decompressed,
// and the class reads the result as a plain GK-2A image.
#include <gtest/gtest.h>

#include "gk2a_test_files.h"
#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "platform/jpeg_test_encoder.h"
#include "session/gk2a_xrit_session_layer.h"
#include "transport/xrit_writer.h"
#include "xrit_session_fixture.h"

namespace halvarn {
namespace {

// Sends one segment through the session layer and compares the pixels that come out with those
// that went in. The samples are compressed, then enciphered, and wrapped in an xRIT file; the
// layer has to undo both steps in reverse order. The key must be imported and the settings applied
// before the job is queued.
constexpr uint64_t kMac = 0x001122334455ull;
const auto kKey = test::KeyOf(0x5B5A57676A56676Eull);

TEST(GK2ASession, EncipheredJpegSegmentOfTheMissionClass) {
    RegisterCOMSXRITClasses();
    test::SessionFixture f;
    CGK2AXRITSessionLayer layer(f.work.string());
    CGK2AXRITSessionLayerSettings settings;
    f.Attach(layer, settings, {"Image data"});
    // The key is stored under index 5, the same number that record 7 of the segment carries.
    test::WriteFile(f.dir / "ekm", test::MakeKeyMessage({{5, kKey}}, kMac));
    ASSERT_TRUE(settings.decryptor.ImportKeyMessage((f.dir / "ekm").string(), kMac));
    f.Apply();

    const int w = 40, h = 24;
    std::vector<uint16_t> samples(size_t(w) * h);
    // The mask keeps samples within 8 bits, so narrowing them to bytes at the end loses nothing: i
    // = 40 gives 280 + 8 = 288, stored as 32.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>((i * 7 + i / 5) & 0xFF);
    test::LosslessJpegParams p;
    p.width = w;
    p.height = h;
    const std::string name = "IMG_FD_001_IR105_20200101_000000_03.lrit";
    test::XritWriter writer(0);
    writer.ImageStructure(8, w, h, 1)
        .Navigation("GEOS(128.2)", 10212669, INT32_MAX, 1375, 1375)
        .Text(4, name)
        .Record(7, {0, 0, 0, 5})
        .Record(128, {3, 10, 0, 49})
        .Data(test::Encipher(test::EncodeLosslessJpeg(samples, p), kKey));
    test::WriteFile(f.work / "FAL1.tmp", writer.Bytes());

    // As the GK-2A LRIT transport layer hands it up.
    std::unique_ptr<CAcquiredFile> made(CreateServiceFile(CAcquiredFile::kCOMSXRITFile, 0));
    auto* file = dynamic_cast<CCOMSXRITFile*>(made.get());
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Open((f.work / "FAL1.tmp").string(), true));
    EXPECT_TRUE(file->IsEncrypted(true));
    EXPECT_EQ(file->GetCompressionName(false, false, true), "Lossless JPEG");
    // The job receives the object through release(), so the test no longer owns it and does not
    // use the pointer again.
    auto* job = new CSessionLayerJob(made.release());
    ASSERT_TRUE(layer.EnqueueJob(job));
    layer.LoopTurn();

    auto up = f.keeper.Take();
    ASSERT_EQ(up.size(), 1u);
    test::WriteFile(f.dir / name, up[0].bytes);
    // A fresh object parses the written bytes, so nothing remembered from the input can satisfy
    // these checks.
    CCOMSXRITFile out(CCOMSXRITFile::kLRIT);
    ASSERT_TRUE(out.Open((f.dir / name).string(), false));
    EXPECT_FALSE(out.IsEncrypted(true));
    EXPECT_EQ(out.GetCompressionCode(true), 0);
    EXPECT_EQ(out.GetSourceName(true), "GK-2A");
    EXPECT_EQ(out.GetProductText(true), "FD_IR105");
    EXPECT_EQ(out.GetSegmentNumber(true), 3);
    std::vector<uint8_t> data;
    uint64_t size = 0;
    ASSERT_TRUE(out.ReadData(data, size, 1, true));
    EXPECT_EQ(data, std::vector<uint8_t>(samples.begin(), samples.end()));
}

}  // namespace
}  // namespace halvarn
