// The JMA file class, its calibration and navigation, on made headers and on the real
// HimawariCast HRIT segment (PROJ's normalised geostationary projection as the oracle).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "foundation/time_ex.h"
#include "missions/goes_lrit_file.h"
#include "missions/jma_xrit_calibration.h"
#include "missions/jma_xrit_file.h"
#include "missions/jma_xrit_navigation.h"
#include "missions/mission_classes.h"
#include "platform/archive_stream.h"
#include "support/himawaricast_segment.h"
#include "support/proj_oracle.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

// Builds the four payload bytes of header record 128. The line number goes high byte first, so 551
// (0x0227) becomes 0x02, 0x27. It counts image lines from 1.
std::vector<uint8_t> SegmentRecord(uint8_t sequence, uint8_t total, uint16_t lns) {
    return {sequence, total, uint8_t(lns >> 8), uint8_t(lns)};
}

// Formats to the minute only, so comparisons made through it don't see a difference in seconds.
std::string Utc(int64_t t) { return CTimeEx(t).FormatUTC("%Y-%m-%d %H:%M"); }

// One row is a made file and the answers it must give. Rows are filled by position, so a field
// added or moved here shifts the meaning of every initialiser in the table.
struct NameCase {
    const char* what;
    int32_t spacecraft;     // given to the constructor (-1: none)
    uint8_t fileType;
    uint8_t bits;
    std::string annotation;  // empty: no annotation record
    size_t functionLength;   // bytes of the image data function record (0: none)
    // expected
    const char* source;
    // An IMG annotation reads as "Image", while a text's first three characters pass through
    // unchanged, as in "TXT".
    const char* subtype;
    // The characters after the first underscore, without their padding: "DK01____" is expected as
    // "DK01".
    const char* product;
    // Depends on the spacecraft as well as the annotation: IR1 is channel 13 for spacecraft 41 but
    // 0 for 22, and VIS is 3 for 41. 0 also stands for no known channel.
    int32_t channel;
    double wavelength;
    // In the rows below 0 goes with visible bands, 1 with thermal infra-red, 2 with near infra-red
    // and -1 with no known band.
    int32_t kind;
    const char* time;
    // Follows the pixel size in these rows: 16 bits give 1, 8 bits give 0.
    int32_t service;
    // Can be fewer than the stored bits. A 16-bit image gives 10, or 14 with a long table record;
    // the 8-bit visible image on spacecraft 41 gives 6, while 8-bit IR1 on spacecraft 22 keeps 8.
    int32_t significantBits;
};

