// The Electro-L file class, navigation, raw output, source masks and session layer, on made
// segments whose data fields are real wavelet fields of the Meteosat test files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "foundation/time_ex.h"
#include "missions/electro_xrit_classes.h"
#include "missions/electro_xrit_file.h"
#include "missions/electro_xrit_session_layer.h"
#include "missions/himawaricast_layers.h"
#include "missions/mission_classes.h"
#include "layers/layer_test_support.h"
#include "platform/jpeg/jpeg_decoder.h"
#include "platform/t4/t4_decoder.h"
#include "platform/wavelet/wavelet_decoder.h"
#include "platform/wildcard.h"
#include "session/session_layer_status.h"
#include "support/compressed_fields.h"
#include "support/test_env.h"
#include "transport/session_layer_job.h"
#include "transport/transport_layer_settings.h"
#include "transport/xrit_transport_layers.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The full sixty-one-character annotation text. Characters 36 to 44 hold the segment field and
// character 59 the compression flag, C here; the tests below cut and overwrite the text at these
// fixed positions, so a change of its length breaks them.
const std::string kName = "H-000-GOMS2_-GOMS2_4_____-10_7_076E-000001___-201705181530-C_";

// Builds the ten-byte body of record 128. Numbers of two bytes go high byte first, and the last
// byte is the representation that selects the decoder: 0 none, 1 JPEG, 2 T4, 3 wavelet.
std::vector<uint8_t> SegmentRecord(uint16_t spacecraft, uint8_t channel, uint16_t segment, uint16_t start,
                                   uint16_t end, uint8_t representation) {
    // The casts keep one byte each: 300 is 0x012C, so hi gives 0x01 and lo gives 0x2C.
    auto hi = [](uint16_t v) { return uint8_t(v >> 8); };
    auto lo = [](uint16_t v) { return uint8_t(v); };
    return {hi(spacecraft), lo(spacecraft), channel, hi(segment), lo(segment), hi(start), lo(start),
            hi(end),        lo(end),        representation};
}

std::vector<uint8_t> ReadAll(const fs::path& path) { return test::ReadFileBytes(path); }

// Formats down to the minute, so a difference in seconds alone goes unnoticed by the tests.
std::string Utc(int64_t t) { return CTimeEx(t).FormatUTC("%Y-%m-%d %H:%M"); }

// One row of the table: the first three fields say what to write to the file, the others what the
// class must answer. The segment number serves both ends, as it is also written into record 128.
struct NameCase {
    std::string annotation;
    uint8_t fileType;
    // Without record 128 the rows expect segment 1 of 1, and the compression is no longer wavelet.
    bool segmentRecord;
    // expected
    int32_t service;
    const char* source;
    const char* subtype;
    const char* product;
    int32_t type;
    const char* typeName;
    // In micrometres, read from the product text: 10_7_076E gives 10.7. Zero stands for a text
    // without a wavelength.
    double wavelength;
    // Follows the wavelength: 10.7 gives 1, 1.6 gives 2, 6.4 gives 3, and no wavelength gives -1.
    int32_t kind;
    // Comes from the name, not from record 128: the record written below says spacecraft 2 in each
    // row that has one, yet GOMS1 must give 39 and GOMS2 40.
    int32_t spacecraft;
    const char* time;
    int32_t segment, segments;
    int32_t compression;
    const char* compressionName;
    // For rows with record 128, the nine characters of the segment field become underscores, so
    // the segments of one image share this name. Without the record the name stays whole, apart
    // from any folders in front of it.
    const char* baseName;
};

