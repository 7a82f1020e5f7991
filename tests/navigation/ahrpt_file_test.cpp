// Metop AHRPT files: an AVHRR stream forged by tests/orbits/ahrpt_forge.py lined into a
// file, the names, the archive versions and the name tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "foundation/time_ex.h"
#include "navigation/ahrpt_file.h"
#include "navigation/satellite_settings.h"
#include "orbits/ahrpt_packet.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Stream buffer iterators copy the bytes as they are, white space included. A file that cannot be
// opened gives an empty vector.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr int64_t kPassTime = 1275395445;  // 2010-06-01 12:30:45 UTC

// The record points at the local settings, which end with this function, so that pointer is good
// only during the constructor call. The defaults suit tests that need no real stream, as the path
// is then used for names alone.
std::unique_ptr<CAHRPTFile> MakeFile(int apid, const std::string& path = "/tmp/x/stream.raw",
                                     const std::string& satellite = "Metop-A") {
    CSatelliteSettings settings;
    settings.name = satellite;
    TAHRPTFileRecord record;
    record.path = path;
    record.passTime = kPassTime;
    record.passDirection = 5;
    record.satellite = &settings;
    record.spacecraft = 12;
    record.apid = int16_t(apid);
    return std::make_unique<CAHRPTFile>(record);
}

TEST(AHRPTFile, AVHRRStreamIsLinedCountedAndRead) {
    test::TempDir dir("ahrptfile");
    int status = -1;
    test::CommandOutput("/usr/bin/python3 " + (test::SourceDir() / "tests/orbits/ahrpt_forge.py").string() + " " +
                            dir.path().string() + " avhrr 6000",
                        &status);
    // The status starts at -1, so a command that does not run at all leads to a skip as well, not
    // to a failure.
    if (status != 0) GTEST_SKIP() << "python3 with numpy and crcmod is needed to forge the stream";
    auto file = MakeFile(103, (dir / "stream.bin").string());
    EXPECT_EQ(file->GetSatellite().dataType, 3);  // AHRPT when the settings had none
    TAHRPTPacketCounts counts;
    // Indexing fills the line table, and the line counts, times and statistics checked below rest
    // on it.
    ASSERT_TRUE(file->IndexPackets(&counts));
    EXPECT_EQ(counts.packets, 6000);  // 6000 lines, one lost, one sent twice
    EXPECT_EQ(counts.rejected, 0);
    EXPECT_EQ(counts.repeated, 1);
    EXPECT_EQ(counts.unplaced, 6000 - 5440);
    EXPECT_EQ(file->GetLineTable().size(), 5440u);
    EXPECT_EQ(file->CountMissingLines(), 1);
    EXPECT_EQ(file->GetLineTable()[100], -1);
    EXPECT_EQ(file->GetLineTable()[99], 99);
    EXPECT_EQ(file->GetLineTable()[101], 100);
    EXPECT_EQ(file->GetLineTable()[201], 201);  // behind the repeated line 200
    EXPECT_EQ(file->GetLines("", true), 5440);
    EXPECT_EQ(file->GetImageLines("", true), 5440);
    EXPECT_EQ(file->GetColumns("", true), 2048);
    EXPECT_EQ(file->GetBitsPerPixel("", true), 10);
    EXPECT_TRUE(file->IsImage(true));
    EXPECT_DOUBLE_EQ(file->GetFirstLineTime(), 85800000.0);  // 23:50
    EXPECT_DOUBLE_EQ(file->GetLastLineTime(), 306500.0);     // line 5439, after midnight
    ASSERT_EQ(file->GetStatistics().GetChannelCount(), 5);
    // The lost line adds no samples: 5439 lines, not 5440, are counted, although GetLines includes
    // it.
    EXPECT_EQ(file->GetStatistics()[4].count, 2048u * 5439u);

    // The first packet's samples, read through a packet the file makes.
    std::unique_ptr<CDataUnit> unit(file->CreateDataUnit());
    // The file picks the packet class by its APID; the raw pointer it returns is owned by unit.
    auto* packet = dynamic_cast<CAHRPTAVHRRHRPacket*>(unit.get());
    ASSERT_NE(packet, nullptr);
    const auto bytes = ReadBytes(dir / "stream.bin");
    ASSERT_TRUE(packet->Set(bytes.data(), 12966, true));
    const auto samples = ReadBytes(dir / "stream_samples0.bin");
    for (int c = 0; c < 5; ++c) {
        std::vector<uint16_t> values(2048);
        ASSERT_TRUE(packet->GetChannelValues(values.data(), 0, 1, 2048, c, false));
        // The reference holds one channel after another, 2048 samples of two bytes each. Channel 2
        // starts at byte 2 * 2048 * 2 = 8192, and 4096 bytes are compared.
        ASSERT_EQ(std::memcmp(values.data(), samples.data() + 2 * 2048 * c, 4096), 0) << c;
    }
}