// Writes a small file for each row, opens it with a file object built directly for the row's
// spacecraft, and compares every getter with the row. The row's label is streamed into each check,
// as the loop alone would not tell which row failed.
TEST(JMAXRITFile, NamesChannelsTimesAndBitsFromTheAnnotation) {
    RegisterJMAXRITClasses();
    // Time stamp record: 2021-01-01 03:04 (day 23011 since 1958).
    const std::string stamp = "2021-01-01 03:04";
    // Several rows keep stamp.c_str() as a bare pointer, so stamp has to outlive this array and
    // must not be changed while it is in use.
    const NameCase cases[] = {
        {"Himawari band 13", 41, 0, 16, "IMG_DK01B13_202009201110_001", 85, "HimawariCast", "Image", "DK01B13", 13,
         10.4, 1, "2020-09-20 11:10", 1, 10},
        // The image's time starts on the ten minutes; a text keeps its minute.
        {"minute 47 of an image", 41, 0, 16, "IMG_DK01B01_202009201147_001", 85, "HimawariCast", "Image", "DK01B01", 1,
         0.47, 0, "2020-09-20 11:40", 1, 10},
        {"minute 47 of a text", 41, 2, 8, "TXT_DK01____202009201147_001", 0, "HimawariCast", "TXT", "DK01", 0, 0.0, -1,
         "2020-09-20 11:47", 0, 8},
        {"IR1 on HimawariCast", 41, 0, 16, "IMG_DK01IR1_202009201110_001", 85, "HimawariCast", "Image", "DK01IR1", 13,
         10.4, 1, "2020-09-20 11:10", 1, 10},
        {"IR1 on MTSAT-2", 22, 0, 8, "IMG_DK01IR1_201001011133_001", 85, "MTSAT", "Image", "DK01IR1", 0, 11.0, 1,
         "2010-01-01 11:33", 0, 8},
        // The 1.6 and 2.3 um bands are near infra-red, their tables albedos.
        {"band 5", 41, 0, 16, "IMG_DK01B05_202009201110_001", 85, "HimawariCast", "Image", "DK01B05", 5, 1.6, 2,
         "2020-09-20 11:10", 1, 10},
        {"band 6", 44, 0, 16, "IMG_DK01b06_202009201110_001", 85, "HimawariCast", "Image", "DK01b06", 6, 2.3, 2,
         "2020-09-20 11:10", 1, 10},
        {"visible LRIT", 41, 0, 8, "IMG_DK01VIS_202009201110_001", 85, "HimawariCast", "Image", "DK01VIS", 3, 0.64, 0,
         "2020-09-20 11:10", 0, 6},
        // A table record of 7001 bytes means 14 significant bits, one of 7000 bytes 10.
        {"long table", 41, 0, 16, "IMG_DK01B14_202009201110_001", 7001, "HimawariCast", "Image", "DK01B14", 14, 11.2, 1,
         "2020-09-20 11:10", 1, 14},
        {"table of 7000", 41, 0, 16, "IMG_DK01B14_202009201110_001", 7000, "HimawariCast", "Image", "DK01B14", 14, 11.2,
         1, "2020-09-20 11:10", 1, 10},
        // Readings stay inside the text: a short annotation gives the fallbacks.
        {"annotation of 16 characters", 41, 0, 16, "IMG_DK01B05_2020", 85, "HimawariCast", "Image", "DK01B05", 5, 1.6,
         2, stamp.c_str(), 1, 10},
        {"annotation of 3 characters", 41, 0, 16, "IMG", 85, "HimawariCast", "Unknown", "Product", 0, 0.0, -1,
         stamp.c_str(), 1, 10},
        {"February 31", 41, 0, 16, "IMG_DK01B05_202002311110_001", 85, "HimawariCast", "Image", "DK01B05", 5, 1.6, 2,
         stamp.c_str(), 1, 10},
        {"year 0000", 41, 0, 16, "IMG_DK01B05_000009201110_001", 85, "HimawariCast", "Image", "DK01B05", 5, 1.6, 2,
         stamp.c_str(), 1, 10},
        // A text without annotation is a message; an unknown spacecraft names nothing.
        {"text without annotation", 41, 2, 8, "", 0, "HimawariCast", "Message", "Text", 0, 0.0, -1,
         stamp.c_str(), 0, 8},
        {"default constructor", -1, 0, 16, "IMG_DK01B13_202009201110_001", 85, "Unknown", "Image", "DK01B13", 0, 0.0,
         -1, "2020-09-20 11:10", 1, 10},
    };
    test::TempDir dir("jma");
    for (const NameCase& c : cases) {
        // All rows share this name, which holds nothing of the annotation, so the expected names
        // and times can only come from the headers. Each file object goes out of scope before the
        // next row rewrites the path.
        const std::string path = (dir / "file.tmp").string();
        test::XritWriter writer(c.fileType);
        if (c.bits) writer.ImageStructure(c.bits, 4, 2, 0);
        // A record's length counts its own three leading bytes (type and two-byte length), so a
        // record of 7001 bytes needs 6998 characters of text. The test for zero matters: 0 - 3
        // would wrap round to a huge size_t.
        if (c.functionLength) writer.Text(3, std::string(c.functionLength - 3, 'x'));
        if (!c.annotation.empty()) writer.Text(4, c.annotation);
        // The time stamp takes days and milliseconds of the day: (3 * 60 + 4) * 60000 = 11040000,
        // which is 03:04. Sixteen data bytes fill the 4 by 2 image at 16 bits.
        writer.TimeStamp(23011, (3 * 60 + 4) * 60000).Data(std::vector<uint8_t>(16, 0)).WriteTo(path);
        CJMAXRITFile file(c.spacecraft);
        ASSERT_TRUE(file.Open(path, false)) << c.what;
        std::string product;
        file.GetFirstProductName(&product, false);
        EXPECT_EQ(file.GetSourceName(true), c.source) << c.what;
        EXPECT_EQ(file.GetSubtypeName(true), c.subtype) << c.what;
        EXPECT_EQ(product, c.product) << c.what;
        EXPECT_EQ(file.GetChannelNumber("", true), c.channel) << c.what;
        EXPECT_DOUBLE_EQ(file.GetWavelength("", true), c.wavelength) << c.what;
        EXPECT_EQ(file.GetChannelKind("", true), c.kind) << c.what;
        EXPECT_EQ(Utc(file.GetTime(true)), c.time) << c.what;
        EXPECT_EQ(file.GetServiceCode(true), c.service) << c.what;
        EXPECT_EQ(file.GetSignificantBits("", true), c.significantBits) << c.what;
        // The caller owns the calibration returned. One is expected for image files (type 0) even
        // when the spacecraft or band is unknown, and a null pointer for texts.
        std::unique_ptr<CCalibration> calibration(file.CreateCalibration(true));
        EXPECT_EQ(calibration != nullptr, c.fileType == 0) << c.what;
    }
}

