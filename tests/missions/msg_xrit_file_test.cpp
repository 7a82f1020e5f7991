// The MSG xRIT file class: made files of every kind the EUMETCast services carry, identified,
// named, timed and typed from their annotation and records; the real Meteosat-9 files; the
// MSG header records read and written back; the name edits of decryption and decompression.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "foundation/time_ex.h"
#include "missions/msg_test_files.h"
#include "missions/msg_xrit_file.h"
#include "platform/file_helpers.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::MSGFileSpec;
using test::MSGName;
using test::TempDir;

// Seconds may be left out because annotation times stop at the minute.
int64_t Utc(int y, int mo, int d, int h, int mi, int s = 0) { return UTCSecondsFromDate(y, mo, d, h, mi, s); }

// A failed open is only recorded as a test failure, with the path, and the file object is returned
// all the same, so a caller's later checks still run and add their own messages.
std::unique_ptr<CMSGXRITFile> OpenMSG(const fs::path& path) {
    auto file = std::make_unique<CMSGXRITFile>();
    EXPECT_TRUE(file->Open(path.string(), false)) << path;
    return file;
}

// One row of the table: the file to make, then the answer expected from each getter. A value of -1
// means the class has no answer, such as the spacecraft code of a service text or the channel kind
// of a prologue; a wavelength of 0.0 goes with files that have no spectral channel.
struct NameCase {
    const char* what;
    MSGFileSpec spec;
    int service;
    const char* source;
    const char* subtype;
    const char* product;
    const char* typeName;
    double wavelength;
    // In the rows, 0 goes with visible channels, 1 with infrared, 2 with IR_016, 3 with the water
    // vapour channels WV_062 and WV_073, and 4 with MPEF products; -1 stands for no channel.
    int kind;
    bool thermal;
    int spacecraft;
    int64_t time;  // 0: the held time (the file's own)
    int calibration;
    // Taken from the number in the annotation for text and messages, so "012345" gives 12345. The
    // image rows expect 1 whatever their segment is: segment 24 of HRV still has sequence number
    // 1.
    int sequence;
};

// An image file with both an image structure and a segment identification record. The type stays 0
// (image data), the first segment stays 1 and the representation stays 0, so the image counts as
// uncompressed. The data remain the four default bytes, far fewer than 3712 x 464 pixels need,
// which is enough for tests that read only headers.
MSGFileSpec Image(const std::string& name, int segment, int last) {
    MSGFileSpec s;
    s.name = name;
    s.segment = segment;
    s.last = last;
    s.columns = 3712;
    s.lines = 464;
    return s;
}

// A file without an image. Columns and segment stay 0, so MSGWriter leaves out the image structure
// and the segment identification records, and the answers have to come from the annotation and the
// file type code.
MSGFileSpec Other(const std::string& name, uint8_t type) {
    MSGFileSpec s;
    s.name = name;
    s.type = type;
    return s;
}

// The same moment as the annotation time "202603011200" used in most rows; change the two
// together.
const int64_t k2026 = Utc(2026, 3, 1, 12, 0);

