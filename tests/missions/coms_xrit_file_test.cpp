// The COMS and GK-2A file class on made LRIT, HRIT and UHRIT headers and on the real COMS-1
// LRIT files: mission by time, names, channels, segments, compression and encryption.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "foundation/time_ex.h"
#include "missions/coms_xrit_file.h"
#include "missions/mission_classes.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

// Record 7 as big-endian bytes: Key(5) is 0, 0, 0, 5. A number other than zero marks the file as
// encrypted, zero as not encrypted.
std::vector<uint8_t> Key(uint32_t number) {
    return {uint8_t(number >> 24), uint8_t(number >> 16), uint8_t(number >> 8), uint8_t(number)};
}
std::vector<uint8_t> Segmentation(uint8_t sequence, uint8_t total, uint16_t firstLine) {
    return {sequence, total, uint8_t(firstLine >> 8), uint8_t(firstLine)};
}

// Writes the made headers to the path and opens them. A service of -1 leaves the service to be
// found from the file's name. The Open check is not fatal, so the object comes back even after a
// failure, with the path in the message.
std::unique_ptr<CCOMSXRITFile> OpenFile(const test::XritWriter& writer, const std::string& path, int32_t service = -1) {
    writer.WriteTo(path);
    auto file = std::make_unique<CCOMSXRITFile>(service);
    EXPECT_TRUE(file->Open(path, false)) << path;
    return file;
}

struct MadeCase {
    const char* annotation;  // empty: the data file's name below
    const char* fileName;
    // -1 lets the name decide: .lrit gives 0, .hrit 1 and .uhrit 2.
    int32_t presetService;
    uint8_t fileType;
    // 0 leaves the image structure record out, as the additional-data rows do.
    uint8_t bits;
    // The meaning depends on the service: flag 1 is lossless JPEG on LRIT but JPEG 2000, code 3,
    // on UHRIT.
    uint8_t compressionFlag;
    uint32_t key;
    // expected
    const char* source;
    int32_t service;
    const char* typeName;
    const char* subtype;
    const char* product;
    int32_t channel;
    double wavelength;
    int32_t kind;
    // For images this follows the mission, 34 for COMS and 57 for GK-2A. Additional data can have
    // a number of its own by type, such as 35 for CTH, or -1.
    int32_t spacecraft;
    const char* time;  // UTC "%Y-%m-%d %H:%M:%S"
    int32_t segment, segments;
    // -1 is unknown, the result without an image structure record on LRIT and HRIT; the UHRIT row
    // without one gives 0.
    int32_t compression;
    const char* compressionName;
    // Being compressed is not simply a code above 0: the CTH row is compressed although its code
    // is -1.
    bool compressed, encrypted, image;
    // Stored and used bits can differ: 16 bits on HRIT hold 10 significant ones, and 14 on UHRIT
    // are stored in 16. The byte order is 1 on LRIT and HRIT and 0 on UHRIT.
    int32_t bitsPerPixel, significantBits, byteOrder;
};