// Carries one file with all the mission records through the getters, then through the header
// writer, so a field that is read but not kept, or kept but written differently, shows up as a
// byte difference.
TEST(JMAXRITFile, SegmentRecordsBaseNamesAndWritingBack) {
    RegisterJMAXRITClasses();
    test::TempDir dir("jma");
    const std::string path = (dir / "IMG_DK01B13_202009201110_003.hrit").string();
    test::XritWriter writer(0);
    // The data length given last, 2750 * 16 * 275 = 12100000, is the whole segment in bits, though
    // the bytes supplied fill just four lines of 5500. This test looks at headers and never reads
    // pixels.
    writer.ImageStructure(16, 2750, 275, 0)
        .Text(4, "IMG_DK01B13_202009201110_003")
        .Record(128, SegmentRecord(0, 10, 551))
        .Record(129, {0x12, 0x34})
        .Text(130, "LINE:=551\rCOFF:=1375.0\r")
        .Text(131, "LINE:=551\rTIME:=59112.4\r")
        .Text(132, "NO_ERROR\r")
        .Data(std::vector<uint8_t>(2750 * 2 * 4, 7), 2750 * 16 * 275);
    writer.WriteTo(path);
    // Made through the factory by type code rather than by the constructor, so the class
    // registration above has to come first. No spacecraft is given on this path.
    std::unique_ptr<CAcquiredFile> made(CreateAcquiredFile(CAcquiredFile::kJMAXRITFile));
    auto* file = dynamic_cast<CJMAXRITFile*>(made.get());
    ASSERT_NE(file, nullptr) << "class 130 is the JMA file";
    ASSERT_TRUE(file->Open(path, false));
    EXPECT_EQ(file->GetServiceCode(true), CJMAXRITFile::kHRIT);  // from the 16 bits per pixel
    EXPECT_EQ(file->GetSegmentNumber(true), 1);                  // sequence number 0
    EXPECT_EQ(file->GetSegmentCount(true), 10);
    EXPECT_EQ(file->GetLastSegmentNumber(true), 10);
    // The record counts image lines from 1 and the getter from 0, hence 551 becomes 550.
    EXPECT_EQ(file->GetSegmentFirstLine("", true), 550);
    EXPECT_EQ(file->GetCompressionCode(true), 0);
    EXPECT_EQ(file->GetCompressionName(false, false, true), "None");
    uint16_t value = 0;
    ASSERT_TRUE(file->GetRecord129(&value));
    // The two bytes of the record are read high byte first.
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(file->GetTextRecord(131), "LINE:=551\rTIME:=59112.4\r");
    // The base name drops the segment number "_003", so all segments of one image share it; the
    // canonical name below keeps the number. Neither has the ".hrit" extension.
    EXPECT_EQ(file->GetImageBaseName(false, true), "IMG_DK01B13_202009201110");
    EXPECT_EQ(file->GetImageBaseName(true, true), (dir / "IMG_DK01B13_202009201110").string());
    EXPECT_EQ(file->GetCanonicalName(true, false, true), "IMG_DK01B13_202009201110_003");

    // The headers written back are the headers read.
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(file->WriteHeaders(out));
    // The stream position after the write is the number of header bytes, so the buffer is sized
    // before rewinding. C also requires a repositioning call between writing to a stream and
    // reading from it.
    std::vector<uint8_t> written(static_cast<size_t>(std::ftell(out)));
    std::rewind(out);
    ASSERT_EQ(std::fread(written.data(), 1, written.size(), out), written.size());
    std::fclose(out);
    EXPECT_EQ(written, writer.HeaderBytes());
}