// Rows come in groups: the SEVIRI channels, prologue and epilogue, relayed images of other
// satellites, products and messages, and last four impossible dates. Where the channel field is
// blank, the product text is expected from the segment field, as with "PRO" or "000077". The name
// alone does not settle an answer: "11_5_057E" means 11.5 in October 2006 but 0.5 in October 2004,
// and the IR_108 image has calibration type 2 as HRIT but -1 as LRIT.
std::vector<NameCase> NameCases() {
    const std::string t = "202603011200";
    return {
        {"SEVIRI IR_108 HRIT", Image(MSGName('H', "MSG4", "MSG4", "IR_108", "000001", t), 1, 8), 1, "MSG4", "MSG4",
         "IR_108", "Image data", 10.8, 1, true, 52, k2026, 2, 1},
        {"SEVIRI IR_108 LRIT", Image(MSGName('L', "MSG4", "MSG4", "IR_108", "000001", t), 1, 8), 0, "MSG4", "MSG4",
         "IR_108", "Image data", 10.8, 1, true, 52, k2026, -1, 1},
        {"SEVIRI VIS006", Image(MSGName('H', "MSG3", "MSG3", "VIS006", "000002", t), 2, 8), 1, "MSG3", "MSG3", "VIS006",
         "Image data", 0.6, 0, false, 26, k2026, 2, 1},
        {"SEVIRI VIS008", Image(MSGName('H', "MSG3", "MSG3", "VIS008", "000002", t), 2, 8), 1, "MSG3", "MSG3", "VIS008",
         "Image data", 0.8, 0, false, 26, k2026, 2, 1},
        {"SEVIRI IR_016", Image(MSGName('H', "MSG1", "MSG1", "IR_016", "000003", t), 3, 8), 1, "MSG1", "MSG1", "IR_016",
         "Image data", 1.6, 2, false, 13, k2026, 2, 1},
        {"SEVIRI IR_039", Image(MSGName('H', "MSG2", "MSG2", "IR_039", "000008", t), 8, 8), 1, "MSG2", "MSG2", "IR_039",
         "Image data", 3.9, 1, true, 25, k2026, 2, 1},
        {"SEVIRI WV_062", Image(MSGName('H', "MSG2", "MSG2", "WV_062", "000008", t), 8, 8), 1, "MSG2", "MSG2", "WV_062",
         "Image data", 6.2, 3, true, 25, k2026, 2, 1},
        {"SEVIRI WV_073", Image(MSGName('H', "MSG2", "MSG2", "WV_073", "000008", t), 8, 8), 1, "MSG2", "MSG2", "WV_073",
         "Image data", 7.3, 3, true, 25, k2026, 2, 1},
        {"SEVIRI IR_087", Image(MSGName('H', "MSG4", "MSG4", "IR_087", "000004", t), 4, 8), 1, "MSG4", "MSG4", "IR_087",
         "Image data", 8.7, 1, true, 52, k2026, 2, 1},
        {"SEVIRI IR_097", Image(MSGName('H', "MSG4", "MSG4", "IR_097", "000004", t), 4, 8), 1, "MSG4", "MSG4", "IR_097",
         "Image data", 9.7, 1, true, 52, k2026, 2, 1},
        {"SEVIRI IR_120", Image(MSGName('H', "MSG4", "MSG4", "IR_120", "000004", t), 4, 8), 1, "MSG4", "MSG4", "IR_120",
         "Image data", 12.0, 1, true, 52, k2026, 2, 1},
        {"SEVIRI IR_134", Image(MSGName('H', "MSG4", "MSG4", "IR_134", "000004", t), 4, 8), 1, "MSG4", "MSG4", "IR_134",
         "Image data", 13.4, 1, true, 52, k2026, 2, 1},
        {"SEVIRI HRV", Image(MSGName('H', "MSG4", "MSG4", "HRV", "000024", t), 24, 24), 1, "MSG4", "MSG4", "HRV",
         "Image data", 0.7, 0, false, 52, k2026, 2, 1},
        {"prologue", Other(MSGName('H', "MSG4", "MSG4", "", "PRO", t, "__"), 128), 1, "MSG4", "MSG4", "PRO",
         "Repeat cycle prologue", 0.0, -1, false, 52, k2026, -1, 1},
        {"epilogue", Other(MSGName('H', "MSG4", "MSG4", "", "EPI", t, "__"), 129), 1, "MSG4", "MSG4", "EPI",
         "Repeat cycle epilogue", 0.0, -1, false, 52, k2026, -1, 1},
        {"Meteosat-7 after the renaming",
         Image(MSGName('L', "MTP", "MET7", "11_5_057E", "000001", "200610011200"), 1, 1), 0, "MTP", "MET7",
         "11_5_057E", "Image data", 11.5, 1, true, 17, Utc(2006, 10, 1, 12, 0), 16, 1},
        {"Meteosat-7 before the renaming",
         Image(MSGName('L', "MTP", "MET7", "11_5_057E", "000001", "200410011200"), 1, 1), 0, "MTP", "MET7",
         "11_5_057E", "Image data", 0.5, 0, false, 17, Utc(2004, 10, 1, 12, 0), 16, 1},
        {"Meteosat-7 visible", Image(MSGName('L', "MTP", "MET7", "00_7_057E", "000001", "200610011200"), 1, 1), 0,
         "MTP", "MET7", "00_7_057E", "Image data", 0.7, 0, false, 17, Utc(2006, 10, 1, 12, 0), 16, 1},
        {"GOES-15 relay", Image(MSGName('L', "GOES15", "GOES15", "10_7_135W", "000003", t), 3, 7), 0, "GOES15",
         "GOES15", "10_7_135W", "Image data", 10.7, 1, true, 33, k2026, 15, 1},
        {"GOES-9 relay", Image(MSGName('L', "GOES9", "GOES9", "10_7_155E", "000003", t), 3, 7), 0, "GOES9", "GOES9",
         "10_7_155E", "Image data", 10.7, 1, false, 18, k2026, 15, 1},
        {"MTSAT-2 relay", Image(MSGName('L', "MTSAT2", "MTSAT2", "03_8_145E", "000001", t), 1, 6), 0, "MTSAT2",
         "MTSAT2", "03_8_145E", "Image data", 3.8, 1, false, 22, k2026, 13, 1},
        {"MPEF product", Image(MSGName('L', "MSG4", "MPEF", "CLM", "000001", t), 1, 1), 0, "MSG4", "MPEF", "CLM",
         "Image data", 0.0, 4, false, 14, k2026, -1, 1},
        {"service text", Other(MSGName('L', "MSG4", "SERVICE", "ADMIN", "01234", t, "__"), 2), 0, "MSG4", "SERVICE",
         "ADMIN", "Alpha-numeric text", 0.0, -1, false, -1, k2026, -1, 1234},
        {"DCP message", Other(MSGName('L', "MSG4", "DCP", "", "012345", t, "__"), 130), 0, "MSG4", "DCP", "012345",
         "DCP message", 0.0, -1, false, -1, k2026, -1, 12345},
        {"GTS message", Other(MSGName('L', "MSG4", "GTS", "", "000077", t, "__"), 1), 0, "MSG4", "GTS", "000077",
         "GTS message", 0.0, -1, false, -1, k2026, -1, 77},
        {"binary file", Other(MSGName('L', "MSG4", "MPEF", "", "BIN1", t, "__"), 144), 0, "MSG4", "MPEF", "BIN1",
         "Binary file", 0.0, 4, false, 14, k2026, -1, 1},
        {"month 13", Image(MSGName('H', "MSG4", "MSG4", "IR_108", "000001", "202613011200"), 1, 8), 1, "MSG4", "MSG4",
         "IR_108", "Image data", 10.8, 1, true, 52, 0, 2, 1},
        {"day 32", Image(MSGName('H', "MSG4", "MSG4", "IR_108", "000001", "202601321200"), 1, 8), 1, "MSG4", "MSG4",
         "IR_108", "Image data", 10.8, 1, true, 52, 0, 2, 1},
        {"30 February", Image(MSGName('H', "MSG4", "MSG4", "IR_108", "000001", "202602301200"), 1, 8), 1, "MSG4", "MSG4",
         "IR_108", "Image data", 10.8, 1, true, 52, 0, 2, 1},
        {"minute 60", Image(MSGName('H', "MSG4", "MSG4", "IR_108", "000001", "202602011260"), 1, 8), 1, "MSG4", "MSG4",
         "IR_108", "Image data", 10.8, 1, true, 52, 0, 2, 1},
    };
}