// Writes one small file per row, opens it through the class factory and compares each answer. The
// rows cover both services, the special products, dates that cannot be used and names that are too
// short or carry folders.
TEST(ElectroXRITFile, NamesRecordsAndTheirEdges) {
    RegisterElectroXRITClasses();
    // The time carried by the time stamp record written below, expected wherever the name yields
    // no real date, such as year 0000 or 30 February.
    const std::string stamp = "2021-01-01 03:04";
    const NameCase cases[] = {
        {kName, 0, true, 1, "GOMS2", "GOMS2", "10_7_076E", 0, "Image data", 10.7, 1, 40, "2017-05-18 15:30", 1, 6, 3,
         "WaveLet", "H-000-GOMS2_-GOMS2_4_____-10_7_076E-_________-201705181530-C_"},
        {"L-000-GOMS1_-GOMS1_4_____-06_4_076E-000003___-201705181530-C_", 0, true, 0, "GOMS1", "GOMS1", "06_4_076E", 0,
         "Image data", 6.4, 3, 39, "2017-05-18 15:30", 3, 6, 3, "WaveLet",
         "L-000-GOMS1_-GOMS1_4_____-06_4_076E-_________-201705181530-C_"},
        {"H-000-GOMS2_-GOMS2_4_____-01_6_076E-000001___-201705181530-C_", 0, true, 1, "GOMS2", "GOMS2", "01_6_076E", 0,
         "Image data", 1.6, 2, 40, "2017-05-18 15:30", 1, 6, 3, "WaveLet",
         "H-000-GOMS2_-GOMS2_4_____-01_6_076E-_________-201705181530-C_"},
        // Prologue and epilogue by their product text (any case); no wavelength, no calibration.
        {"H-000-GOMS2_-GOMS2_4_____-_________-PRO______-201705181530-__", 0, false, 1, "GOMS2", "GOMS2", "PRO", 128,
         "Repeat cycle prologue", 0.0, -1, 40, "2017-05-18 15:30", 1, 1, 0, "Unknown",
         "H-000-GOMS2_-GOMS2_4_____-_________-PRO______-201705181530-__"},
        {"H-000-GOMS2_-GOMS2_4_____-_________-epi______-201705181530-__", 0, false, 1, "GOMS2", "GOMS2", "epi", 129,
         "Repeat cycle epilogue", 0.0, -1, 40, "2017-05-18 15:30", 1, 1, 0, "Unknown",
         "H-000-GOMS2_-GOMS2_4_____-_________-epi______-201705181530-__"},
        // Year 0000 falls back to the time stamp record; a text has no wavelength.
        {"H-000-GOMS2_-GOMS2_4_____-10_7_076E-000001___-000005181530-C_", 0, true, 1, "GOMS2", "GOMS2", "10_7_076E", 0,
         "Image data", 10.7, 1, 40, stamp.c_str(), 1, 6, 3, "WaveLet",
         "H-000-GOMS2_-GOMS2_4_____-10_7_076E-_________-000005181530-C_"},
        {"H-000-GOMS2_-GOMS2_4_____-10_7_076E-000001___-201702301530-C_", 0, true, 1, "GOMS2", "GOMS2", "10_7_076E", 0,
         "Image data", 10.7, 1, 40, stamp.c_str(), 1, 6, 3, "WaveLet",
         "H-000-GOMS2_-GOMS2_4_____-10_7_076E-_________-201702301530-C_"},
        {"H-000-GOMS2_-GOMS2_4_____-TEXT_____-_________-201705181530-__", 2, false, 1, "GOMS2", "GOMS2", "TEXT", 2,
         "Alpha-numeric text", 0.0, -1, 40, "2017-05-18 15:30", 1, 1, -1, "Unknown",
         "H-000-GOMS2_-GOMS2_4_____-TEXT_____-_________-201705181530-__"},
        // Short texts read nothing beyond their end; a name from outside stays one component.
        {"H-000", 0, false, 1, "Unknown", "Unknown", "Product", 0, "Image data", 0.0, -1, -1, stamp.c_str(), 1, 1, 0,
         "Unknown", "H-000"},
        {"../../H-000-GOMS2_-GOMS2_4_____-10_7_076E-000001___-201705181530-C_", 0, false, 1, "GOMS2", "GOMS2",
         "10_7_076E", 0, "Image data", 10.7, 1, 40, "2017-05-18 15:30", 1, 1, 0, "Unknown", kName.c_str()},
    };
    test::TempDir dir("electro");
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.annotation);
        // The file name says nothing about the product, so the answers can only come from the
        // annotation record and the other headers. Each row overwrites the file of the row before.
        const std::string path = (dir / "file.tmp").string();
        test::XritWriter writer(c.fileType);
        // Only image data, file type 0, carries an image structure record; the text row goes
        // without one.
        if (c.fileType == 0) writer.ImageStructure(10, 8, 2, 0);
        writer.Text(4, c.annotation);
        if (c.segmentRecord) writer.Record(128, SegmentRecord(2, 9, uint16_t(c.segment), 1, 6, 3));
        // Day 23011 counted from 1 January 1958 is 1 January 2021, and 184 minutes are 11040000
        // milliseconds, so the record says 03:04.
        writer.TimeStamp(23011, (3 * 60 + 4) * 60000).Data(std::vector<uint8_t>(20, 0)).WriteTo(path);
        // The factory finds the class by its code, which is why the classes are registered first.
        // The unique_ptr owns the object and the cast below only borrows it.
        std::unique_ptr<CAcquiredFile> made(CreateServiceFile(CAcquiredFile::kElectroXRITFile, 1));
        auto* file = dynamic_cast<CElectroXRITFile*>(made.get());
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->Open(path, false));
        std::string product;
        file->GetFirstProductName(&product, false);
        EXPECT_EQ(file->GetServiceCode(true), c.service);
        EXPECT_EQ(file->GetSourceName(true), c.source);
        EXPECT_EQ(file->GetSubtypeName(true), c.subtype);
        EXPECT_EQ(product, c.product);
        EXPECT_EQ(file->GetTypeCode(true), c.type);
        EXPECT_EQ(file->GetTypeName(false, false, true), c.typeName);
        EXPECT_DOUBLE_EQ(file->GetWavelength("", true), c.wavelength);
        EXPECT_EQ(file->GetChannelKind("", true), c.kind);
        EXPECT_EQ(file->GetSpacecraftCode(true), c.spacecraft);
        EXPECT_EQ(Utc(file->GetTime(true)), c.time);
        EXPECT_EQ(file->GetSegmentNumber(true), c.segment);
        EXPECT_EQ(file->GetSegmentCount(true), c.segments);
        EXPECT_EQ(file->GetCompressionCode(true), c.compression);
        EXPECT_EQ(file->GetCompressionName(false, false, true), c.compressionName);
        EXPECT_EQ(file->GetImageBaseName(false, true), c.baseName);
        std::unique_ptr<CCalibration> calibration(file->CreateCalibration(true));
        // The file type alone decides: the short name H-000 has no wavelength, yet as image data
        // it must still give a calibration.
        EXPECT_EQ(calibration != nullptr, c.type == 0);
    }
}

