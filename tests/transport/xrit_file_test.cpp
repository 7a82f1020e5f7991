/*
 * Checks how CXRITFile parses xRIT header records, answers questions from them and writes them
 * back. The input is either built record by record with XritWriter, sometimes with bytes altered
 * afterwards, or taken from received files in the shared test data. OpenAll opens a file and then
 * walks its headers, an order the later checks need, since they read the fields the walk fills in.
 * WrittenBack joins the headers written by the object with the original data field, so that a byte
 * comparison with the input shows any change to a record.
 */
#include "transport/xrit_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "support/test_env.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::XritWriter;

// Opens and walks every header record.
std::unique_ptr<CXRITFile> OpenAll(const std::string& path) {
    auto file = std::make_unique<CXRITFile>();
    if (!file->Open(path, false)) return nullptr;
    // Null means only that Open failed. How far the walk got isn't reported, so a test has to look
    // at the records themselves.
    file->ReadRemainingHeaders();
    return file;
}

// The headers written back by WriteHeaders, followed by the data field of the original.
std::vector<uint8_t> WrittenBack(CXRITFile& file, const std::string& original, const std::string& out) {
    std::FILE* f = std::fopen(out.c_str(), "wb");
    EXPECT_TRUE(f);
    EXPECT_TRUE(file.WriteHeaders(f));
    const std::vector<uint8_t> all = test::ReadAll(original);
    // The data is copied from the original, starting at the object's own data offset. A difference
    // can therefore come only from the headers or from a wrong offset, which also makes this a
    // check of the offset that CopyFrom carries over.
    std::fwrite(all.data() + file.GetDataOffset(), 1, all.size() - file.GetDataOffset(), f);
    // Closing flushes the buffered bytes; ReadAll would otherwise see a short file.
    std::fclose(f);
    return test::ReadAll(out);
}

