// The GOES LRIT/HRIT file class: what the NOAA product identifier, the annotation and the
// ancillary text make of a file (imager, GOES-R, relays, NWS charts and texts, EMWIN, DCS,
// messages), its names and its compression.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "foundation/time_ex.h"
#include "missions/goes_lrit_file.h"
#include "missions/mission_classes.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"
#include "transport/goes_lrit_records.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

// Forges small files from the rows of a table and compares what CGOESLRITFile reads in their
// headers with the expected answers. Make turns an Input into records in a file and opens it, with
// ProductRecord and SegmentRecord packing the two binary ones through this big-endian writer. The
// later tests use the same path for names, the decompression mark, ancillary values and the choice
// of calibration. Make reuses one path, so a test finishes with a file before it makes the next.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Packs the body of record 129: four letters, three 16-bit values and the compression byte last,
// 11 bytes in all.
std::vector<uint8_t> ProductRecord(uint16_t id, uint16_t sub, uint16_t parameter, uint8_t compression) {
    std::vector<uint8_t> body = {'N', 'O', 'A', 'A'};
    Put16(body, id);
    Put16(body, sub);
    Put16(body, parameter);
    body.push_back(compression);
    return body;
}

// Packs the body of record 128 as seven 16-bit values, 14 bytes. The sequence counts from zero
// here and also gives the segment's line: sequence 2 starts at 2 x 500 = 1000.
std::vector<uint8_t> SegmentRecord(uint16_t sequence, uint16_t count) {
    std::vector<uint8_t> body;
    for (uint16_t v : {uint16_t(7), sequence, uint16_t(0), uint16_t(sequence * 500), count, uint16_t(2000), uint16_t(0)})
        Put16(body, v);
    return body;
}

// Each code gets its own instantiation, since RegisterType is handed a function without arguments
// and the code has to be built into it.
template <int N>
struct Tagged : CCalibration {
    Tagged() { SetType(N); }
    static CCalibration* Make() { return new Tagged; }
};

// One forged file: the values for its records, with -1 or an empty string for a record that is
// left out.
struct Input {
    int id;  // -1: no record 129
    uint16_t sub, parameter;
    uint8_t compression, fileType;
    const char* annotation;
    const char* ancillary;
    int sequence;  // -1: no record 128
};

// The answers expected for one row. Where there is nothing to tell, kind and spacecraft are -1 but
// channel and wavelength are 0, as in the DCS row.
struct Expected {
    const char* source;
    const char* subtype;
    const char* product;
    int32_t kind, channel;
    // Zero also stands beside a known kind: the MTSAT relay row is infrared without a wavelength.
    double wavelength;
    int32_t spacecraft, service, segment;
    const char* compression;
    // Independent of the compression's name: the Rice row expects its name together with false,
    // while JPEG, GIF and PKZip expect true.
    bool compressed;
    const char* time;  // UTC; the time stamp record's is 2020-01-01 01:00:00
};

std::unique_ptr<CGOESLRITFile> Make(const test::TempDir& dir, const Input& in) {
    test::XritWriter writer(in.fileType);
    // Only file type 0 is an image; texts and the other types get no image structure record.
    if (in.fileType == 0) writer.ImageStructure(8, 2000, 500, 0);
    if (*in.annotation) writer.Text(4, in.annotation);
    // The days count from 1958-01-01, so day 22645 is 2020-01-01, and 3600000 milliseconds are one
    // hour. A row that expects 01:00:00 has found no better time in its texts.
    writer.TimeStamp(22645, 3600000);
    if (*in.ancillary) writer.Text(6, in.ancillary);
    // Zero is a real sequence number and must be written, so the test is for negative values and
    // not for zero.
    if (in.sequence >= 0) writer.Record(128, SegmentRecord(uint16_t(in.sequence), 6));
    if (in.id >= 0) writer.Record(129, ProductRecord(uint16_t(in.id), in.sub, in.parameter, in.compression));
    // Goes into each file, whether or not it has a record 129. The third byte is the 16 pixels per
    // block that the decompression test reads back.
    writer.Record(131, {0, 0x31, 16, 1});
    const std::string path = (dir / "goes.tmp").string();
    // The data are 20 bytes, far fewer than the 2000 x 500 image announced above. That is enough
    // because these tests look at the headers and names, not at pixels.
    writer.Data(std::vector<uint8_t>(20, 9)).WriteTo(path);
    auto file = std::make_unique<CGOESLRITFile>();
    EXPECT_TRUE(file->Open(path, false));
    return file;
}