TEST(AHRPTFile, NamesAndStreamGeometry) {
    auto file = MakeFile(103);
    // The name is built from the pass time and the APID padded to four digits, while the file on
    // disk is called stream.raw. The second argument adds the folder, and false for the first
    // gives the name on disk.
    EXPECT_EQ(file->GetCanonicalName(true, false, true), "20100601_123045_0103.ahrpt");
    EXPECT_EQ(file->GetCanonicalName(true, true, true), "/tmp/x/20100601_123045_0103.ahrpt");
    EXPECT_EQ(file->GetCanonicalName(false, false, true), "stream.raw");
    EXPECT_EQ(file->GetPreviewName("", false, false, true), "20100601_123045 preview");
    EXPECT_TRUE(file->IsPrimaryStream());
    EXPECT_FALSE(file->IsSecondaryStream());
    int apid = 0;
    int64_t time = 0;
    ASSERT_TRUE(CAHRPTFile::ParseName("20100601_123045_0103.ahrpt", &apid, &time));
    EXPECT_EQ(apid, 103);
    EXPECT_EQ(time, kPassTime);
    // Wrong shapes and impossible dates alike are refused: a missing or three-digit APID, month
    // 13, 30 February, hour 24, a wrong separator. A sign or a blank among the digits must fail
    // too, though number parsers often accept them.
    for (const char* bad : {"20100601_123045.ahrpt", "20100601_123045_010.ahrpt", "20101301_123045_0103.ahrpt",
                            "20100230_123045_0103.ahrpt", "20100601_243045_0103.ahrpt", "2010-601_123045_0103.ahrpt",
                            "20100601_1230 5_0103.ahrpt", "20100601-123045_0103.ahrpt", ""}) {
        // The marker shows that a failed parse leaves the caller's APID untouched.
        apid = -5;
        EXPECT_FALSE(CAHRPTFile::ParseName(bad, &apid, &time)) << bad;
        EXPECT_EQ(apid, -5);
    }

    // APID 6 carries no image, so its geometry answers are 0 and its preview name is empty.
    auto admin = MakeFile(6);
    EXPECT_EQ(admin->GetDescription(true), "Metop-A, AHRPT, Admin, Packet");
    EXPECT_EQ(admin->GetColumns("", true), 0);
    EXPECT_EQ(admin->GetLines("", true), 0);
    EXPECT_EQ(admin->GetBitsPerPixel("", true), 0);
    EXPECT_EQ(admin->GetPreviewName("", false, false, true), "");
    EXPECT_FALSE(admin->IsImage(true));
    EXPECT_EQ(admin->GetSourceName(true), "AHRPT");
    EXPECT_EQ(admin->GetServiceName(true), "AHRPT");
    EXPECT_EQ(admin->GetDataType(true), 10);
    // The first argument appends the type code in brackets. An unknown APID gets plain "Unknown"
    // even when the code is asked for.
    EXPECT_EQ(admin->GetTypeName(true, false, true), "Housekeeping (14)");
    std::unique_ptr<CDataUnit> unit(admin->CreateDataUnit());
    EXPECT_NE(dynamic_cast<CAHRPTPacket*>(unit.get()), nullptr);
    EXPECT_EQ(MakeFile(36)->GetTypeName(true, false, true), "Unknown");
    // No packet class fits an unknown APID, so callers have to expect null.
    EXPECT_EQ(MakeFile(36)->CreateDataUnit(), nullptr);
}