TEST(XRITFile, EveryRecordReadAndWrittenBackByteIdentical) {
    TempDir dir;
    const std::string definition = "$HALFTONE:=10\r\n_NAME:=Radiance\r\n_UNIT:=mW\r\n0:=0.0\r\n1023:=25.5\r\n";
    XritWriter writer(0);
    // The data field is declared as 8191 bits but holds seven bytes, so the lengths expected below
    // can come only from the primary header, not from the file size. Type 6 appears twice, and
    // types 128 and 200 stand for records without fields of their own.
    writer.ImageStructure(10, 3712, 464, 1)
        .Navigation("GEOS(+000.0)", -13642337, -13642337, 1856, -1392)
        .Text(3, definition)
        .Text(4, "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_")
        .TimeStamp(19011, 3661999)
        .Text(6, "first ancillary")
        .Text(6, "second ancillary")
        .Record(128, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
        .Record(200, {0xAA, 0xBB})
        .Data({9, 8, 7, 6, 5, 4, 3}, 8191);
    const std::string path = (dir / "in.xrit").string();
    writer.WriteTo(path);

    auto file = OpenAll(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetDataOffset(), writer.HeaderBytes().size());
    EXPECT_EQ(file->GetDataLength(), 1024u);  // 8191 bits round up
    EXPECT_EQ(file->GetDataLengthBits(), 8191u);
    EXPECT_EQ(file->m_imageStructureHeader.NC, 3712);
    EXPECT_EQ(file->m_imageNavigationHeader.COFF, 1856);
    EXPECT_EQ(file->m_imageNavigationHeader.LOFF, -1392);
    EXPECT_TRUE(file->IsColumnOrderReversed(true));
    EXPECT_TRUE(file->IsLineOrderReversed(true));
    EXPECT_EQ(file->m_imageDataFunctionHeader.text, definition);
    ASSERT_EQ(file->m_ancillaryTextHeaders.size(), 2u);
    EXPECT_EQ(file->m_ancillaryTextHeaders[1].text, "second ancillary");
    // Such records are kept as raw bytes, one after the other, each with its three bytes of type
    // and length: 10 + 3 = 13 for type 128 and 2 + 3 = 5 for type 200.
    EXPECT_EQ(file->m_otherHeaders.size(), 13u + 5u);
    // Days count from the start of 1958, and 4383 of them lead to the Unix epoch: 19011 - 4383 =
    // 14628 days, plus 3661999 ms cut down to 3661 s.
    EXPECT_EQ(file->GetTimeStamp(), 14628 * 86400 + 3661);  // the milliseconds below a second dropped
    EXPECT_EQ(file->GetCanonicalName(true, false, true), "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_");
    // With the second argument set, the name comes with the folder of the opened file in front.
    EXPECT_EQ(file->GetCanonicalName(true, true, true),
              (dir / "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_").string());

    EXPECT_EQ(WrittenBack(*file, path, (dir / "out.xrit").string()), test::ReadAll(path));

    // A copy writes the same records.
    CXRITFile copy;
    // The copy never opens the file, so whatever WriteHeaders and GetDataOffset need must come
    // across here.
    copy.CopyFrom(*file);
    EXPECT_EQ(WrittenBack(copy, path, (dir / "copy.xrit").string()), test::ReadAll(path));
}

TEST(XRITFile, GenericAnswersFromTheRecords) {
    TempDir dir;
    const std::string path = (dir / "f").string();
    XritWriter(0).ImageStructure(8, 100, 20, 5).TimeStamp(4383, 3661999).Data({1}).WriteTo(path);
    auto file = OpenAll(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetTimeStamp(), 3661);  // 1970-01-01 01:01:01
    EXPECT_EQ(file->GetTypeName(true, false, true), "Image data (0)");
    // The second argument drops the number from a known name. An unknown code keeps its number
    // either way, as the compression answers below show.
    EXPECT_EQ(file->GetTypeName(true, true, true), "Image data");
    EXPECT_EQ(file->GetCompressionName(true, false, true), "Unknown (5)");
    EXPECT_EQ(file->GetCompressionName(true, true, true), "Unknown (5)");
    EXPECT_TRUE(file->IsImage(true));
    EXPECT_EQ(file->GetByteOrder(true), 1);
    EXPECT_EQ(file->GetProductText(true), "Product");
    // The third and fifth parts are the type name and product text checked above; parts the
    // records can't answer read Unknown.
    EXPECT_EQ(file->GetDescription(true), "Unknown, Unknown, Image data, Unknown, Product");
    EXPECT_EQ(file->GetDataType(true), -1);
    EXPECT_EQ(file->GetSegmentFirstLine("", true), 0);
    // Changes the compression code in the image structure record from 5 to 0, so the compression
    // names had to be checked before this call.
    EXPECT_TRUE(file->MarkDecompressed());
    EXPECT_EQ(file->GetCompressionCode(true), 0);
    EXPECT_FALSE(file->IsCompressed(true));

    XritWriter(7).Data({1}).WriteTo(path);
    auto plain = OpenAll(path);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->MarkDecompressed());  // no image structure record: nothing changes
    // -1 means that there is no image structure record, as opposed to 0 for an image that is not
    // compressed.
    EXPECT_EQ(plain->GetCompressionCode(true), -1);
    EXPECT_EQ(plain->GetTypeName(true, true, true), "Unknown (7)");
    EXPECT_EQ(plain->GetProductText(true), "Unknown");
    EXPECT_EQ(XRITFileTypeName(3, false, false), "Encryption key message");
    EXPECT_EQ(XRITDefaultProductName(1), "Message");
}

TEST(XRITFile, AnnotationOfEightyCharactersIsReadWhole) {
    TempDir dir;
    const std::string annotation(80, 'A');
    const std::string path = (dir / "f").string();
    // The time stamp follows the 83-byte annotation record, 80 characters plus three bytes of type
    // and length, so a walk that stepped wrongly over it would miss the day.
    XritWriter(0).Text(4, annotation).TimeStamp(20000, 0).Data({1}).WriteTo(path);
    auto file = OpenAll(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetCanonicalName(true, false, true), annotation);
    EXPECT_EQ(file->m_timeStampHeader.day, 20000);  // the walk went on past it
}