// Checks two things: record 129 is split into entries of thirteen bytes, and marking a file as
// decompressed changes the annotation text and the compression code together.
TEST(ElectroXRITFile, LineQualityEntriesAndDecompressionMarks) {
    test::TempDir dir("electro");
    struct Case {
        size_t bodyBytes;
        size_t entries;
    };
    // 26 bytes make exactly two entries of 13. An empty record must give an empty list.
    for (Case c : {Case{26, 2}, Case{0, 0}}) {
        const std::string path = (dir / "q.tmp").string();
        std::vector<uint8_t> body(c.bodyBytes);
        // Each byte holds its own offset, so an expected value shows directly which bytes it was
        // read from.
        for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i);
        test::XritWriter(0).ImageStructure(10, 8, 2, 0).Text(4, kName).Record(129, body).WriteTo(path);
        CElectroXRITFile file;
        ASSERT_TRUE(file.Open(path, false));
        const auto entries = file.GetLineQuality();
        // The message adds the three bytes of the record's own header to give the record length.
        ASSERT_EQ(entries.size(), c.entries) << c.bodyBytes + 3;
        if (c.entries) {
            // The second entry starts at byte 13, 0x0D. Its line number takes four bytes, high
            // byte first, and the day the next two, 0x11 and 0x12.
            EXPECT_EQ(entries[1].lineNumber, 0x0D0E0F10);
            EXPECT_EQ(entries[1].meanAcquisitionDay, 0x1112);
            // The last byte of the entry, at offset 13 + 12 = 25.
            EXPECT_EQ(entries[1].geometricQuality, 25);
        }
    }

    // Marked decompressed: the flag of the name and the representation go to "none", and the
    // decompressed name replaces the next-to-last character.
    const std::string path = (dir / kName).string();
    test::XritWriter(0).ImageStructure(10, 8, 2, 1).Text(4, kName).Record(128, SegmentRecord(2, 9, 1, 1, 6, 3)).WriteTo(path);
    CElectroXRITFile file;
    ASSERT_TRUE(file.Open(path, false));
    EXPECT_TRUE(file.IsCompressed(false));
    // Only character 59 changes, from C to an underscore; cutting two characters and adding two
    // keeps the length at 61.
    EXPECT_EQ(file.GetDecompressedName(false, true), kName.substr(0, kName.size() - 2) + "__");
    EXPECT_TRUE(file.MarkDecompressed());
    // Character 58 is the dash before the flag, so the text compared is the dash, the cleared flag
    // and the closing underscore.
    EXPECT_EQ(file.m_annotationHeader.text.substr(58), "-__");
    EXPECT_EQ(file.GetCompressionCode(false), 0);
    EXPECT_FALSE(file.IsCompressed(false));
}