// An annotation becomes part of a file name, so one that holds path separators must not be used.
// The expected fallback is the name of the file that was opened.
TEST(JMAXRITFile, NamesFromReceivedHeadersStayOnePlainComponent) {
    struct Case {
        std::string annotation;
        uint8_t type;
        const char* canonical;  // expected name without folder
        const char* base;
    };
    // The second annotation begins and ends like a proper one, so checking its prefix or its
    // length would not be enough to turn it down. The unannotated text gets "TXT_" and its stamp
    // down to the second, 03:04:00, but its base name is still that of the opened file.
    const Case cases[] = {
        {"../../../etc/IMG_DK01B13_2020092011", 0, "file.tmp", "file.tmp"},
        {"IMG_/../../B13_202009201110_003", 0, "file.tmp", "file.tmp"},
        // A text without annotation is named by its time stamp.
        {"", 2, "TXT_20210101030400", "file.tmp"},
    };
    test::TempDir dir("jma");
    for (const Case& c : cases) {
        const std::string path = (dir / "file.tmp").string();
        test::XritWriter writer(c.type);
        if (!c.annotation.empty()) writer.Text(4, c.annotation);
        writer.TimeStamp(23011, (3 * 60 + 4) * 60000).Data({1, 2}).WriteTo(path);
        CJMAXRITFile file(41);
        ASSERT_TRUE(file.Open(path, false));
        EXPECT_EQ(file.GetCanonicalName(true, false, true), c.canonical) << c.annotation;
        EXPECT_EQ(file.GetImageBaseName(false, true), c.base) << c.annotation;
    }
}

// Record 128 needs four payload bytes and gets two. Reading of the header records stops there, yet
// the file still opens, with the fields of that record and of later ones left at their defaults.
TEST(JMAXRITFile, DamagedMissionRecordsEndTheHeaderWithoutFailingTheOpen) {
    test::TempDir dir("jma");
    const std::string path = (dir / "IMG_X").string();
    // A segment record cut short, then an annotation that is never reached.
    test::XritWriter(0)
        .ImageStructure(8, 4, 2, 0)
        .Record(128, {1, 2})
        .Text(4, "IMG_DK01B13_202009201110_003")
        .Data(std::vector<uint8_t>(8, 0))
        .WriteTo(path);
    CJMAXRITFile file(41);
    ASSERT_TRUE(file.Open(path, false));
    // Without a usable segment record the image counts as a single segment, not as zero.
    EXPECT_EQ(file.GetSegmentCount(true), 1);
    // A record length of 0 marks a record that was not read, which proves that the annotation
    // after the short record was left alone.
    EXPECT_EQ(file.m_annotationHeader.recordLength, 0);
}

// ---- Calibration ----------------------------------------------------------------------------

std::unique_ptr<CJMAXRITFile> ImageWithTable(const test::TempDir& dir, const std::string& table, uint8_t bits = 16,
                                             const char* band = "B13") {
    // Each call with the same folder rewrites this path, so a file returned earlier should be
    // finished with first. The callers below hold one at a time.
    const std::string path = (dir / "cal.tmp").string();
    test::XritWriter writer(0);
    writer.ImageStructure(bits, 4, 2, 0).Text(3, table).Text(4, std::string("IMG_DK01") + band + "_202009201110_001");
    writer.Data(std::vector<uint8_t>(16, 0)).WriteTo(path);
    auto file = std::make_unique<CJMAXRITFile>(41);
    // EXPECT rather than ASSERT, because ASSERT leaves with a plain return, which does not compile
    // in a function that returns a value.
    EXPECT_TRUE(file->Open(path, false));
    return file;
}