TEST(COMSXRITFile, MadeHeadersAsTheMissionRulesSay) {
    // The dates choose the mission, and not by one changeover day: 2019-07-03 is GK-2A and
    // 2019-07-10 is COMS. That is why channel IR105 is number 13 at 10.4 in the first row but
    // unknown, with number 0 and kind -1, in the COMS row. The .tmp file names carry no usable
    // fields, so a row with an annotation passes only if the annotation is read.
    const MadeCase cases[] = {
        {"IMG_FD_001_IR105_20200101_000000_01.lrit", "a.tmp", -1, 0, 8, 1, 5, "GK-2A", 0, "Image data", "Image",
         "FD_IR105", 13, 10.4, 1, 57, "2020-01-01 00:00:00", 3, 10, 1, "Lossless JPEG", true, true, true, 8, 8, 1},
        {"IMG_FD_010_VI006_20210315_021000_03.hrit", "b.tmp", 1, 0, 16, 2, 0, "GK-2A", 1, "Image data", "Image",
         "FD_VI006", 3, 0.64, 0, 57, "2021-03-15 02:10:00", 3, 10, 2, "Lossy JPEG", true, false, true, 16, 10, 1},
        {"IMG_FD_001_SW038_20220101_001000_01.uhrit", "c.tmp", 2, 0, 14, 1, 0, "GK-2A", 2, "Image data", "Image",
         "FD_SW038", 7, 3.8, 2, 57, "2022-01-01 00:10:00", 3, 10, 3, "JPEG 2000", true, false, true, 16, 14, 0},
        {"IMG_FD_001_nr016_20190703_120000_01.lrit", "d.tmp", -1, 0, 8, 0, 0, "GK-2A", 0, "Image data", "Image",
         "FD_nr016", 6, 1.61, 2, 57, "2019-07-03 12:00:00", 3, 10, 0, "None", false, false, true, 8, 8, 1},
        // The same channel text in a COMS period is unknown to COMS.
        {"IMG_FD_001_IR105_20190710_000000_01.lrit", "e.tmp", -1, 0, 8, 0, 0, "COMS", 0, "Image data", "Image",
         "FD_IR105", 0, 0.0, -1, 34, "2019-07-10 00:00:00", 3, 10, 0, "None", false, false, true, 8, 8, 1},
        {"IMG_ENH_01_WV_20120101_000920_01.lrit", "f.tmp", -1, 0, 8, 0, 0, "COMS", 0, "Image data", "Image",
         "ENH_WV", 3, 6.7, 3, 34, "2012-01-01 00:09:20", 3, 10, 0, "None", false, false, true, 8, 8, 1},
        // Additional data: no channel, type texts and spacecraft by type.
        {"ADD_CTH_02_20120101_033200_00.lrit", "g.tmp", -1, 128, 0, 0, 0, "COMS", 0, "CMDPS analysis data",
         "Additional data", "CTH", 0, 0.0, 5, 35, "2012-01-01 03:32:00", 3, 10, -1, "Unknown", true, false, true, 0, 0,
         1},
        {"ADD_TYP_02_20200101_000000_00.hrit", "h.tmp", -1, 131, 0, 0, 0, "GK-2A", 1, "Typhoon information",
         "Additional data", "TYP", 0, 0.0, -1, 38, "2020-01-01 00:00:00", 3, 10, -1, "Unknown", false, false, true, 0,
         0, 1},
        {"ADD_NWP_02_20200101_000000_00.lrit", "i.tmp", -1, 129, 0, 0, 0, "GK-2A", 0, "NWP data", "Additional data",
         "NWP", 0, 0.0, -1, -1, "2020-01-01 00:00:00", 3, 10, -1, "Unknown", false, false, false, 0, 0, 1},
        // On UHRIT an "Other" file is no picture.
        {"ADD_XYZ_02_20200101_000000_00.uhrit", "j.tmp", -1, 255, 0, 0, 0, "GK-2A", 2, "Other", "Additional data",
         "XYZ", 0, 0.0, -1, 57, "2020-01-01 00:00:00", 3, 10, 0, "None", false, false, false, 16, 0, 0},
        // A name from the headers is one plain file-name component.
        {"../../IMG_FD_001_IR105_20200101_000000_01.lrit", "k.tmp", -1, 0, 8, 0, 0, "GK-2A", 0, "Image data", "Image",
         "FD_IR105", 13, 10.4, 1, 57, "2020-01-01 00:00:00", 3, 10, 0, "None", false, false, true, 8, 8, 1},
        // Without an annotation, the data file's name.
        {"", "IMG_FD_002_IR087_20240501_101500_07.lrit", -1, 0, 8, 0, 0, "GK-2A", 0, "Image data", "Image",
         "FD_IR087", 11, 8.6, 1, 57, "2024-05-01 10:15:00", 3, 10, 0, "None", false, false, true, 8, 8, 1},
    };
    test::TempDir dir("coms");
    for (const MadeCase& c : cases) {
        SCOPED_TRACE(std::string(c.annotation) + " " + c.fileName);
        test::XritWriter writer(c.fileType);
        if (c.bits) writer.ImageStructure(c.bits, 100, 20, c.compressionFlag);
        if (std::string(c.annotation).size()) writer.Text(4, c.annotation);
        // The time stamp is a decoy: day 1 falls in January 1958, so the expected times have to
        // come from the name. Segment 3 differs from the number in the names, apart from the one
        // ending in 03, so here the record has to win.
        writer.TimeStamp(1, 0).Record(7, Key(c.key)).Record(128, Segmentation(3, 10, 41));
        writer.Data(std::vector<uint8_t>(16, 1));
        auto file = OpenFile(writer, (dir / c.fileName).string(), c.presetService);
        EXPECT_EQ(file->GetSourceName(true), c.source);
        EXPECT_EQ(file->GetServiceCode(true), c.service);
        EXPECT_EQ(file->GetTypeName(false, false, true), c.typeName);
        EXPECT_EQ(file->GetSubtypeName(true), c.subtype);
        EXPECT_EQ(file->GetProductText(true), c.product);
        EXPECT_EQ(file->GetChannelNumber("", true), c.channel);
        EXPECT_DOUBLE_EQ(file->GetWavelength("", true), c.wavelength);
        EXPECT_EQ(file->GetChannelKind("", true), c.kind);
        EXPECT_EQ(file->GetSpacecraftCode(true), c.spacecraft);
        EXPECT_EQ(CTimeEx(file->GetTime(true)).FormatUTC("%Y-%m-%d %H:%M:%S"), c.time);
        EXPECT_EQ(file->GetSegmentNumber(true), c.segment);
        EXPECT_EQ(file->GetSegmentCount(true), c.segments);
        EXPECT_EQ(file->GetLastSegmentNumber(true), c.segments);
        EXPECT_EQ(file->GetSegmentFirstLine("", true), 40);  // the record counts from 1
        EXPECT_EQ(file->GetCompressionCode(true), c.compression);
        EXPECT_EQ(file->GetCompressionName(false, false, true), c.compressionName);
        EXPECT_EQ(file->IsCompressed(true), c.compressed);
        EXPECT_EQ(file->IsEncrypted(true), c.encrypted);
        EXPECT_EQ(file->IsImage(true), c.image);
        EXPECT_EQ(file->GetBitsPerPixel("", true), c.bitsPerPixel);
        EXPECT_EQ(file->GetSignificantBits("", true), c.significantBits);
        EXPECT_EQ(file->GetByteOrder(true), c.byteOrder);
    }
}