// Compares the Electro-L navigation with the plain base navigation set up from the same two
// records, so that the only difference left is the line offset.
TEST(ElectroXRITNavigation, SegmentLinesMoveByTheLineOffset) {
    RegisterElectroXRITClasses();
    test::TempDir dir("nav");
    struct Case {
        int32_t loff;
        bool record;
        int offset;
    };
    // The expected offset is the record's LOFF less 1392, so 1400 gives 8. Without record 128 no
    // offset applies, even with LOFF 1400.
    for (Case c : {Case{1392, true, 0}, Case{1400, true, 8}, Case{1400, false, 0}}) {
        SCOPED_TRACE(c.loff);
        const std::string path = (dir / "n.tmp").string();
        test::XritWriter writer(0);
        writer.ImageStructure(10, 2784, 464, 0).Navigation("GEOS(076.0)", 10, 10, 1392, c.loff).Text(4, kName);
        if (c.record) writer.Record(128, SegmentRecord(2, 9, 1, 1, 6, 3));
        writer.WriteTo(path);
        CElectroXRITFile file;
        ASSERT_TRUE(file.Open(path, false));
        CElectroXRITNavigation navigation;
        ASSERT_TRUE(navigation.Initialise(&file, nullptr, nullptr));
        EXPECT_EQ(navigation.GetLineOffset(), c.record ? c.offset : 0);
        CXRITNavigation base;
        // The base gets the very records the tested navigation holds, so both start from equal
        // scaling factors and offsets.
        ASSERT_TRUE(base.InitialiseFromRecords(&navigation.GetStructureRecord(), &navigation.GetNavigationRecord(), 2784, 464));
        // The first line, one inside and the last of the 464.
        for (int row : {0, 100, 463}) {
            int ours[2], theirs[2];
            ASSERT_TRUE(navigation.DisplayToNative(10, row, ours));
            ASSERT_TRUE(base.DisplayToNative(10, row, theirs));
            // With offset 8 the native line is 8 less than the base's; the way back has to add it
            // again, or the row checked below would not return.
            EXPECT_EQ(ours[1], theirs[1] - c.offset);
            int back[2];
            ASSERT_TRUE(navigation.NativeToDisplayInt(ours[0], ours[1], back));
            EXPECT_EQ(back[1], row);
        }
        // The tree navigates image data only.
        CElectroXRITAvailableData tree;
        CAvailableDataProduct product;
        // The caller owns the navigation returned, hence the unique_ptr.
        std::unique_ptr<CNavigation> made(tree.CreateNavigation(&file, &product));
        EXPECT_NE(dynamic_cast<CElectroXRITNavigation*>(made.get()), nullptr);
    }
    const std::string text = (dir / "t.tmp").string();
    // File type 2 is text. Its annotation is that of an image, so the file type and not the name
    // must make the tree return null.
    test::XritWriter(2).Text(4, kName).Data({'a'}).WriteTo(text);
    CElectroXRITFile file;
    ASSERT_TRUE(file.Open(text, false));
    CElectroXRITAvailableData tree;
    CAvailableDataProduct product;
    EXPECT_EQ(tree.CreateNavigation(&file, &product), nullptr);
}