// HALFTONE gives the number of bits and so the table size, 2 to that power. Values between two
// keys are interpolated and the last key's value holds to the end. Kelvin is turned into degrees
// Celsius, while percentages stay as they are.
TEST(JMAXRITCalibration, TablesFromTheImageDataFunctionRecord) {
    struct Case {
        const char* what;
        const char* band;
        std::string table;
        size_t entries;  // 0: no table
        std::vector<std::pair<int, double>> expect;
    };
    // Counts below the first key rise in equal steps from an imagined 0 at count -1: with 4:=10,
    // count i gets 10 * (i + 1) / 5, so 2, 4, 6, 8, 10, and then 10 up to count 15. In the ten-bit
    // row, count 511 lands near 49.90.
    const Case cases[] = {
        {"ten bits, two keys", "B05", "$HALFTONE:=10\r\n_NAME:=VIS\r\n_UNIT:=ALBEDO(%)\r\n0:=-0.10\r\n1023:=100.00\r\n",
         1024, {{0, -0.10}, {1023, 100.0}, {511, -0.10 + 511.0 / 1023.0 * 100.10}}},
        {"first key 4", "B05", "$HALFTONE:=4\r\n_UNIT:=PERCENT\r\n4:=10\r\n", 16,
         {{0, 2.0}, {1, 4.0}, {2, 6.0}, {3, 8.0}, {4, 10.0}, {15, 10.0}}},
        {"kelvin in mixed case", "B13", "$HALFTONE:=2\r\n_UNIT:=KeLvIn\r\n0:=300\r\n3:=200\r\n", 4,
         {{0, 300 - 273.15}, {3, 200 - 273.15}}},
        {"statements ended by CR alone", "B13", "HALFTONE:=2\r_UNIT:=KELVIN\r0:=273.15\r", 4, {{0, 0.0}, {3, 0.0}}},
        {"seventeen bits", "B13", "$HALFTONE:=17\r\n0:=1\r\n", 0, {}},
        {"no bits", "B13", "$HALFTONE:=0\r\n0:=1\r\n", 0, {}},
        {"a value that is no number", "B13", "$HALFTONE:=2\r\n0:=x\r\n", 0, {}},
        {"no halftone", "B13", "$OVERLAY:=1\r\n0:=1\r\n", 0, {}},
    };
    test::TempDir dir("cal");
    for (const Case& c : cases) {
        auto file = ImageWithTable(dir, c.table, 16, c.band);
        CJMAXRITCalibration calibration;
        // Initialising succeeds even when there is no usable table. Callers have to ask
        // IsCalibrated() whether values can be converted.
        ASSERT_TRUE(calibration.InitialiseFromFile(file.get())) << c.what;
        EXPECT_EQ(calibration.GetTable().size(), c.entries) << c.what;
        EXPECT_EQ(calibration.IsCalibrated(), c.entries != 0) << c.what;
        // Rows without a table have an empty list, so this never indexes an empty table.
        for (auto [count, value] : c.expect) EXPECT_NEAR(calibration.GetTable()[count], value, 1e-9) << c.what;
        // A record without HALFTONE simply has no table and reports no problem, whereas a HALFTONE
        // that is out of range or followed by a bad value must leave a message.
        const bool malformed = c.entries == 0 && std::string(c.what) != "no halftone";
        EXPECT_EQ(!calibration.GetProblem().empty(), malformed) << c.what;
    }
}

TEST(JMAXRITCalibration, StoredFormAndFactory) {
    RegisterJMAXRITClasses();
    test::TempDir dir("cal");
    auto file = ImageWithTable(dir, "$HALFTONE:=2\r\n_UNIT:=KELVIN\r\n0:=300\r\n3:=200\r\n");
    std::unique_ptr<CCalibration> made(file->CreateCalibration(true));
    auto* calibration = dynamic_cast<CJMAXRITCalibration*>(made.get());
    ASSERT_NE(calibration, nullptr);
    EXPECT_EQ(calibration->GetInstrumentName(), "Imager");
    ASSERT_TRUE(calibration->InitialiseFromFile(file.get()));
    std::vector<uint8_t> bytes;
    {
        // The inner scope and the flush make sure that all bytes have reached the vector before
        // the loading stream is opened on it.
        CArchiveStream ar(&bytes, CArchiveStream::kStore);
        calibration->Serialize(ar);
        ar.Flush();
    }
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    // The stored bytes name their own class, so the base class can restore the right one; the cast
    // below checks that it did.
    std::unique_ptr<CCalibration> stored(CCalibration::CreateFromArchive(in));
    auto* loaded = dynamic_cast<CJMAXRITCalibration*>(stored.get());
    ASSERT_NE(loaded, nullptr);
    // Compared exactly, without a tolerance: the stored form must bring back each double
    // unchanged.
    EXPECT_EQ(loaded->GetTable(), calibration->GetTable());
}