TEST(COMSXRITFile, ImageBaseNameAndServiceFromTheName) {
    test::TempDir dir("coms");
    const std::string name = "IMG_FD_001_IR105_20200101_000000_07.lrit";
    // No annotation and no data: the headers alone are enough for Open, and the data file's own
    // name supplies the fields.
    auto file = OpenFile(test::XritWriter(0).ImageStructure(8, 10, 10, 0), (dir / name).string());
    // The final segment field is set to 00, so that the segments of one image share a name; 07
    // becomes 00 here. The first argument adds the folder.
    EXPECT_EQ(file->GetImageBaseName(false, true), "IMG_FD_001_IR105_20200101_000000_00.lrit");
    EXPECT_EQ(file->GetImageBaseName(true, true), (dir / "IMG_FD_001_IR105_20200101_000000_00.lrit").string());
    // Without a segmentation record: segment 1 of 1, first line by the base rule.
    EXPECT_EQ(file->GetSegmentNumber(true), 1);
    // The 07 in the name does not count as a segment number, so the file stands as a single whole.
    EXPECT_EQ(file->GetSegmentCount(true), 1);
    EXPECT_EQ(file->GetSegmentFirstLine("", true), 0);
    EXPECT_EQ(file->GetServiceName(true), "LRIT");
    EXPECT_EQ(COMSXRITFileTypeName(132, true, false), "GOCI image data (132)");
    EXPECT_EQ(COMSXRITCompressionName(7, true, false), "Unknown (7)");

    // A name without "_": the xRIT defaults and the time stamp record's time.
    auto plain = OpenFile(test::XritWriter(0).ImageStructure(8, 10, 10, 0).TimeStamp(22645, 3600000),
                          (dir / "plain.tmp").string());
    EXPECT_EQ(plain->GetServiceCode(true), -1);
    EXPECT_EQ(plain->GetProductText(true), "Product");
    EXPECT_EQ(plain->GetSubtypeName(true), "Unknown");
    // Day 22645 counted from 1 January 1958 is 1 January 2020, and 3600000 ms add one hour.
    EXPECT_EQ(CTimeEx(plain->GetTime(true)).FormatUTC("%Y-%m-%d %H:%M:%S"), "2020-01-01 01:00:00");
    // With no segment field to set to 00, the name comes back unchanged.
    EXPECT_EQ(plain->GetImageBaseName(false, true), "plain.tmp");
}