// Checks which file names the transport layers take and which file types the session layer can
// archive.
TEST(ElectroXRITLayers, MasksAndArchives) {
    struct Mask {
        const char* name;
        bool lrit, hrit;
    };
    const Mask masks[] = {
        {"H-000-GOMS2_-GOMS2_4_____-10_7_076E-000001___-201705181530-C_", false, true},
        {"L-000-GOMS1_-GOMS1_4_____-10_7_076E-000001___-201705181530-C_", true, false},
        {"H-000-GOMS2_-GOMS2_4_____-10_7_076E-000001___-201705181530-C_.bz2", false, false},
        {"H-00-GOMS2_", false, false},
    };
    CElectroXRITTransportLayer transport;
    // The loop below indexes patterns 0 and 1, so the test has to stop here if there are fewer.
    // Pattern 0 is for L names and pattern 1 for H names.
    ASSERT_EQ(transport.GetSourcePatterns().size(), 2u);
    for (const Mask& m : masks) {
        EXPECT_EQ(MatchWildcard(transport.GetSourcePatterns()[0], m.name), m.lrit) << m.name;
        EXPECT_EQ(MatchWildcard(transport.GetSourcePatterns()[1], m.name), m.hrit) << m.name;
    }
    // HimawariCast: names without extension, bzip2-compressed, and the Himawari notifications.
    CHimawariCastHRITTransportLayer himawari;
    const std::vector<std::string>& patterns = himawari.GetSourcePatterns();
    // A file is taken when at least one pattern matches it. The lambda refers to the list held by
    // the layer, which therefore has to outlive it.
    auto taken = [&](const std::string& name) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return MatchWildcard(p, name); });
    };
    EXPECT_TRUE(taken("IMG_DK01B05_202009201110_010"));
    EXPECT_TRUE(taken("IMG_DK01B05_202009201110_010.bz2"));
    EXPECT_TRUE(taken("E-UNS_-HIMAW_20200920"));
    EXPECT_FALSE(taken("IMG_DK01B05_202009201110_010.hrit"));
    EXPECT_FALSE(taken("E-UNS_-MSG_20200920"));

    CElectroXRITSessionLayerSettings settings;
    // These texts are the ones GetTypeName returns in the name test above; the archive entries are
    // looked up by them, so the spelling must agree in both places.
    for (const char* type : {"Repeat cycle prologue", "Repeat cycle epilogue", "Image data"})
        EXPECT_TRUE(settings.outputArchive.entries.count(type)) << type;
}

// Whatever "Look for files" the registry holds, a HimawariCast transport layer looks.
TEST(ElectroXRITLayers, HimawariCastTransportAlwaysLooksForFiles) {
    CTransportLayerSettings stored;
    stored.lookForFiles = false;
    // Saves a plain settings object with the option off, so that the load below meets a stored
    // false.
    ASSERT_TRUE(stored.Save(RegCurrentUser(), "Software\\Test\\Himawari", nullptr));
    CHimawariCastXRITTransportLayerSettings settings;
    EXPECT_TRUE(settings.lookForFiles);
    // Loading has to succeed and still leave the option on; without the first check a failed load
    // would pass unnoticed.
    ASSERT_TRUE(settings.Load(RegCurrentUser(), "Software\\Test\\Himawari", true, nullptr));
    EXPECT_TRUE(settings.lookForFiles);
    // The base class can hold false, so copying from it tests that CopyFrom of the HimawariCast
    // settings turns the option on again.
    CTransportLayerSettings plain;
    plain.CopyFrom(settings);
    plain.lookForFiles = false;
    CHimawariCastXRITTransportLayerSettings copy;
    copy.CopyFrom(plain);
    EXPECT_TRUE(copy.lookForFiles);
    // The member itself can still be set to false directly; SetDefaults has to bring it back.
    copy.lookForFiles = false;
    copy.SetDefaults();
    EXPECT_TRUE(copy.lookForFiles);
}

// ---- Session layer ----------------------------------------------------------------------------

class Keeper : public test::SinkLayer {
public:
    Keeper() : SinkLayer("Output", "OUTP", 5) {}
    // The worker is stopped while the object is still whole, before the base class parts are
    // destroyed.
    ~Keeper() override { StopWorker(); }
};

using Field = test::CompressedField;
using test::RealWaveletField;
using test::VectorField;