// A Himawari image relayed on GOES LRIT (NOAA product 43) carries the same table.
TEST(JMAXRITCalibration, HimawariRelayedOnGOESLRITIsCalibratedByTheJMATable) {
    RegisterJMAXRITClasses();
    RegisterGOESLRITClasses();
    test::TempDir dir("cal");
    const std::string path = (dir / "relay.lrit").string();
    // After the four-letter signature comes the product number, high byte first: 0, 43.
    std::vector<uint8_t> noaa = {'N', 'O', 'A', 'A', 0, 43, 0, 1, 0, 0, 0};
    test::XritWriter(0)
        .ImageStructure(8, 4, 2, 0)
        .Text(3, "$HALFTONE:=8\r\n_UNIT:=KELVIN\r\n0:=330.0\r\n255:=180.0\r\n")
        .Record(129, noaa)
        .Data(std::vector<uint8_t>(8, 0))
        .WriteTo(path);
    CGOESLRITFile file;
    ASSERT_TRUE(file.Open(path, false));
    std::unique_ptr<CCalibration> calibration(file.CreateCalibration(true));
    ASSERT_NE(dynamic_cast<CJMAXRITCalibration*>(calibration.get()), nullptr);
    ASSERT_TRUE(calibration->InitialiseFromFile(&file));
    auto* table = dynamic_cast<CTabularCalibration*>(calibration.get());
    // HALFTONE 8 gives 2^8 = 256 entries, one for each value of an 8-bit pixel.
    ASSERT_EQ(table->GetTable().size(), 256u);
    EXPECT_NEAR(table->GetTable()[255], 180.0 - 273.15, 1e-9);
}

// ---- Navigation -----------------------------------------------------------------------------