TEST(XRITFile, DamagedHeadersFailWithoutHarm) {
    TempDir dir;
    const std::string path = (dir / "f").string();
    // Total header length beyond the file: not opened.
    XritWriter(0).TotalHeaderLength(100000).Data({1, 2}).WriteTo(path);
    CXRITFile file;
    EXPECT_FALSE(file.Open(path, false));

    // Not starting with a primary header: not opened, path emptied.
    std::vector<uint8_t> bytes = XritWriter(0).Data({1}).Bytes();
    // Byte 0 is the type of the first record, which must be 0 for a primary header; 4 makes it an
    // annotation.
    bytes[0] = 4;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    EXPECT_FALSE(file.Open(path, false));
    EXPECT_TRUE(file.GetPath().empty());

    // Record lengths that promise more than the file holds: the walk stops, nothing large is
    // kept.
    struct Case {
        uint8_t type;
        std::vector<uint8_t> body;
    };
    // Each body starts with the two-byte length, high byte first. 0xFFFF claims 65535 bytes where
    // a few exist; lengths 1 and 2 are smaller than the three bytes of type and length, so
    // stepping by them would land inside the same record; the type 1 case ends in the middle of
    // its length field.
    const Case cases[] = {{4, {0xFF, 0xFF, 'a', 'b'}}, {6, {0xFF, 0xFF}}, {130, {0xFF, 0xFF, 1}}, {131, {0x00, 0x01}},
                          {1, {0x00}},                  {3, {0x00, 0x02}}};
    for (const Case& c : cases) {
        std::vector<uint8_t> raw = XritWriter(0).Bytes();
        raw.push_back(c.type);
        raw.insert(raw.end(), c.body.begin(), c.body.end());
        // The total header length is set to include the appended bytes, for example 16 + 5 = 21
        // for type 4. Open then accepts the file, and the damage is met in the walk, which is what
        // is tested here.
        const uint32_t total = static_cast<uint32_t>(raw.size());
        raw[4] = static_cast<uint8_t>(total >> 24);
        raw[5] = static_cast<uint8_t>(total >> 16);
        raw[6] = static_cast<uint8_t>(total >> 8);
        raw[7] = static_cast<uint8_t>(total);
        f = std::fopen(path.c_str(), "wb");
        std::fwrite(raw.data(), 1, raw.size(), f);
        std::fclose(f);
        CXRITFile damaged;
        ASSERT_TRUE(damaged.Open(path, false)) << int(c.type);
        damaged.ReadRemainingHeaders();
        // Two characters are all that the type 4 case really holds, so keeping them or nothing is
        // accepted, but not a text of the claimed length.
        EXPECT_LE(damaged.m_annotationHeader.text.size(), 2u);
        EXPECT_TRUE(damaged.m_otherHeaders.empty()) << int(c.type);
        EXPECT_TRUE(damaged.m_ancillaryTextHeaders.empty());
    }
}