// Each case writes a segment into the work folder, queues it and runs one turn of the layer.
// Success leaves only the file under its decompressed name, with the expected pixels; otherwise
// only the original remains, byte for byte.
TEST(ElectroXRITSessionLayer, SegmentsAreDecompressedByTheirRepresentationAndFailuresKeepTheOriginal) {
    RegisterElectroXRITClasses();
    const Field wavelet = RealWaveletField();
    const Field jpeg = VectorField("vectors/jpeg/jll05_10bit_255x33_p5.jpg", 10, 255, 33, true);
    const Field t4 = VectorField("vectors/t4/t4_01_1003x64_mixed.t4", 1, 1003, 64, false);
    // An empty reference would make the later comparison of pixels worthless, so the test stops
    // here if the wavelet field could not be loaded.
    ASSERT_FALSE(wavelet.decoded.empty());
    test::TempDir dir("session");
    test::RecordingLogger logger;
    // Declared before the layer, as are the folder and the logger, so that they are destroyed
    // after the layer that points to them.
    Keeper keeper;
    CElectroXRITSessionLayer layer((dir / "work").string());
    layer.SetLogger(&logger);
    layer.SetNextLayer(&keeper);
    layer.Initialise();
    fs::create_directories(dir / "work");

    struct Case {
        const char* what;
        // Points to the fields above, which live until the test ends. The uncompressed case reuses
        // the wavelet bytes, as they must not be decoded at all.
        const Field* field;
        uint8_t representation;
        bool damage;
        // The loop only asks whether this is kDecompressed. The error value is checked by the
        // counts at the end, and 0 marks a segment left alone.
        int result;
    };
    const Case cases[] = {
        {"wavelet", &wavelet, 3, false, CSessionLayerJob::kDecompressed},
        {"JPEG", &jpeg, 1, false, CSessionLayerJob::kDecompressed},
        {"T4", &t4, 2, false, CSessionLayerJob::kDecompressed},
        {"no compression", &wavelet, 0, false, 0},
        {"damaged wavelet", &wavelet, 3, true, CSessionLayerJob::kDecompressError},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Field& field = *c.field;
        std::string name = kName;
        // Puts a digit from 1 to 5 in the last place of the segment field, giving each case its
        // own file without touching the flag at character 59.
        name[44] = char('1' + number++);
        std::vector<uint8_t> data = field.bytes;
        // Overwrites 64 bytes from the middle on, leaving the start of the stream intact. The
        // field must be at least 128 bytes long, or the fill would run past its end.
        if (c.damage) std::fill(data.begin() + data.size() / 2, data.begin() + data.size() / 2 + 64, 0xFF);
        const fs::path path = dir / "work" / name;
        test::XritWriter writer(0);
        // The compression flag of the image structure is 0 in each case, so the decoder can only
        // be chosen by the representation in record 128.
        writer.ImageStructure(uint8_t(field.nb), uint16_t(field.nc), uint16_t(field.nl), 0)
            .Text(4, name)
            .Record(128, SegmentRecord(2, 9, 1, 1, 6, c.representation))
            .Data(data, field.bits)
            .WriteTo(path.string());
        const std::vector<uint8_t> original = ReadAll(path);
        // The file goes to the job and the job to the layer; the test deletes neither.
        auto* file = new CElectroXRITFile();
        ASSERT_TRUE(file->Open(path.string(), false));
        auto* job = new CSessionLayerJob(file);
        ASSERT_TRUE(layer.EnqueueJob(job));
        layer.LoopTurn();
        std::string decompressed = name;
        decompressed[decompressed.size() - 2] = '_';
        const fs::path out = dir / "work" / decompressed;
        if (c.result == CSessionLayerJob::kDecompressed) {
            ASSERT_TRUE(fs::exists(out));
            EXPECT_FALSE(fs::exists(path));
            CElectroXRITFile result;
            ASSERT_TRUE(result.Open(out.string(), false));
            EXPECT_EQ(result.GetCompressionCode(false), 0);
            // One sample takes exactly its bit depth, without padding to bytes: the JPEG field
            // gives 10 * 255 * 33 = 84150 bits. The cast makes the product 64 bits wide.
            EXPECT_EQ(result.GetDataLengthBits(), uint64_t(field.nb) * field.nc * field.nl);
            EXPECT_EQ(result.m_annotationHeader.text, decompressed);
            std::vector<uint8_t> bytes;
            uint64_t size = 0;
            ASSERT_TRUE(result.ReadData(bytes, size, 1, true));
            EXPECT_EQ(bytes, field.decoded);
        } else {
            EXPECT_FALSE(fs::exists(out));
            EXPECT_EQ(ReadAll(path), original) << "kept as it came";
        }
    }
    CSessionLayerStatus status;
    layer.GetStatusIfChanged(&status, false);
    // Wavelet, JPEG and T4 make the three; the damaged wavelet is the one error. The uncompressed
    // segment counts in neither.
    EXPECT_EQ(status.m_results[CSessionLayerJob::kDecompressed].m_nCount, 3u);
    EXPECT_EQ(status.m_results[CSessionLayerJob::kDecompressError].m_nCount, 1u);
}

}  // namespace
}  // namespace halvarn