TEST(JMAXRITNavigation, SegmentLinesCountWithinTheSegment) {
    RegisterJMAXRITClasses();
    test::TempDir dir("nav");
    const std::string path = (dir / "IMG_DK01B13_202009201110_003").string();
    test::XritWriter(0)
        .ImageStructure(16, 2750, 275, 0)
        .Navigation("GEOS(140.70)", 10233137, 10233137, 1375, 1375)
        .Record(128, SegmentRecord(3, 10, 551))
        .WriteTo(path);
    CJMAXRITFile file(41);
    ASSERT_TRUE(file.Open(path, false));
    CJMAXRITNavigation shifted;
    ASSERT_TRUE(shifted.Initialise(&file, nullptr, nullptr));
    EXPECT_EQ(shifted.GetSegmentIdentification().firstLine, 551);

    // The xRIT navigation of the same records: the segment's first line is image line 551, so
    // native lines are the base's moved by 550.
    CXRITNavigation base;
    // Built from the very records the segment navigation holds, so the line shift is the one thing
    // that can make the two differ.
    ASSERT_TRUE(base.InitialiseFromRecords(&shifted.GetStructureRecord(), &shifted.GetNavigationRecord(), 2750, 275));
    // The first two rows, the middle and the last of the 275, so an error of one line at either
    // end is caught.
    for (int row : {0, 1, 137, 274}) {
        int ours[2], theirs[2];
        ASSERT_TRUE(shifted.DisplayToNative(100, row, ours));
        ASSERT_TRUE(base.DisplayToNative(100, row, theirs));
        EXPECT_EQ(ours[0], theirs[0]);
        EXPECT_EQ(ours[1], theirs[1] - 550) << row;
        int back[2];
        // The way back must undo the shift exactly, in the integer and in the floating-point form
        // alike.
        ASSERT_TRUE(shifted.NativeToDisplayInt(ours[0], ours[1], back));
        EXPECT_EQ(back[1], row);
        double x = 0, y = 0;
        ASSERT_TRUE(shifted.NativeToDisplay(ours[0], ours[1], &x, &y));
        EXPECT_DOUBLE_EQ(y, row);
        int64_t index = 0, baseIndex = 0;
        ASSERT_TRUE(shifted.PixelToIndex(ours[0], ours[1], &index));
        ASSERT_TRUE(base.PixelToIndex(theirs[0], theirs[1], &baseIndex));
        // The index addresses a pixel in the stored segment, so it must not change with the shift:
        // each navigation takes its own line number for the same pixel and arrives at the same
        // index.
        EXPECT_EQ(index, baseIndex);
        int pixel[2];
        ASSERT_TRUE(shifted.IndexToPixel(index, pixel));
        EXPECT_EQ(pixel[1], ours[1]);
    }

    // Stored and copied with the record; made by type; without the record it is the base.
    std::vector<uint8_t> bytes;
    {
        CArchiveStream ar(&bytes, CArchiveStream::kStore);
        shifted.Serialize(ar);
        ar.Flush();
    }
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    std::unique_ptr<CNavigation> stored = CNavigation::CreateFromArchive(in);
    auto* loaded = dynamic_cast<CJMAXRITNavigation*>(stored.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetSegmentIdentification().firstLine, 551);
    EXPECT_EQ(loaded->GetSegmentIdentification().segmentCount, 10);
    CJMAXRITNavigation copy;
    copy.CopyFrom(shifted);
    EXPECT_EQ(copy.GetSegmentIdentification().firstLine, 551);
    // Clearing the record on the copy takes the shift away, so its lines must equal the base's
    // without the 550.
    copy.SetSegmentIdentification({});
    int a[2], b[2];
    ASSERT_TRUE(copy.DisplayToNative(7, 9, a));
    ASSERT_TRUE(base.DisplayToNative(7, 9, b));
    EXPECT_EQ(a[1], b[1]);
    std::unique_ptr<CNavigation> byType = CNavigation::CreateByType(CNavigation::kTypeJMAXRIT);
    EXPECT_NE(dynamic_cast<CJMAXRITNavigation*>(byType.get()), nullptr);
}

// ---- The real segment -------------------------------------------------------------------------