TEST(GOESLRITFile, ProductIdentifiersAndAnnotations) {
    struct Case {
        Input in;
        Expected want;
    } cases[] = {
        // GOES imager: sub-ids by band and area, the frame start of the ancillary text.
        {{14, 12, 0, 0, 0, "", "Time of frame start = 2012/032/12:30:00.4;Satellite = GOES-14", 0},
         {"GOES-14", "GOES-14 product", "VIS north", 0, 0, 0.7, 32, 0, 1, "None", false, "2012-02-01 12:30:00"}},
        {{15, 1, 0, 1, 0, "", "Time of frame start = 2015/365/23:59:59", 2},
         {"GOES-15", "GOES-15 product", "IR full disk", 1, 0, 10.7, 33, 0, 3, "Rice", false, "2015-12-31 23:59:59"}},
        {{7, 26, 0, 0, 0, "", "", -1},
         {"GOES", "GOES product", "WV special 2", 3, 0, 6.6, 2, 0, 1, "None", false, "2020-01-01 01:00:00"}},
        {{39, 4, 0, 0, 0, "", "", -1},
         {"GOES-9", "GOES-9 product", "IR US", 1, 0, 10.7, 18, 0, 1, "None", false, "2020-01-01 01:00:00"}},
        // GOES-R: the product field of the annotation.
        {{16, 0, 0, 2, 0, "OR_ABI-L2-CMIPF-M6C13_G16_s20192721200209_e20192721209517_c20192721209596.lrit", "", -1},
         {"GOES-16", "GOES-16 product", "IR13 FD", 1, 13, 10.3, 46, 1, 1, "JPEG", true, "2019-09-29 12:00:20"}},
        {{17, 0, 0, 0, 0, "OR_ABI-L2-DMWF-M6C14_G17_s20200011200000_e20200011209000_c0.lrit", "", -1},
         {"GOES-17", "GOES-17 product", "DMW IR14 FD", 1, 14, 11.2, 47, 1, 1, "None", false, "2020-01-01 12:00:00"}},
        {{16, 0, 0, 0, 0, "OR_ABI-L2-CMIPM1-M6C02_G16_s20200011200300_e0.lrit", "", -1},
         {"GOES-16", "GOES-16 product", "VS02 Meso 1", 0, 2, 0.64, 46, 1, 1, "None", false, "2020-01-01 12:00:30"}},
        {{18, 0, 0, 0, 0, "OR_ABI-L2-ACHAC-M6_G18_s20230011200000_e0.lrit", "", -1},
         {"GOES-18", "GOES-18 product", "ACHA CONUS", 6, 0, 0.0, 48, 1, 1, "None", false, "2023-01-01 12:00:00"}},
        // Relays.
        {{3, 2, 7, 0, 0, "", "", -1},
         {"MTSAT", "MTSAT product", "IR sector 7", 1, 0, 0.0, 4, 0, 1, "None", false, "2020-01-01 01:00:00"}},
        {{4, 3, 0, 0, 0, "20200101120000-msg-seg01-res-dat.lrit", "", -1},
         {"METEOSAT", "METEOSAT product", "VIS full disk", 0, 0, 0.0, 1, 0, 1, "None", false, "2020-01-01 12:00:00"}},
        {{4, 6, 9, 0, 0, "20200101120000-msg-dat.lrit", "", -1},
         {"METEOSAT", "METEOSAT product", "WV sector 9", 5, 0, 0.0, 1, 1, 1, "None", false, "2020-01-01 12:00:00"}},
        {{5, 1, 1, 0, 0, "", "", -1},
         {"NOAA-16", "NOAA-16 product", "IR polar south", 1, 0, 0.0, 11, 0, 1, "None", false, "2020-01-01 01:00:00"}},
        {{5, 2, 0, 0, 0, "", "", -1},
         {"NOAA-16", "NOAA-16 product", "IR Mercator", 1, 0, 0.0, 11, 0, 1, "None", false, "2020-01-01 01:00:00"}},
        {{43, 3, 0, 0, 0, "IMG_DK01IR1_202001011230_001.lrit", "", 1},
         {"NOAA", "Himawari product", "IR1 full disk", 1, 0, 11.0, 50, 1, 1, "None", false, "2020-01-01 12:30:00"}},
        {{43, 2, 3, 0, 0, "MTSAT2_IR1__201301011230.lrit", "", 0},
         {"NOAA", "MTSAT product", "VIS sector 3", 0, 0, 0.7, 30, 0, 1, "None", false, "2013-01-01 12:30:00"}},
        // NWS charts and texts.
        {{6, 0, 0, 0, 0, "ABCD_EFG_HIJ_KLM_20200101120500-NWS-SFC_ANALYSIS.lrit", "", -1},
         {"NOAA", "NWS product", "SFC_ANALYSIS", 5, 0, 0.0, 31, 1, 1, "None", false, "2020-01-01 12:05:00"}},
        {{6, 0, 0, 5, 0, "202001011230-chart.lrit", "", -1},
         {"NOAA", "NWS product", "chart", 5, 0, 0.0, 31, 1, 1, "GIF", true, "2020-01-01 12:30:00"}},
        {{6, 0, 0, 0, 2, "NWSTEXT_FORECASTdat.txt", "", -1},
         {"NOAA", "NWS product", "FORECAST", 5, 0, 0.0, 31, 0, 1, "None", false, "2020-01-01 01:00:00"}},
        // EMWIN, DCS, messages, bulletins.
        {{9, 0, 0, 10, 214, "Z_EMWIN_C_KWIN_20200101120000_A_AWIPS-GOES-RWRMT.lrit", "", -1},
         {"NOAA", "EMWIN product", "RWRMT", 5, 0, 0.0, 51, 1, 1, "PKZip", true, "2020-01-01 12:00:00"}},
        {{42, 0, 0, 0, 2, "", "", -1},
         {"NOAA", "EMWIN product", "Product", 5, 0, 0.0, 51, 0, 1, "None", false, "2020-01-01 01:00:00"}},
        {{8, 0, 0, 0, 130, "", "", -1},
         {"NOAA", "DCS product", "Product", -1, 0, 0.0, -1, 0, 1, "None", false, "2020-01-01 01:00:00"}},
        {{1, 0, 0, 0, 2, "nws bulletin.txt", "", -1},
         {"NOAA", "NWS", "Message", -1, 0, 0.0, -1, 0, 1, "None", false, "2020-01-01 01:00:00"}},
        {{1, 0, 0, 0, 2, "admin.txt", "", -1},
         {"NOAA", "Admin", "Message", -1, 0, 0.0, -1, 0, 1, "None", false, "2020-01-01 01:00:00"}},
        {{2, 0, 0, 0, 2, "", "", -1},
         {"NOAA", "Bulletin", "Bulletin", -1, 0, 0.0, -1, 0, 1, "None", false, "2020-01-01 01:00:00"}},
        {{25, 0, 0, 0, 0, "", "", -1},
         {"NOAA", "Unknown", "Product", -1, 0, 0.0, -1, 1, 1, "None", false, "2020-01-01 01:00:00"}},
        // Without record 129: the xRIT answers.
        {{-1, 0, 0, 0, 0, "", "", -1},
         {"Unknown", "Unknown", "Product", -1, 0, 0.0, -1, 0, 1, "None", false, "2020-01-01 01:00:00"}},
    };
    test::TempDir dir("goes");
    // The widths here must match those of the row format below to keep the columns aligned. The
    // rows print what the class answers, not what is expected.
    std::printf("%-4s %-4s %-10s %-17s %-15s %-5s %-3s %-5s %-3s %-3s %-4s %-6s %s\n", "id", "sub", "source", "sub-type",
                "product", "kind", "ch", "um", "sc", "svc", "seg", "compr", "time");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in.id) + "/" + std::to_string(c.in.sub) + " " + c.in.annotation);
        auto file = Make(dir, c.in);
        // Formatting in UTC keeps the result independent of the time zone of the machine.
        const std::string time = CTimeEx(file->GetTime(true)).FormatUTC("%Y-%m-%d %H:%M:%S");
        std::printf("%-4d %-4d %-10s %-17s %-15s %-5d %-3d %-5.2f %-3d %-3d %-4d %-6s %s\n", c.in.id, c.in.sub,
                    file->GetSourceName(true).c_str(), file->GetSubtypeName(true).c_str(),
                    file->GetProductText(true).c_str(), file->GetChannelKind("", true), file->GetChannelNumber("", true),
                    file->GetWavelength("", true), file->GetSpacecraftCode(true), file->GetServiceCode(true),
                    file->GetSegmentNumber(true), file->GetCompressionName(false, false, true).c_str(), time.c_str());
        EXPECT_EQ(file->GetSourceName(true), c.want.source);
        EXPECT_EQ(file->GetSubtypeName(true), c.want.subtype);
        // For GOES-R the annotation decides: CMIPF with C13 gives IR13 FD, CMIPM1 with C02 gives
        // VS02 Meso 1, and ACHAC, which has no channel, gives ACHA CONUS.
        EXPECT_EQ(file->GetProductText(true), c.want.product);
        EXPECT_EQ(file->GetChannelKind("", true), c.want.kind);
        EXPECT_EQ(file->GetChannelNumber("", true), c.want.channel);
        EXPECT_DOUBLE_EQ(file->GetWavelength("", true), c.want.wavelength);
        // The product id alone does not settle spacecraft and service. Product 43 gives 50 and 1
        // with an IMG_DK01 annotation, but 30 and 0 with an MTSAT2 one.
        EXPECT_EQ(file->GetSpacecraftCode(true), c.want.spacecraft);
        EXPECT_EQ(file->GetServiceCode(true), c.want.service);
        // Sequence 2 of the GOES-15 row gives segment 3, but sequence 1 of the Himawari row gives
        // segment 1, so the relay's numbers are taken as counting from one. Without record 128 the
        // answer is 1.
        EXPECT_EQ(file->GetSegmentNumber(true), c.want.segment);
        EXPECT_EQ(file->GetCompressionName(false, false, true), c.want.compression);
        EXPECT_EQ(file->IsCompressed(true), c.want.compressed);
        // GOES-R start times carry the day of the year and tenths of a second: s20192721200209 is
        // day 272 of 2019, 29 September, at 12:00:20.9, and the tenths are dropped.
        EXPECT_EQ(time, c.want.time);
    }
}