// What the real received files give: each row from an independent decode of the files.
TEST(XRITFile, RealReceivedFilesOpenWithEveryRecord) {
    struct Case {
        std::string path;
        int type;
        uint32_t headerLength;
        uint64_t dataBits;
        // nb of -1 marks a file without an image structure record; nc and nl are then not
        // compared, and the compression code is expected to be -1 too.
        int nb, nc, nl, compression;
        int64_t timeStamp;
        // Null marks a file without a navigation record; cfac and lfac are then not compared.
        const char* projection;
        int cfac, lfac;
        size_t otherBytes;
        bool dataFunction;
        std::string annotation;
    };
    const fs::path shared = test::SharedDir() / "testdata";
    const std::string msg = (shared / "msg").string() + "/";
    const std::string coms = (shared / "coms-lrit").string() + "/";
    const int64_t msgTime = 14628LL * 86400;  // 2010-01-19 00:00:00 (day 19011, 0 ms)
    TempDir dir;
    const std::string hima = (dir / "IMG_DK01B05_202009201110_010.hrit").string();
    // This file is stored packed, so it is unpacked into the temporary folder first; without it
    // the last case could not run.
    ASSERT_EQ(test::RunCommand("bunzip2 -c '" + (shared / "himawaricast/IMG_DK01B05_202009201110_010.hrit.bz2").string() +
                               "' > '" + hima + "'"),
              0);
    const Case cases[] = {
        {msg + "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_", 0, 6198, 3278536, 10, 3712, 464, 1,
         msgTime, "GEOS(+000.0)", -13642337, -13642337, 13 + 6035, false, "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_"},
        {msg + "H-000-MSG2__-MSG2________-_________-PRO______-201001191200-__", 128, 90, 3403688, -1, 0, 0, -1,
         msgTime, nullptr, 0, 0, 0, false, "H-000-MSG2__-MSG2________-_________-PRO______-201001191200-__"},
        {coms + "IMG_ENH_01_IR1_20120101_000920_01.lrit", 0, 4972, 3824184, 8, 1547, 309, 0,
         (19722LL - 4383) * 86400 + 85520, "GEOS(128.2)", 8170135, -8170135, 7 + 7 + 21, true,
         "IMG_ENH_01_IR1_20120101_000920_01.lrit"},
        {coms + "ADD_ANT_01_20120101_113500_00.lrit", 2, 70, 78088, -1, 0, 0, -1, (19723LL - 4383) * 86400 + 20489,
         nullptr, 0, 0, 7, false, "ADD_ANT_01_20120101_113500_00.lrit"},
        {hima, 0, 391, 12100000, 16, 2750, 275, 0, (22908LL - 4383) * 86400 + 40870, "GEOS(140.70)", 10233137,
         10233137, 7 + 77 + 93 + 12, true, "IMG_DK01B05_202009201110_010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto file = OpenAll(c.path);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->GetCanonicalName(true, false, true), c.annotation);
        EXPECT_EQ(file->GetTypeCode(true), c.type);
        EXPECT_EQ(file->GetHeaderLength(), c.headerLength);
        EXPECT_EQ(file->GetDataLengthBits(), c.dataBits);
        EXPECT_EQ(file->GetCompressionCode(true), c.compression);
        if (c.nb >= 0) {
            EXPECT_EQ(file->GetBitsPerPixel("", true), c.nb);
            EXPECT_EQ(file->GetColumns("", true), c.nc);
            EXPECT_EQ(file->GetLines("", true), c.nl);
        } else {
            // A record length of 0 is how an absent record shows after the walk.
            EXPECT_EQ(file->m_imageStructureHeader.recordLength, 0);
        }
        EXPECT_EQ(file->GetTimeStamp(), c.timeStamp);
        if (c.projection) {
            // The projection name is a fixed field of 32 characters, so the length is given
            // instead of relying on a terminator, and only the expected beginning is compared,
            // leaving out the padding.
            EXPECT_EQ(std::string(file->m_imageNavigationHeader.projectionName, 32).substr(0, std::strlen(c.projection)),
                      c.projection);
            EXPECT_EQ(file->m_imageNavigationHeader.CFAC, c.cfac);
            EXPECT_EQ(file->m_imageNavigationHeader.LFAC, c.lfac);
        }
        EXPECT_EQ(file->m_otherHeaders.size(), c.otherBytes);
        EXPECT_EQ(file->m_imageDataFunctionHeader.recordLength != 0, c.dataFunction);
        // Written back, the header part is the file's own.
        const std::vector<uint8_t> all = test::ReadAll(c.path);
        const std::vector<uint8_t> back = WrittenBack(*file, c.path, (dir / "back").string());
        EXPECT_TRUE(back == all);
    }
}

}  // namespace
}  // namespace halvarn