TEST(JMAXRITRealSegment, IdentifiedCalibratedAndNavigated) {
    RegisterJMAXRITClasses();
    test::TempDir dir("real");
    CJMAXRITFile file(41);
    ASSERT_TRUE(file.Open(test::RealHimawariCastSegment(dir), false));
    std::string product;
    ASSERT_TRUE(file.GetFirstProductName(&product, true));
    EXPECT_EQ(product, "DK01B05");
    EXPECT_EQ(file.GetSourceName(true), "HimawariCast");
    EXPECT_EQ(file.GetSubtypeName(true), "Image");
    EXPECT_EQ(file.GetChannelNumber("", true), 5);
    EXPECT_DOUBLE_EQ(file.GetWavelength("", true), 1.6);
    EXPECT_EQ(Utc(file.GetTime(true)), "2020-09-20 11:10");
    EXPECT_EQ(file.GetSegmentNumber(true), 10);
    EXPECT_EQ(file.GetSegmentCount(true), 10);
    EXPECT_EQ(file.GetSignificantBits("", true), 10);
    EXPECT_EQ(file.GetLines("", true), 275);
    EXPECT_EQ(file.GetImageLines("", true), 2750);
    EXPECT_EQ(file.GetTextRecord(132), "NO_ERROR\r");

    // The record's statements end with CR alone: 0 -> -0.10 %, 1023 -> 100.00 %, linear between.
    std::unique_ptr<CCalibration> calibration(file.CreateCalibration(true));
    ASSERT_NE(calibration, nullptr);
    ASSERT_TRUE(calibration->InitialiseFromFile(&file));
    for (auto [count, value] : std::vector<std::pair<int, double>>{
             {0, -0.10}, {1023, 100.0}, {512, -0.10 + 512.0 * 100.10 / 1023.0}, {100, -0.10 + 100.0 * 100.10 / 1023.0}}) {
        double physical = 0;
        ASSERT_TRUE(calibration->ToPhysical(count, &physical, 0)) << count;
        EXPECT_NEAR(physical, value, 1e-9) << count;
    }

    // Display pixel (x, r) of the segment is image column c = x + first and line
    // l = r + LNS - 1 + first, where first numbers the first stored pixel; x = (c - COFF) 2^16 /
    // CFAC, y = (l - LOFF) 2^16 / LFAC are the scanning angles, y southwards. PROJ takes them
    // in metres of the satellite height, on the earth of the CGMS normalised geostationary
    // projection that JMA's files are made for.
    ASSERT_TRUE(test::HaveProgram("proj")) << "proj (Debian proj-bin) is the oracle";
    CJMAXRITNavigation navigation;
    ASSERT_TRUE(navigation.Initialise(&file, nullptr, nullptr));
    ASSERT_TRUE(navigation.IsValid());
    const auto& record = file.m_imageNavigationHeader;
    // Has to equal +h in the definition below. PROJ's geos coordinates are scanning angles in
    // radians times this height, so a mismatch would scale every angle.
    const double height = 35785831.0;
    const std::string definition = "+proj=geos +h=35785831 +a=6378169 +b=6356583.8 +lon_0=140.7 +sweep=y";
    constexpr double kDeg = 57.29577951308232;
    // The CGMS definition counts the first stored column and line from 1.
    constexpr double kFirst = 1.0;
    // A grid of 50 columns by 11 rows, 550 pixels over the whole segment, so both the earth's disc
    // and the space beside it are sampled.
    std::vector<std::pair<int, int>> pixels;
    for (int x = 0; x < 2750; x += 55)
        for (int row = 0; row < 275; row += 25) pixels.emplace_back(x, row);
    std::vector<std::pair<double, double>> metres;
    for (auto [x, row] : pixels) {
        const double column = x + kFirst, line = row + 2476.0 - 1.0 + kFirst;
        // CFAC / 65536 is in columns per degree, so the quotient is an angle in degrees. It is
        // divided by kDeg below to give radians.
        const double xAngle = (column - record.COFF) / (record.CFAC / 65536.0);
        const double yAngle = (line - record.LOFF) / (record.LFAC / 65536.0);
        // The sign of y is turned because image lines run southwards and PROJ's y runs northwards.
        metres.push_back({height * xAngle / kDeg, -height * yAngle / kDeg});
    }
    // Runs the projection backwards, from metres to longitude and latitude in decimal degrees. The
    // answers keep the order of the input, and a point off the earth comes back empty.
    const auto inverse = test::RunProj("-I -f %.12f " + definition, metres);
    // The loop pairs answers with pixels by position, so a lost or extra line would compare the
    // wrong points.
    ASSERT_EQ(inverse.size(), pixels.size());
    double worst = 0;
    int located = 0, space = 0;
    for (size_t k = 0; k < pixels.size(); ++k) {
        int native[2];
        ASSERT_TRUE(navigation.DisplayToNative(pixels[k].first, pixels[k].second, native));
        double lat = 0, lon = 0;
        const bool ours = navigation.PixelToLatLon(native[0], native[1], &lat, &lon);
        // Where PROJ finds no earth, the navigation must find none either. The opposite
        // disagreement is let through below.
        if (!inverse[k]) {
            EXPECT_FALSE(ours) << pixels[k].first << "," << pixels[k].second;
            ++space;
            continue;
        }
        if (!ours) continue;  // within the limb margin
        ++located;
        // PROJ gives longitude first, then latitude. The remainder brings the longitude difference
        // into -180 to 180: the view centred on 140.7 E crosses the date line, where 179.9 against
        // -179.9 must count as 0.2 degrees and not 359.8.
        worst = std::max({worst, std::fabs(lat - inverse[k]->second), std::fabs(std::remainder(lon - inverse[k]->first, 360.0))});
    }
    std::printf("Himawari segment vs PROJ: %d located, %d in space, worst %.3g degrees\n", located, space, worst);
    // worst starts at 0 and would pass the limit below if no pixel had been compared, so a minimum
    // number of located and of space pixels is demanded first.
    EXPECT_GT(located, 150);
    EXPECT_GT(space, 20);
    // A millionth of a degree is about 0.1 m on the ground, far below the size of a pixel, so a
    // slip of one column or line could not pass.
    EXPECT_LE(worst, 1e-6);
}

}  // namespace
}  // namespace halvarn