TEST(GOESLRITFile, CompressionTextsAndDecompressionMark) {
    // The second argument appends the code in brackets. A code without a name, such as 7, still
    // gives a text.
    EXPECT_EQ(GOESLRITCompressionName(7, true, false), "Unknown (7)");
    EXPECT_EQ(GOESLRITCompressionName(3, true, false), "JPEG 2000 (3)");
    EXPECT_EQ(GOESLRITCompressionName(4, false, false), "PNG");
    EXPECT_EQ(GOESLRITCompressionName(6, false, false), "TIFF");
    EXPECT_EQ(GOESLRITFileTypeName(214, true, false), "EMWIN data (214)");
    EXPECT_EQ(GOESLRITFileTypeName(130, false, false), "DCS data");
    EXPECT_EQ(GOESLRITFileTypeName(2, false, false), "Alpha-numeric text");

    test::TempDir dir("goes");
    // Compression code 4, PNG, makes the file count as compressed before it is marked.
    auto file = Make(dir, {7, 1, 0, 4, 0, "", "", -1});
    EXPECT_TRUE(file->IsCompressed(true));
    ASSERT_TRUE(file->MarkDecompressed());
    EXPECT_FALSE(file->IsCompressed(true));
    TGOESNOAAHeader noaa;
    ASSERT_TRUE(ReadGOESNOAAHeader(*file, &noaa));  // the transport layer sees the same record
    EXPECT_EQ(noaa.compression, 0);
    // Marking changes the compression in record 129 and leaves the Rice record readable, with the
    // value Make wrote.
    TGOESRiceHeader rice;
    ASSERT_TRUE(ReadGOESRiceHeader(*file, &rice));
    EXPECT_EQ(rice.pixelsPerBlock, 16);
    // Without record 129 there is no compression byte to change, so marking reports failure.
    auto bare = Make(dir, {-1, 0, 0, 0, 0, "", "", -1});
    EXPECT_FALSE(bare->MarkDecompressed());
}