// Each row is written under its annotation as file name, opened, and asked for every property with
// the last argument true, which works the answer out afresh instead of returning the kept one.
TEST(MSGXRITFile, MadeNamesOfEveryKindAreIdentifiedNamedAndTimed) {
    TempDir dir;
    // Differs from every annotation time in the table, and its odd second cannot come from a time
    // given to the minute, so an answer equal to it can only be the file's own time.
    const int64_t held = Utc(2025, 7, 4, 3, 2, 1);
    for (const NameCase& c : NameCases()) {
        // All rows share the same checks, so without the trace a failure would not tell which row
        // it belongs to.
        SCOPED_TRACE(c.what);
        const fs::path path = test::WriteMSGFile(dir.path(), c.spec);
        // Must come after the writing, which sets a new modification time, and before the opening.
        // It is an ASSERT because the rows with an impossible date have nothing else to be
        // compared with.
        ASSERT_TRUE(SetFileModificationTime(path.string(), held));
        auto file = OpenMSG(path);
        EXPECT_EQ(file->GetClassCode(), CAcquiredFile::kMSGXRITFile);
        EXPECT_EQ(file->GetServiceCode(true), c.service);
        EXPECT_EQ(file->GetSourceName(true), c.source);
        EXPECT_EQ(file->GetSubtypeName(true), c.subtype);
        EXPECT_EQ(file->GetProductText(true), c.product);
        EXPECT_EQ(file->GetTypeName(false, false, true), c.typeName);
        EXPECT_EQ(file->GetTypeCode(true), c.spec.type);
        // Compared with a tolerance because values such as 10.8 have no exact binary form.
        EXPECT_NEAR(file->GetWavelength({}, true), c.wavelength, 1e-9);
        EXPECT_EQ(file->GetChannelKind({}, true), c.kind);
        EXPECT_EQ(file->IsThermalChannel({}, true), c.thermal);
        EXPECT_EQ(file->GetSpacecraftCode(true), c.spacecraft);
        // A zero in the row selects the fallback: "202613011200" has month 13, so the annotation
        // gives no time and the modification time is expected. 30 February must be refused too,
        // not rolled over into March.
        EXPECT_EQ(file->GetTime(true), c.time ? c.time : held);
        EXPECT_EQ(file->GetCalibrationType(true), c.calibration);
        EXPECT_EQ(file->GetSequenceNumber(true), c.sequence);
        EXPECT_EQ(file->GetCanonicalName(true, false, true), c.spec.name);
        // The answers are kept, and the same when asked afresh.
        EXPECT_EQ(file->GetTime(false), file->GetTime(true));
        // Asks for the kept answer after the fresh one above; both have to match the row.
        EXPECT_EQ(file->GetChannelKind({}, false), c.kind);
    }
}