TEST(COMSXRITFile, GK2APlaceholderScalingAndTextType) {
    test::TempDir dir("coms");
    // INT32_MAX and INT32_MIN stand for a missing factor. For GK-2A the replacement grows with the
    // columns, as 40850675 * 2200 / 11000 = 8170135, and the line factor takes the negative of it.
    // Each factor is judged alone: row one keeps its given CFAC, row three its LFAC of 5. At 1000
    // columns, a width without a replacement, the extremes stay.
    struct Case {
        const char* name;
        uint16_t columns;
        int32_t cfac, lfac, wantCfac, wantLfac;
    } cases[] = {
        {"IMG_FD_001_IR105_20200101_000000_01.lrit", 2750, 10212669, INT32_MAX, 10212669, -10212669},
        {"IMG_FD_001_IR105_20200101_000000_01.lrit", 2200, INT32_MIN, INT32_MIN, 8170135, -8170135},
        {"IMG_FD_001_VI006_20200101_000000_01.hrit", 11000, INT32_MAX, 5, 40850675, 5},
        {"IMG_FD_001_IR105_20200101_000000_01.lrit", 1000, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        // A COMS file keeps what it says.
        {"IMG_FD_001_IR1_20120101_000000_01.lrit", 2750, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = OpenFile(test::XritWriter(0).ImageStructure(10, c.columns, 10, 0)
                                 .Navigation("GEOS(128.2)", c.cfac, c.lfac, 1375, 1375)
                                 .Text(4, c.name),
                             (dir / "n.tmp").string());
        // The header fields are read straight after Open, with no getter between, so the
        // replacement has to happen while opening.
        EXPECT_EQ(file->m_imageNavigationHeader.CFAC, c.wantCfac);
        EXPECT_EQ(file->m_imageNavigationHeader.LFAC, c.wantLfac);
    }
    auto text = OpenFile(test::XritWriter(255).Text(4, "ADD_ANT_01_20200101_113500_00.lrit").Data({'h', 'i'}),
                         (dir / "t.tmp").string());
    // A GK-2A file of type 255 with ANT in its name is reported as type 2, text, while the XYZ
    // file in the table further up stays "Other". The COMS file below has an ANT name too and
    // keeps 255.
    EXPECT_EQ(text->GetTypeCode(true), 2);
    EXPECT_EQ(text->GetTypeName(false, false, true), "Alpha-numeric text");
    EXPECT_FALSE(text->IsImage(true));
    auto coms = OpenFile(test::XritWriter(255).Text(4, "ADD_ANT_01_20120101_113500_00.lrit"), (dir / "u.tmp").string());
    EXPECT_EQ(coms->GetTypeCode(true), 255);
}

TEST(COMSXRITFile, DecryptionMarkReachesTheWrittenHeaders) {
    test::TempDir dir("coms");
    auto file = OpenFile(test::XritWriter(0).ImageStructure(8, 4, 1, 1).Record(7, Key(5)).Data({1, 2, 3, 4}),
                         (dir / "IMG_FD_001_IR105_20200101_000000_01.lrit").string());
    ASSERT_TRUE(file->IsEncrypted(true));
    ASSERT_TRUE(file->MarkDecrypted());
    EXPECT_FALSE(file->IsEncrypted(true));
    TGK2AKeyHeader key;
    // Marking sets the key number to zero and keeps the record itself, so the key header can still
    // be read.
    ASSERT_TRUE(file->GetKeyHeader(&key));
    EXPECT_EQ(key.keyNumber, 0u);

    const std::string out = (dir / "written.lrit").string();
    std::FILE* stream = std::fopen(out.c_str(), "wb");
    ASSERT_TRUE(file->WriteHeaders(stream));
    std::fclose(stream);
    CCOMSXRITFile again;
    ASSERT_TRUE(again.Open(out, false));
    // The copy holds headers only. It must still have record 7, now with number zero, or the mark
    // would not have been written but the record merely dropped.
    EXPECT_TRUE(again.GetKeyHeader(&key));
    EXPECT_FALSE(again.IsEncrypted(true));

    // Without a key header there is nothing to mark.
    auto plain = OpenFile(test::XritWriter(0).ImageStructure(8, 4, 1, 0), (dir / "p.tmp").string());
    EXPECT_FALSE(plain->MarkDecrypted());
}

TEST(COMSXRITFile, DamagedMissionRecordsEndTheHeaderWalk) {
    test::TempDir dir("coms");
    // A text record claiming more than the file holds, and one without text.
    test::XritWriter writer(0);
    // The walk takes the records in the order written: 129 is kept, the empty 130 ends it, and the
    // annotation after it is not reached. OpenFile still expects the Open to succeed.
    writer.ImageStructure(8, 4, 1, 0).Record(129, {'a', 'b'}).Record(130, {}).Text(4, "after.lrit");
    auto file = OpenFile(writer, (dir / "d.tmp").string());
    EXPECT_EQ(file->GetTextRecord(129), "ab");
    EXPECT_EQ(file->GetTextRecord(130), "");
    EXPECT_TRUE(file->m_annotationHeader.text.empty());  // the walk ended at record 130

    auto bytes = test::XritWriter(0).Record(131, std::vector<uint8_t>(40, 'x')).Bytes();
    // This leaves 16 bytes of primary header plus 20 of a record that needs 43, 3 for type and
    // length and 40 of text, so 17 text bytes remain.
    bytes.resize(16 + 20);  // record 131 cut short
    const std::string cut = (dir / "cut.tmp").string();
    std::FILE* stream = std::fopen(cut.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fclose(stream);
    CCOMSXRITFile short_;
    // The result of Open is not checked; what counts is that the 17 bytes present are not passed
    // on as a shortened text.
    short_.Open(cut, false);
    EXPECT_EQ(short_.GetTextRecord(131), "");
}

TEST(COMSXRITFile, TransportLayersGetTheClassWithTheirService) {
    RegisterCOMSXRITClasses();
    // The class is asked for by its code, after registration, and the service 1 reaches the object
    // although no file is opened.
    std::unique_ptr<CAcquiredFile> file(CreateServiceFile(CAcquiredFile::kCOMSXRITFile, 1));
    ASSERT_NE(dynamic_cast<CCOMSXRITFile*>(file.get()), nullptr);
    EXPECT_EQ(file->GetServiceCode(true), 1);
    file->ClearCache(false);
    EXPECT_EQ(file->GetServiceCode(false), 1);  // kept through a reset of the cache
    // With true the preset service is dropped as well, unlike the call with false above.
    file->ClearCache(true);
    EXPECT_EQ(file->GetServiceCode(false), -1);
    std::unique_ptr<CCalibration> calibration(static_cast<CCOMSXRITFile*>(file.get())->CreateCalibration(true));
    EXPECT_EQ(calibration, nullptr);  // no primary header: not an image
}

// The real COMS-1 LRIT files: four IR1 segments of the extended northern hemisphere, three
// additional-data files.
TEST(COMSXRITFile, RealCOMSFiles) {
    const auto folder = test::SharedDir() / "testdata" / "coms-lrit";
    struct Case {
        const char* name;
        const char* typeName;
        const char* subtype;
        const char* product;
        int32_t channel;
        double wavelength;
        int32_t kind, spacecraft, segment, segments, firstLine;
        const char* compressionName;
        bool image, compressed;
        // Never inverted: the infra-red counts fall as the temperature rises (the file's own
        // table gives 347.5 K at count 0 and 136.4 K at 237), so the stored values already
        // show warm scenes dark.
        bool thermal = false;
        int32_t imageLines = 0;  // image segments: 309, 309, 308 and 308 lines of 1234
    } cases[] = {
        {"IMG_ENH_01_IR1_20120101_000920_01.lrit", "Image data", "Image", "ENH_IR1", 4, 10.8, 1, 34, 1, 4, 0, "None", true, false, false, 1236},
        {"IMG_ENH_01_IR1_20120101_000920_02.lrit", "Image data", "Image", "ENH_IR1", 4, 10.8, 1, 34, 2, 4, 309, "None", true, false, false, 1236},
        {"IMG_ENH_01_IR1_20120101_000920_03.lrit", "Image data", "Image", "ENH_IR1", 4, 10.8, 1, 34, 3, 4, 618, "None", true, false, false, 1234},
        {"IMG_ENH_01_IR1_20120101_000920_04.lrit", "Image data", "Image", "ENH_IR1", 4, 10.8, 1, 34, 4, 4, 926, "None", true, false, false, 1234},
        {"ADD_ANT_01_20120101_113500_00.lrit", "Alpha-numeric text", "Additional data", "ANT", 0, 0.0, -1, -1, 1, 1, 0, "Unknown", false, false},
        {"ADD_CTH_02_20120101_033200_00.lrit", "CMDPS analysis data", "Additional data", "CTH", 0, 0.0, 5, 35, 1, 1, 0, "Unknown", true, true},
        {"ADD_GOCI_02_20120101_014520_00.lrit", "GOCI image data", "Additional data", "GOCI", 0, 0.0, 5, 37, 1, 1, 0, "Unknown", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCOMSXRITFile file;
        ASSERT_TRUE(file.Open((folder / c.name).string(), false));
        EXPECT_EQ(file.GetSourceName(true), "COMS");
        EXPECT_EQ(file.GetServiceCode(true), 0);
        EXPECT_EQ(file.GetTypeName(false, false, true), c.typeName);
        EXPECT_EQ(file.GetSubtypeName(true), c.subtype);
        EXPECT_EQ(file.GetProductText(true), c.product);
        EXPECT_EQ(file.GetChannelNumber("", true), c.channel);
        EXPECT_DOUBLE_EQ(file.GetWavelength("", true), c.wavelength);
        EXPECT_EQ(file.GetChannelKind("", true), c.kind);
        EXPECT_EQ(file.GetSpacecraftCode(true), c.spacecraft);
        EXPECT_EQ(file.GetSegmentNumber(true), c.segment);
        EXPECT_EQ(file.GetSegmentCount(true), c.segments);
        // The additional-data rows carry a first line of 0 as a filler that is not compared.
        if (c.segments > 1) {
            EXPECT_EQ(file.GetSegmentFirstLine("", true), c.firstLine);
        }
        EXPECT_EQ(file.GetCompressionName(false, false, true), c.compressionName);
        EXPECT_EQ(file.IsImage(true), c.image);
        EXPECT_EQ(file.IsCompressed(true), c.compressed);
        EXPECT_FALSE(file.IsEncrypted(true));
        EXPECT_EQ(file.GetByteOrder(true), 1);
        EXPECT_EQ(file.IsThermalChannel("", true), c.thermal);
        // The expected totals fit first line plus own lines times the segments from this one to
        // the last: 0 + 309 * 4 = 1236 for the first, 618 + 308 * 2 = 1234 for the third. The
        // first two come out above 1234 because the later segments are one line shorter.
        // Additional data leaves the total at 0 and skips the check.
        if (c.imageLines) EXPECT_EQ(file.GetImageLines("", true), c.imageLines);
    }
    CCOMSXRITFile segment;
    ASSERT_TRUE(segment.Open((folder / cases[0].name).string(), false));
    EXPECT_EQ(CTimeEx(segment.GetTime(true)).FormatUTC("%Y-%m-%d %H:%M:%S"), "2012-01-01 00:09:20");
    // The four IR1 segments all lead to this one name, as their names differ only in the last
    // field.
    EXPECT_EQ(segment.GetImageBaseName(false, true), "IMG_ENH_01_IR1_20120101_000920_00.lrit");
    EXPECT_EQ(segment.GetColumns("", true), 1547);
}

}  // namespace
}  // namespace halvarn