TEST(AHRPTFile, ArchiveVersions) {
    // Reading back looks the class up by its code, 210, so it must be registered first. The
    // registry outlives this test, hence the removal at the end.
    RegisterAHRPTFileClass();
    auto file = MakeFile(104);
    // The two codes differ in all parts, so swapping first and last on the way through the archive
    // would show.
    file->SetTimeCodes(CCCSDSLevel1TimeCode(7452, 1000, 5), CCCSDSLevel1TimeCode(7453, 2000, 6));
    file->SetLine(0, 0);
    file->SetLine(1, 1);
    file->RebuildLineTable(true);
    std::vector<uint8_t> stored;
    {
        CArchiveStream ar(&stored, CArchiveStream::kStore);
        ASSERT_TRUE(WriteAcquiredFile(ar, *file));
    }
    std::unique_ptr<CAcquiredFile> back;
    {
        // The load stream takes a pointer to bytes it may change; working on a copy keeps the
        // original for the comparison further down.
        auto copy = stored;
        CArchiveStream ar(&copy, CArchiveStream::kLoad);
        back.reset(ReadAcquiredFile(ar, 210));
    }
    ASSERT_NE(back, nullptr);
    auto* ahrpt = dynamic_cast<CAHRPTFile*>(back.get());
    ASSERT_NE(ahrpt, nullptr);
    EXPECT_EQ(ahrpt->GetAPID(), 104);
    EXPECT_EQ(ahrpt->GetSpacecraft(), 12);
    EXPECT_TRUE(ahrpt->HasPacketHeaders());
    EXPECT_EQ(ahrpt->GetFirstTimeCode(), CCCSDSLevel1TimeCode(7452, 1000, 5));
    EXPECT_EQ(ahrpt->GetLastTimeCode(), CCCSDSLevel1TimeCode(7453, 2000, 6));
    EXPECT_EQ(ahrpt->GetLines("", true), 2);
    EXPECT_EQ(ahrpt->GetCanonicalName(true, false, true), "20100601_123045_0104.ahrpt");
    std::vector<uint8_t> again;
    {
        CArchiveStream ar(&again, CArchiveStream::kStore);
        ASSERT_TRUE(WriteAcquiredFile(ar, *ahrpt));
    }
    EXPECT_EQ(again, stored);  // version 3 stored again byte for byte

    // Versions 1 and 2 end before the headers flag, which then reads as 0.
    const std::vector<uint8_t> codes = [&] {
        std::vector<uint8_t> b;
        CArchiveStream ar(&b, CArchiveStream::kStore);
        CCCSDSLevel1TimeCode(7452, 1000, 5).Serialize(ar);
        CCCSDSLevel1TimeCode(7453, 2000, 6).Serialize(ar);
        // The bytes are returned while the stream still exists, so they have to be flushed by hand
        // before that.
        ar.Flush();
        return b;
    }();
    // Counted back from the end: 4 bytes of headers flag, the two time codes, fields of 2 and 1
    // bytes, then the version's own 4. The version thus starts codes.size() + 11 bytes before the
    // end, and a field added behind it must enter this sum.
    const size_t versionAt = stored.size() - 4 - codes.size() - 2 - 1 - 4;
    for (int32_t version : {1, 2}) {
        auto old = stored;
        // Dropping the last 4 bytes removes the flag. The version lies in front of them, so
        // versionAt still holds.
        old.resize(old.size() - 4);
        std::memcpy(old.data() + versionAt, &version, 4);
        CArchiveStream ar(&old, CArchiveStream::kLoad);
        std::unique_ptr<CAcquiredFile> loaded(ReadAcquiredFile(ar, 210));
        ASSERT_NE(loaded, nullptr) << version;
        auto* v = dynamic_cast<CAHRPTFile*>(loaded.get());
        EXPECT_FALSE(v->HasPacketHeaders()) << version;
        EXPECT_EQ(v->GetAPID(), 104);
        EXPECT_EQ(v->GetLastTimeCode(), CCCSDSLevel1TimeCode(7453, 2000, 6));
    }
    UnregisterAcquiredFileClass(210);
}