// Segments of one image must arrive at one common name, or they could not be grouped. The base
// name is the annotation with its segment field blanked.
TEST(MSGXRITFile, SegmentsShareTheImageBaseName) {
    TempDir dir;
    const std::string name = MSGName('H', "MSG4", "MSG4", "IR_108", "000001", "202603011200");
    auto file = OpenMSG(test::WriteMSGFile(dir.path(), Image(name, 1, 8)));
    EXPECT_EQ(file->GetSegmentNumber(true), 1);
    EXPECT_EQ(file->GetFirstSegmentNumber(true), 1);
    EXPECT_EQ(file->GetLastSegmentNumber(true), 8);
    // Both ends count: 8 - 1 + 1 = 8.
    EXPECT_EQ(file->GetSegmentCount(true), 8);
    // The annotation has fixed positions: the segment field takes characters 36 to 44, nine in
    // all, and the dash before the time is at 45. So "000001___" becomes nine underscores and
    // everything else, the flags included, stays.
    const std::string base = name.substr(0, 36) + "_________" + name.substr(45);
    EXPECT_EQ(file->GetImageBaseName(false, true), base);
    // With the first argument true the same name comes with the folder of the file in front.
    EXPECT_EQ(file->GetImageBaseName(true, true), (dir.path() / base).string());
    EXPECT_EQ(file->GetPreviewName({}, false, false, true), base + " preview");

    // One segment of one: the annotation itself; no segment record: segment 1 of 1.
    auto single = OpenMSG(test::WriteMSGFile(dir.path(), Image(MSGName('L', "MSG4", "MPEF", "CLM", "000001",
                                                                        "202603011200"), 1, 1)));
    // With a single segment there is nothing to share, so "000001" is not blanked here.
    EXPECT_EQ(single->GetImageBaseName(false, true), single->GetName());
    MSGFileSpec plain = Other(MSGName('L', "MSG4", "SERVICE", "ADMIN", "00001", "202603011200", "__"), 2);
    auto text = OpenMSG(test::WriteMSGFile(dir.path(), plain));
    EXPECT_EQ(text->GetSegmentNumber(true), 1);
    EXPECT_EQ(text->GetSegmentCount(true), 1);
    // Without an image structure record there is no compression to speak of, hence -1. That
    // differs from 0, which is the code of an image that is not compressed.
    EXPECT_EQ(text->GetCompressionCode(true), -1);
}