TEST(GOESLRITFile, NamesFromTheHeadersArePlainFileNames) {
    test::TempDir dir("goes");
    // With no annotation to use, the name is made from the product and the time stamp record.
    auto emwin = Make(dir, {9, 0, 0, 0, 214, "", "", -1});
    const std::string name = emwin->GetCanonicalName(true, false, true);
    // rfind from position 0 tests for a prefix. The characters between the time and the extension
    // are left open.
    EXPECT_EQ(name.rfind("EMWIN_20200101_010000_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 5), ".lrit");

    // Sequence 2 is the third segment, and the annotation does not say so, hence the _003 put
    // before the extension. The second argument of GetCanonicalName adds the file's folder.
    auto segmented = Make(dir, {7, 1, 0, 0, 0, "goes13_ir.lrit", "", 2});
    EXPECT_EQ(segmented->GetCanonicalName(true, false, true), "goes13_ir_003.lrit");
    EXPECT_EQ(segmented->GetCanonicalName(true, true, true), (dir / "goes13_ir_003.lrit").string());
    // The annotation already carries its segment number, so no second one is added.
    auto withSeg = Make(dir, {7, 1, 0, 0, 0, "goes13_seg003_ir.lrit", "", 2});
    EXPECT_EQ(withSeg->GetCanonicalName(true, false, true), "goes13_seg003_ir.lrit");
    // The base name has to be the same for all segments of an image. Only seg003 is taken out,
    // which leaves the underscores on both sides of it.
    EXPECT_EQ(withSeg->GetImageBaseName(false, true), "goes13__ir.lrit");
    auto himawari = Make(dir, {43, 3, 0, 0, 0, "IMG_DK01IR1_202001011230_001_extra_long.lrit", "", 1});
    EXPECT_EQ(himawari->GetCanonicalName(true, false, true), "IMG_DK01IR1_202001011230_001_extra_long.lrit");
    // For this annotation form the base name ends after the time, so both the segment number and
    // the text behind it go.
    EXPECT_EQ(himawari->GetImageBaseName(false, true), "IMG_DK01IR1_202001011230.lrit");
    // An annotation naming another folder gives its last component only.
    auto escaping = Make(dir, {2, 0, 0, 0, 2, "../../etc/bulletin.txt", "", -1});
    EXPECT_EQ(escaping->GetCanonicalName(true, false, true), "bulletin.txt");

    // Record 132: at most 64 characters kept, the next record read from its own start.
    for (const std::string& recorded : {std::string(70, 'n'), std::string("../x/name.lrit"), std::string("..")}) {
        test::XritWriter writer(2);
        // Record 132 comes first so that a wrong length shows in the records behind it: a reader
        // stopping after 64 of the 70 characters would take the last six for the next header.
        writer.Record(132, std::vector<uint8_t>(recorded.begin(), recorded.end()))
            .Record(129, ProductRecord(2, 0, 0, 0))
            .Text(4, "annotated.txt");
        const std::string path = (dir / "named.tmp").string();
        writer.WriteTo(path);
        CGOESLRITFile file;
        ASSERT_TRUE(file.Open(path, false));
        EXPECT_TRUE(file.GetProductHeader(nullptr));
        EXPECT_EQ(file.GetAnnotation(), "annotated.txt");
        const std::string canonical = file.GetCanonicalName(true, false, true);
        if (recorded.size() == 70) {
            // A name that is too long is cut, not refused, and no extension is put back.
            EXPECT_EQ(canonical, std::string(64, 'n'));
        } else if (recorded == "..") {
            EXPECT_EQ(canonical, "annotated.txt");  // refused: the annotation names it
            // The refusal leaves a text behind, so a caller can tell that the recorded name was
            // passed over.
            EXPECT_FALSE(file.GetCanonicalNameRefusal().empty());
        } else {
            // Only the last component of a recorded path is used, as with an annotation.
            EXPECT_EQ(canonical, "name.lrit");
        }
    }
}

TEST(GOESLRITFile, AncillaryValuesAndCalibrationTypes) {
    test::TempDir dir("goes");
    auto file = Make(dir, {16, 0, 0, 0, 0, "OR_ABI-L2-CMIPF-M6C13_G16_s20192721200209_e0.lrit",
                          "grid_mapping = goes_imager_projection;x = 1", -1});
    // A value ends at the semicolon and comes back without the blanks around the equals sign.
    EXPECT_EQ(file->GetAncillaryValue("grid_mapping"), "goes_imager_projection");
    EXPECT_TRUE(file->HasGridMapping());
    EXPECT_EQ(file->GetAncillaryValue("x"), "1");
    // An empty key matches nothing, and like a missing key it gives an empty string, not an error.
    EXPECT_EQ(file->GetAncillaryValue(""), "");
    EXPECT_EQ(file->GetAncillaryValue("missing"), "");

    // The GOES calibrations come later; stand-ins carrying their codes tell which type each
    // image asks for.
    CCalibration::RegisterType(12, &Tagged<12>::Make);
    CCalibration::RegisterType(13, &Tagged<13>::Make);
    CCalibration::RegisterType(26, &Tagged<26>::Make);
    struct Case {
        Input in;
        int type;  // -1: none
    } cases[] = {
        {{7, 1, 0, 0, 0, "", "", -1}, 12},                                 // LRIT image
        {{16, 0, 0, 0, 0, "OR_ABI-L2-CMIPF-M6C13_G16_s2019272120020_e.lrit", "", -1}, 26},  // HRIT image
        {{43, 3, 0, 0, 0, "IMG_DK01IR1_202001011230_001.lrit", "", 1}, 13},  // Himawari
        {{43, 3, 0, 0, 0, "MTSAT2_IR1__201301011230.lrit", "", 1}, 13},      // MTSAT
        {{2, 0, 0, 0, 2, "", "", -1}, -1},                                 // text
    };
    for (const Case& c : cases) {
        auto image = Make(dir, c.in);
        // A text file gets no calibration at all. The null pointer is turned into -1 to compare it
        // with the table.
        std::unique_ptr<CCalibration> calibration(image->CreateCalibration(true));
        EXPECT_EQ(calibration ? calibration->GetType() : -1, c.type) << c.in.id;
    }
}

TEST(GOESLRITFile, FactoryMakesTheClassForItsCode) {
    RegisterGOESLRITClasses();
    std::unique_ptr<CAcquiredFile> file(CreateAcquiredFile(CAcquiredFile::kGOESLRITFile));
    // The cast also gives null when the factory made nothing, so this one check covers a missing
    // registration and a wrong class.
    EXPECT_NE(dynamic_cast<CGOESLRITFile*>(file.get()), nullptr);
    // The registration outlives the test body unless it is taken back here.
    UnregisterAcquiredFileClass(CAcquiredFile::kGOESLRITFile);
}

}  // namespace
}  // namespace halvarn