// Rows sit at the first and last identifiers of the ranges and just outside them: 213 is the last
// slot of its group, 214 is unknown and 216 opens the next group. Unknown identifiers answer -1
// and "Unknown" throughout.
TEST(AHRPTFile, NameTablesAtBoundaryIdentifiers) {
    struct Row {
        int apid;
        int code;
        const char* type;
        // Answered by GetSubtypeName; the field column below is answered by GetProductText.
        const char* packetType;
        const char* field;
    } rows[] = {
        {0, -1, "Unknown", "Unknown", "Unknown"},
        {1, 14, "Housekeeping", "Satellite", "Data"},
        {3, 14, "Housekeeping", "GRAS nav, reduced", "Data"},
        {4, -1, "Unknown", "Unknown", "Unknown"},
        {6, 14, "Housekeeping", "Admin", "Packet"},
        {33, -1, "Unknown", "Unknown", "Unknown"},
        {34, 7, "MHS", "MHS", "Data"},
        {35, 6, "A-DCS", "A-DCS", "Data"},
        {36, -1, "Unknown", "Unknown", "Unknown"},
        {37, 5, "SEM", "SEM", "Data"},
        {38, 4, "HIRS/4", "HIRS/4", "Data"},
        {39, 15, "AMSU", "AMSU-A1", "Data"},
        {40, 15, "AMSU", "AMSU-A2", "Data"},
        {41, -1, "Unknown", "Unknown", "Unknown"},
        {63, -1, "Unknown", "Unknown", "Unknown"},
        {64, 1, "AVHRR", "AVHRR LR", "Channel 1"},
        {66, 1, "AVHRR", "AVHRR LR", "Channel 3A"},
        {67, 1, "AVHRR", "AVHRR LR", "Channel 3B"},
        {70, 1, "AVHRR", "AVHRR LR", "Calibration"},
        {71, -1, "Unknown", "Unknown", "Unknown"},
        {103, 0, "AVHRR", "AVHRR HR", "Day data"},
        {104, 0, "AVHRR", "AVHRR HR", "Night data"},
        {105, -1, "Unknown", "Unknown", "Unknown"},
        {130, 8, "IASI", "IASI spectrum", "Pixel 1"},
        {145, 8, "IASI", "IASI spectrum", "Pixel 4"},
        {150, 8, "IASI", "IASI image", "Data"},
        {151, -1, "Unknown", "Unknown", "Unknown"},
        {160, 8, "IASI", "IASI spectrum", "Verification"},
        {180, 8, "IASI", "IASI aux", "Data"},
        {207, -1, "Unknown", "Unknown", "Unknown"},
        {208, 9, "ASCAT", "ASCAT proc data, no ext calib", "Ant slot 0"},
        {213, 9, "ASCAT", "ASCAT proc data, no ext calib", "Ant slot 5"},
        {214, -1, "Unknown", "Unknown", "Unknown"},
        {216, 9, "ASCAT", "ASCAT proc data, ext calib", "ANTLF"},
        {221, 9, "ASCAT", "ASCAT proc data, ext calib", "ANTRA"},
        {222, -1, "Unknown", "Unknown", "Unknown"},
        {224, 9, "ASCAT", "ASCAT proc noise, no ext calib", "Ant slot 0"},
        {229, 9, "ASCAT", "ASCAT proc noise, no ext calib", "Ant slot 5"},
        {232, 9, "ASCAT", "ASCAT proc noise, ext calib", "ANTLF"},
        {237, 9, "ASCAT", "ASCAT proc noise, ext calib", "ANTRA"},
        {240, 9, "ASCAT", "ASCAT raw, no ext calib", "Ant slot 0"},
        {245, 9, "ASCAT", "ASCAT raw, no ext calib", "Ant slot 5"},
        {248, 9, "ASCAT", "ASCAT raw, ext calib", "ANTLF"},
        {250, 9, "ASCAT", "ASCAT raw, ext calib", "ANTLA"},
        {253, 9, "ASCAT", "ASCAT raw, ext calib", "ANTRA"},
        {254, -1, "Unknown", "Unknown", "Unknown"},
        {384, 10, "GOME-2", "GOME-2", "Data"},
        {448, 16, "GRAS", "GRAS meas, nav mode", "Data"},
        {480, 16, "GRAS", "GRAS meas, occ mode", "Data"},
        {481, -1, "Unknown", "Unknown", "Unknown"},
    };
    for (const Row& row : rows) {
        auto file = MakeFile(row.apid);
        EXPECT_EQ(file->GetTypeCode(true), row.code) << row.apid;
        EXPECT_EQ(file->GetTypeName(false, false, true), row.type) << row.apid;
        EXPECT_EQ(file->GetSubtypeName(true), row.packetType) << row.apid;
        EXPECT_EQ(file->GetProductText(true), row.field) << row.apid;
    }
    // These codes belong to no row above but still have names. Names are not unique: 11 and 16 are
    // both GRAS, 2 and 15 both AMSU, so a name cannot be turned back into a code.
    for (int code : {2, 3, 11, 12, 13})
        EXPECT_NE(AHRPTInstrumentName(code), nullptr) << code;
    EXPECT_STREQ(AHRPTInstrumentName(11), "GRAS");
    EXPECT_STREQ(AHRPTInstrumentName(2), "AMSU");
    // A code without a name gives null, which callers must check before using the text.
    EXPECT_EQ(AHRPTInstrumentName(17), nullptr);
}

TEST(AHRPTFile, ResetKeepsTheStreamAndRestoresTheRest) {
    auto file = MakeFile(103);
    // Set away from the default first, so that the true found after Reset proves it was restored.
    file->SetPacketHeaders(false);
    file->SetTimeCodes(CCCSDSLevel1TimeCode(1, 2, 3), CCCSDSLevel1TimeCode(1, 2, 3));
    file->Reset();
    EXPECT_TRUE(file->HasPacketHeaders());
    EXPECT_FALSE(file->GetFirstTimeCode().IsValid());
    EXPECT_EQ(file->GetFirstLineTime(), 0);
    EXPECT_EQ(file->GetAPID(), 103);
    EXPECT_EQ(file->GetStatistics().GetChannelCount(), 5);
    CAHRPTFile copy;
    copy.CopyFrom(*file);
    EXPECT_EQ(copy.GetAPID(), 103);
    EXPECT_EQ(copy.GetClassCode(), 210);
    // A file made without a record has no APID, so the 103 found in the copy came through
    // CopyFrom.
    EXPECT_EQ(CAHRPTFile().GetAPID(), -1);
}

}  // namespace
}  // namespace halvarn