// Checks the class against received files instead of ones laid out by the test writer. The folder
// may hold only files of one Meteosat-9 repeat cycle, as the source, spacecraft, service and time
// are expected alike for each file in it.
TEST(MSGXRITFile, RealMeteosat9FilesAreRecognised) {
    const fs::path folder = test::SharedDir() / "testdata/msg";
    // Counted because the checks for images sit in a branch: if no file reached it, the loop would
    // pass without having tested an image.
    int images = 0;
    // The order of a directory listing is not specified, so each file is sorted into its kind by
    // its name and not by its position.
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        auto file = OpenMSG(e.path());
        EXPECT_EQ(file->GetSourceName(true), "MSG2");
        EXPECT_EQ(file->GetSpacecraftCode(true), 25);
        EXPECT_EQ(file->GetServiceCode(true), 1);
        EXPECT_EQ(file->GetTime(true), Utc(2010, 1, 19, 12, 0));
        if (name.find("PRO") != std::string::npos) {
            EXPECT_EQ(file->GetTypeCode(true), 128);
            EXPECT_EQ(file->GetProductText(true), "PRO");
            // The first argument adds the type code in parentheses; the epilogue below is asked
            // without it.
            EXPECT_EQ(file->GetTypeName(true, false, true), "Repeat cycle prologue (128)");
        } else if (name.find("EPI") != std::string::npos) {
            EXPECT_EQ(file->GetTypeCode(true), 129);
            EXPECT_EQ(file->GetTypeName(false, false, true), "Repeat cycle epilogue");
        } else {
            ++images;
            EXPECT_EQ(file->GetTypeCode(true), 0);
            EXPECT_EQ(file->GetSegmentNumber(true), 8);
            EXPECT_EQ(file->GetFirstSegmentNumber(true), 1);
            EXPECT_EQ(file->GetLastSegmentNumber(true), 8);
            // Code 3 is the wavelet coding, held in the segment identification record. The made
            // files reach the same code by setting representation to 3.
            EXPECT_EQ(file->GetCompressionCode(true), 3);
            EXPECT_EQ(file->GetCompressionName(false, false, true), "WaveLet");
            EXPECT_TRUE(file->IsCompressed(true));
            EXPECT_TRUE(file->IsThermalChannel({}, true));
            EXPECT_EQ(file->GetChannelKind({}, true), 1);
            EXPECT_EQ(file->GetCalibrationType(true), 2);
            EXPECT_EQ(file->GetColumns({}, true), 3712);
            EXPECT_EQ(file->GetLines({}, true), 464);
            // The made images from Image() have no line quality record, so this is the check on
            // real entries.
            EXPECT_FALSE(file->m_lineQuality.empty());
            EXPECT_FALSE(file->IsEncrypted(true));
        }
        EXPECT_FALSE(file->IsOpen());  // the tree holds many of them: no handle stays open
    }
    EXPECT_EQ(images, 3);
}

// Builds a file with the MSG records 7, 128 and 129, compares the parsed fields with the bytes put
// in, and then has the headers written out again to be compared byte for byte.
TEST(MSGXRITFile, MSGRecordsAreReadAndWrittenBack) {
    TempDir dir;
    std::vector<uint8_t> quality;
    // Each entry takes 13 bytes, high byte first: four for the line number, two for the day, four
    // for the milliseconds and three single quality bytes. Two entries make a body of 26 bytes.
    for (int line = 1; line <= 2; ++line)
        for (uint8_t b : std::vector<uint8_t>{0, 0, 0, static_cast<uint8_t>(line), 0x5a, 0x4b, 0x01, 0x02, 0x03, 0x04,
                                              1, 2, 3})
            quality.push_back(b);
    // The flags "CE" mark the file as compressed and encrypted, in keeping with the image
    // structure flag and the key record added below.
    const std::string name = MSGName('H', "MSG4", "MSG4", "IR_108", "000001", "202603011200", "CE");
    // The order of these calls is the order of the records in the file, and the comparison with
    // HeaderBytes() further down depends on it being kept.
    test::XritWriter w(0);
    w.ImageStructure(10, 3712, 464, 1)
        .Text(4, name)
        .Record(7, {9, 1, 2, 3, 4, 5, 6, 7, 8})
        .Record(128, test::SegmentIdentification(322, 9, 1, 1, 8, 3))
        .Record(129, quality)
        .Data({1, 2, 3});
    const fs::path path = dir / name;
    w.WriteTo(path.string());
    auto file = OpenMSG(path);
    // The nine bytes of record 7 split into the key number, 9, and the eight bytes of the seed.
    EXPECT_EQ(file->m_keyHeader.keyNumber, 9);
    EXPECT_EQ(file->m_keyHeader.seed, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(file->m_segmentIdentification.spacecraftId, 322);
    EXPECT_EQ(file->m_segmentIdentification.spectralChannelId, 9);
    // An ASSERT, since the lines below index the second entry.
    ASSERT_EQ(file->m_lineQuality.size(), 2u);
    EXPECT_EQ(file->m_lineQuality[1].lineNumber, 2);
    // The bytes 0x5a, 0x4b read high byte first; read the other way round they would give 0x4b5a.
    EXPECT_EQ(file->m_lineQuality[1].meanAcquisitionDay, 0x5a4b);
    EXPECT_EQ(file->m_lineQuality[1].meanAcquisitionMilliseconds, 0x01020304u);
    // The last of the three quality bytes 1, 2, 3, which shows that none of them is skipped or
    // swapped.
    EXPECT_EQ(file->m_lineQuality[1].geometricQuality, 3);

    // The headers written back are the headers read.
    std::FILE* out = std::fopen((dir / "copy").c_str(), "wb");
    ASSERT_TRUE(out);
    EXPECT_TRUE(file->WriteHeaders(out));
    // Closed before reading back, as buffered bytes might otherwise not have reached the file.
    std::fclose(out);
    // HeaderBytes() is the expected side, so the three data bytes have no place in the copy.
    EXPECT_EQ(test::ReadAll((dir / "copy").string()), w.HeaderBytes());

    // A line-quality record of length 3 holds no entries.
    test::XritWriter empty(0);
    // The length of a record counts its type byte and its two length bytes, so an empty body gives
    // 3.
    empty.Text(4, name).Record(129, {}).Data({1});
    empty.WriteTo((dir / "empty").string());
    auto none = OpenMSG(dir / "empty");
    // The record header is kept even though it brings no entries, so a record that is present but
    // empty can be told from its length.
    EXPECT_EQ(none->m_lineQualityHeader.recordLength, 3);
    EXPECT_TRUE(none->m_lineQuality.empty());
}

// A record cut short must not cost the ones before it: the file still opens, and the annotation
// and segment record still answer.
TEST(MSGXRITFile, DamagedRecordsKeepWhatWasReadBeforeThem) {
    TempDir dir;
    const std::string name = MSGName('H', "MSG4", "MSG4", "IR_108", "000001", "202603011200");
    // A line-quality record that declares more entries than the header part holds.
    test::XritWriter w(0);
    w.Text(4, name).Record(128, test::SegmentIdentification(322, 9, 2, 1, 8, 3));
    // With no data the bytes end where the header part ends, so the damaged record can simply be
    // appended as one more header record.
    std::vector<uint8_t> bytes = w.Data({}).Bytes();
    // Type 129, then the length 0x0100 high byte first, then only the line number of a first entry
    // that would need 13 bytes.
    const std::vector<uint8_t> head = {129, 0x01, 0x00, 0, 0, 0, 1};  // 256 bytes declared, 4 present
    bytes.insert(bytes.end(), head.begin(), head.end());
    // The total header length is a four-byte number at offsets 4 to 7 of the primary header, high
    // byte first. Setting the last byte alone is enough while the total stays below 256; a longer
    // annotation or more records would need the byte before it as well.
    bytes[7] = static_cast<uint8_t>(bytes.size());  // total header length covers the short record
    const fs::path path = dir / name;
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // when it is opened below.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    auto file = OpenMSG(path);
    EXPECT_EQ(file->GetSegmentNumber(true), 2);
    EXPECT_EQ(file->GetProductText(true), "IR_108");
    // The four bytes present do not make an entry, and no partly filled one is kept.
    EXPECT_TRUE(file->m_lineQuality.empty());
}

// The two flags stand at the end of the annotation: character 59 is "C" when compressed, 60 is "E"
// when encrypted. The name getters only propose the new name, while the Mark calls change the
// annotation held in memory and the answers that go with it.
TEST(MSGXRITFile, DecompressionAndDecryptionEditTheNames) {
    TempDir dir;
    MSGFileSpec spec = Image(MSGName('H', "MSG4", "MSG4", "IR_108", "000001", "202603011200", "CE"), 1, 8);
    // MSGWriter puts this code in the segment identification record and, because it is not 0, also
    // sets the compression flag of the image structure record.
    spec.representation = 3;
    auto file = OpenMSG(test::WriteMSGFile(dir.path(), spec));
    EXPECT_TRUE(file->IsEncrypted(true));
    // Only the "E" gives way: "CE" becomes "C_".
    EXPECT_EQ(file->GetDecryptedName(false), spec.name.substr(0, 60) + "_");
    // Only the "C" gives way: "CE" becomes "_E". This is asked before MarkDecrypted(), while the
    // "E" is still in the annotation.
    EXPECT_EQ(file->GetDecompressedName(false, true), spec.name.substr(0, 59) + "_E");
    EXPECT_TRUE(file->MarkDecrypted());
    // Asks for the kept answer on purpose: MarkDecrypted() has to bring it up to date, not just
    // the annotation.
    EXPECT_FALSE(file->IsEncrypted(false));
    EXPECT_EQ(file->m_annotationHeader.text.substr(59), "C_");

    EXPECT_EQ(file->GetCompressionCode(true), 3);
    EXPECT_EQ(file->GetCompressionName(true, false, true), "WaveLet (3)");
    EXPECT_TRUE(file->MarkDecompressed());
    // Asked afresh, so the 0 has to come from the changed records and not merely from a kept
    // answer.
    EXPECT_EQ(file->GetCompressionCode(true), 0);
    EXPECT_EQ(file->GetCompressionName(false, false, true), "None");
    // Both steps have now been taken, one after the other, and each cleared its own flag without
    // touching the other.
    EXPECT_EQ(file->m_annotationHeader.text.substr(59), "__");

    // An annotation of 59 characters without a segment record: nothing of its own changes.
    MSGFileSpec shortSpec;
    // Keeps characters 0 to 58, up to the dash before the flags, so there is no position 59 or 60
    // to edit.
    shortSpec.name = spec.name.substr(0, 59);
    shortSpec.columns = 100;
    shortSpec.lines = 10;
    // With no segment record, this code reaches the file only as the compression flag of the image
    // structure record.
    shortSpec.representation = 1;
    auto shortFile = OpenMSG(test::WriteMSGFile(dir.path(), shortSpec));
    // False reports that nothing was changed; the annotation must keep its length and not be
    // extended to make room for flags.
    EXPECT_FALSE(shortFile->MarkDecompressed());
    EXPECT_EQ(shortFile->m_annotationHeader.text, shortSpec.name);
    EXPECT_FALSE(shortFile->MarkDecrypted());
}

// Names built from annotation fields end up in paths, so separators and dot-dot components must
// not come through in them.
TEST(MSGXRITFile, HostileAnnotationsNameNoOtherFolder) {
    TempDir dir;
    // Field positions of a name made of separators and dot-dot components.
    std::string hostile = MSGName('H', "../..", "a/b\\c", "..", "000001", "202603011200");
    MSGFileSpec spec = Image(hostile, 1, 8);
    // The annotation contains separators and cannot serve as a file name here, so the file is
    // written through MSGWriter() under a plain name instead of with WriteMSGFile().
    const fs::path path = dir / "received";
    test::MSGWriter(spec).WriteTo(path.string());
    auto file = OpenMSG(path);
    // The field is "../.._" after padding: the padding is dropped and the slash becomes an
    // underscore. The dots stay, as ".._.." is no longer a dot-dot component.
    EXPECT_EQ(file->GetSourceName(true), ".._..");
    // The backslash is replaced as well as the slash, whichever of them the platform uses.
    EXPECT_EQ(file->GetSubtypeName(true), "a_b_c");
    // Here the whole field is "..", which is a path component without any separator, so the dots
    // themselves are replaced.
    EXPECT_EQ(file->GetProductText(true), "__");
    // The annotation is no plain file name: the file keeps its own.
    EXPECT_EQ(file->GetCanonicalName(true, false, true), "received");
    // The file is segment 1 of 8, yet no segment field is blanked, because the name in use is no
    // longer the annotation.
    EXPECT_EQ(file->GetImageBaseName(false, true), "received");
    // The refusal text is how a caller learns that the annotation was passed over.
    EXPECT_FALSE(file->GetCanonicalNameRefusal().empty());
}

// Objects made, copied and loaded through the base class must come out as the MSG class, with
// their records.
TEST(MSGXRITFile, FactoryAndCopiesKeepTheClass) {
    // Registration comes first, since the factory below is asked for these two classes by their
    // codes.
    RegisterMSGXRITFileClasses();
    std::unique_ptr<CAcquiredFile> made(CreateAcquiredFile(CAcquiredFile::kMSGXRITFile));
    ASSERT_TRUE(dynamic_cast<CMSGXRITFile*>(made.get()));
    std::unique_ptr<CAcquiredFile> uns(CreateAcquiredFile(CAcquiredFile::kEUMETCastUNSFile));
    ASSERT_TRUE(dynamic_cast<CEUMETCastUNSFile*>(uns.get()));

    TempDir dir;
    auto file = OpenMSG(test::WriteMSGFile(
        dir.path(), Image(MSGName('H', "MSG4", "MSG4", "HRV", "000005", "202603011200"), 5, 24)));
    // Called through the base pointer, so the copy has to take over the MSG records as well as the
    // common part.
    made->CopyFrom(*file);
    // The ASSERT on the dynamic cast above has already proved the type, so a static cast is
    // enough.
    auto* copy = static_cast<CMSGXRITFile*>(made.get());
    // The copy is asked afresh, so it must hold the segment record itself; a kept answer alone
    // would not do. The segment is 5 of 24, which differs from the default of 1.
    EXPECT_EQ(copy->GetSegmentNumber(true), 5);
    EXPECT_EQ(copy->GetProductText(true), "HRV");
    EXPECT_EQ(copy->GetTime(true), k2026);
    EXPECT_TRUE(SaveAcquiredFile((dir / "saved").string(), *file));
    // The class code passed here decides which class is made to receive the saved content.
    std::unique_ptr<CAcquiredFile> loaded(LoadAcquiredFile((dir / "saved").string(), CAcquiredFile::kMSGXRITFile));
    ASSERT_TRUE(dynamic_cast<CMSGXRITFile*>(loaded.get()));
    // Takes both classes out again, so that the registration does not carry over to tests run
    // later in the same process.
    UnregisterAcquiredFileClass(CAcquiredFile::kMSGXRITFile);
    UnregisterAcquiredFileClass(CAcquiredFile::kEUMETCastUNSFile);
}

}  // namespace
}  // namespace halvarn
