/*
 * Pins down how an acquired file behaves as a plain object, as a saved object stream and as a file
 * on disk. The tests build a file object directly, through the class factory or from hand-made
 * archive bytes, and then check its names, times, renaming, data reading and deletion. Tests that
 * write to disk work in a temporary folder of their own, so they do not see each other's files.
 * Factory registrations outlive a test, so the test that adds one also removes it.
 */
#include "transport/acquired_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/archive_stream.h"
#include "support/test_env.h"
#include "transport/xrit_file.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The stream is a temporary that closes at the end of the statement, so the file is complete on
// return. Binary mode keeps the byte count equal to the text length, which the data length checks
// rely on.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Gives 16 upper-case hex digits padded with zeros, so 42 becomes 000000000000002A. The cast
// matches the argument to the format whatever type uint64_t is on the platform.
std::string StrFormatStamp(uint64_t stamp) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(stamp));
    return text;
}

TEST(AcquiredFile, FreshObjectAnswersTheDefaults) {
    CAcquiredFile file;
    EXPECT_EQ(file.GetClassCode(), 1);
    EXPECT_EQ(file.GetTime(true), CAcquiredFile::kUnknownTime);
    EXPECT_EQ(file.GetByteOrder(true), -1);
    EXPECT_EQ(file.GetSegmentCount(true), 1);
    EXPECT_EQ(file.GetTypeName(true, false, true), "Unknown");
    EXPECT_EQ(file.GetProductText(true), "Unknown");
    EXPECT_EQ(file.GetDescription(true), "Unknown, Unknown, Unknown, Unknown, Unknown");
    EXPECT_EQ(file.GetDataLength(), 0u);
    EXPECT_EQ(file.GetChannelKindName("", false, true), "Unknown");
    EXPECT_EQ(ChannelKindName(3, true), "WV");
    EXPECT_EQ(PlaneKindOfChannelKind(2), 6);
    EXPECT_EQ(MapChannelKindForOutput(5), 0);
    EXPECT_EQ(MapChannelKindForOutput(6), 9);
    EXPECT_EQ(ByteOrderName(1), "Big-endian");
    EXPECT_TRUE(IsPreviewFileName("IMG preview.png"));
    // The suffix alone is no preview name; something has to stand before it.
    EXPECT_FALSE(IsPreviewFileName(" preview.png"));
}

// Fields count from 0 at the front and from -1 at the back. With rest set, a front index takes the
// field and what follows it, while a back index takes everything up to and including the field: -2
// on a_b_c gives a_b. Text without the separator is one single field 0.
TEST(AcquiredFile, GetFieldCutsNamesIntoFields) {
    struct Case {
        const char* text;
        int index;
        const char* separator;
        bool rest;
        bool found;
        const char* field;
    };
    const Case cases[] = {
        {"a_b_c", 0, "_", false, true, "a"},
        {"a_b_c", 3, "_", false, false, ""},
        {"a_b_c", -1, "_", false, true, "c"},
        {"a_b_c", 1, "_", true, true, "b_c"},
        {"a_b_c", -2, "_", true, true, "a_b"},
        {"abc", 0, "_", false, true, "abc"},
        {"abc", 1, "_", false, false, ""},
        {"H-000-MSG4__-MSG4", 2, "-", false, true, "MSG4__"},
        {"H-000-MSG4__-MSG4", -1, "-", false, true, "MSG4"},
        {"x--y", 1, "--", false, true, "y"},
    };
    for (const Case& c : cases) {
        std::string field;
        EXPECT_EQ(CAcquiredFile::GetField(c.text, c.index, c.separator, &field, c.rest), c.found)
            << c.text << " " << c.index;
        if (c.found) {
            EXPECT_EQ(field, c.field) << c.text << " " << c.index;
        }
    }
    // A null output is allowed and turns the call into a test of whether the field exists.
    EXPECT_TRUE(CAcquiredFile::GetField("a_b", 1, "_", nullptr, false));
    // The name fields are cut from IMG_ENH_01.lrit, so index 1 is ENH.
    CAcquiredFile named("/data/IMG_ENH_01.lrit");
    std::string field;
    ASSERT_TRUE(named.GetNameField(1, "_", &field, false));
    EXPECT_EQ(field, "ENH");
}

// The stream holds the bare file name and not the folder, so loading takes the folder from where
// the .info file lies. That is why data.info is written next to data.bin, and why the path and the
// length of 5 bytes come back.
TEST(AcquiredFile, SavedObjectRoundTripsAndLoadsBesideItsFile) {
    TempDir dir;
    WriteText(dir / "data.bin", "12345");
    CAcquiredFile file;
    ASSERT_TRUE(file.Open((dir / "data.bin").string(), false));
    file.CloseFile();
    const int64_t time = file.GetTime(true);
    ASSERT_TRUE(SaveAcquiredFile((dir / "data.info").string(), file));

    EXPECT_EQ(ReadAcquiredFileClassCodeFromPath((dir / "data.info").string()), 1);
    std::unique_ptr<CAcquiredFile> loaded(LoadAcquiredFile((dir / "data.info").string(), 1));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetPath(), (dir / "data.bin").string());
    EXPECT_EQ(loaded->GetName(), "data.bin");
    EXPECT_EQ(loaded->GetTime(true), time);
    EXPECT_EQ(loaded->GetByteOrder(true), -1);
    EXPECT_EQ(loaded->GetDataLength(), 5u);

    // A different expected class, or a code the factory does not make, gives nothing.
    EXPECT_EQ(LoadAcquiredFile((dir / "data.info").string(), 100), nullptr);
    EXPECT_EQ(ReadAcquiredFileClassCodeFromPath((dir / "missing.info").string()), -1);
}

std::vector<uint8_t> Stream(int32_t code, int32_t version, const std::string& name, int64_t time, int64_t archive,
                            const int32_t* byteOrder) {
    // Writes the fields in the order the loader reads them. A null byteOrder leaves the last field
    // out, which is how a version 1 stream ends. The flush comes before the return so that the
    // vector holds the whole stream.
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    ar << code << version << name << time << archive;
    if (byteOrder) ar << *byteOrder;
    ar.Flush();
    return bytes;
}

TEST(AcquiredFile, ObjectStreamVersionsAndDamage) {
    const int32_t bigEndian = 1;
    {  // version 2 keeps the byte order; a file class loads as itself
        auto bytes = Stream(100, 2, "f.dat", 1000, 7, &bigEndian);
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        // Expected class 0 accepts whatever class the stream names, here 100; a nonzero value has
        // to match the stored code.
        std::unique_ptr<CAcquiredFile> file(ReadAcquiredFile(ar, 0));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->GetClassCode(), 100);
        EXPECT_EQ(file->GetName(), "f.dat");
        EXPECT_EQ(file->GetArchiveTime(), 7);
        EXPECT_EQ(file->GetTime(true), 1000);
    }
    {  // version 1 ends after the archive time: byte order unknown
        auto bytes = Stream(1, 1, "old.dat", 2000, 0, nullptr);
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        std::unique_ptr<CAcquiredFile> file(ReadAcquiredFile(ar, 1));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->GetName(), "old.dat");
        EXPECT_EQ(file->GetTime(true), 2000);
        EXPECT_EQ(file->GetByteOrder(true), -1);
    }
    for (int32_t code : {140, 20, 200, 5}) {  // codes the factory does not make
        auto bytes = Stream(code, 2, "x", 0, 0, &bigEndian);
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        EXPECT_EQ(ReadAcquiredFile(ar, 0), nullptr) << code;
    }
    {  // a stream that ends early
        auto bytes = Stream(1, 2, "cut.dat", 2000, 0, &bigEndian);
        // Six bytes are more than the 32-bit byte order at the end takes up, so the cut reaches
        // into the archive time as well. The reader has to return null and not a half-filled
        // object.
        bytes.resize(bytes.size() - 6);
        CArchiveStream ar(&bytes, CArchiveStream::kLoad);
        EXPECT_EQ(ReadAcquiredFile(ar, 0), nullptr);
    }
    {  // a saved-object file whose stored name leaves the folder is not loaded
        TempDir dir;
        auto bytes = Stream(1, 2, "../escape", 0, 0, &bigEndian);
        // The temporary stream is closed at the end of this statement, so the load below finds the
        // full contents on disk.
        std::ofstream((dir / "bad.info"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(LoadAcquiredFile((dir / "bad.info").string(), 0), nullptr);
    }
}

// The caller owns what the factory returns, hence the unique_ptr around each result. Codes the
// factory does not make give null, and registering a maker for such a code (140) is refused, so
// registration can replace a known class but not add a new one.
TEST(AcquiredFile, FactoryMakesItsCodesAndTakesRegistrations) {
    for (int32_t code : {1, 10, 100, 110, 111, 120, 130}) {
        std::unique_ptr<CAcquiredFile> file(CreateAcquiredFile(code));
        ASSERT_TRUE(file) << code;
        EXPECT_EQ(file->GetClassCode(), code);
    }
    for (int32_t code : {0, 20, 21, 140, 150, 200}) EXPECT_EQ(CreateAcquiredFile(code), nullptr) << code;
    // The xRIT codes stand in as xRIT files until their mission registers.
    std::unique_ptr<CAcquiredFile> standIn(CreateAcquiredFile(110));
    EXPECT_NE(dynamic_cast<CXRITFile*>(standIn.get()), nullptr);

    struct MissionFile : CXRITFile {
        MissionFile() { SetClassCode(110); }
        std::string GetSourceName(bool) override { return "MSG"; }
    };
    ASSERT_TRUE(RegisterAcquiredFileClass(110, [] { return new MissionFile(); }));
    EXPECT_FALSE(RegisterAcquiredFileClass(140, [] { return new MissionFile(); }));
    std::unique_ptr<CAcquiredFile> mission(CreateAcquiredFile(110));
    EXPECT_EQ(mission->GetSourceName(true), "MSG");
    // The registry is shared by the whole process; left in place, this maker would go on answering
    // for code 110 in later tests.
    UnregisterAcquiredFileClass(110);
}

// An xRIT file whose annotation names it.
std::unique_ptr<CXRITFile> AnnotatedFile(const fs::path& path, const std::string& annotation) {
    test::XritWriter(2).Text(4, annotation).Data({1, 2, 3}).WriteTo(path.string());
    auto file = std::make_unique<CXRITFile>();
    EXPECT_TRUE(file->Open(path.string(), false));
    // The canonical name is taken from the annotation, which is one of these headers, so they are
    // read before the file is handed out.
    EXPECT_TRUE(file->ReadRemainingHeaders());
    return file;
}

// The rename returns true only when the file moved, but the path is filled in either way, so
// callers can use it without looking at the result.
TEST(AcquiredFile, RenameToCanonicalNameAndItsCollision) {
    TempDir dir;
    std::string path;
    // The name already is the canonical one: nothing moves.
    auto same = AnnotatedFile(dir / "same.lrit", "same.lrit");
    EXPECT_FALSE(same->RenameToCanonicalName(&path));
    EXPECT_EQ(path, (dir / "same.lrit").string());

    auto first = AnnotatedFile(dir / "FAL1.tmp", "IMG_01.lrit");
    ASSERT_TRUE(first->RenameToCanonicalName(&path));
    EXPECT_EQ(path, (dir / "IMG_01.lrit").string());
    EXPECT_FALSE(first->IsStampInName());
    EXPECT_TRUE(fs::exists(dir / "IMG_01.lrit"));

    // The target exists: the counter stamp goes before the extension, and previews carry it.
    auto second = AnnotatedFile(dir / "FAL2.tmp", "IMG_01.lrit");
    ASSERT_TRUE(second->RenameToCanonicalName(&path));
    const std::string stamp = StrFormatStamp(second->GetCounterStamp());
    EXPECT_EQ(path, (dir / ("IMG_01 " + stamp + ".lrit")).string());
    EXPECT_TRUE(second->IsStampInName());
    // The third flag asks for the stamp in the preview name. It is added even though the base name
    // already carries it from the collision, so it shows up twice here and once in the next call.
    EXPECT_EQ(second->GetPreviewName("", false, true, true), "IMG_01 " + stamp + " " + stamp + " preview");
    EXPECT_EQ(second->GetPreviewName("VIS", false, false, true), "IMG_01 " + stamp + " VIS preview");
    EXPECT_TRUE(fs::exists(dir / "IMG_01.lrit"));
    EXPECT_FALSE(fs::exists(dir / "FAL2.tmp"));
}

TEST(AcquiredFile, HostileCanonicalNamesAreRefused) {
    TempDir dir;
    // The explicit length matters for the name with the embedded NUL: built from the bare literal,
    // the string would end at "nul" and be a harmless name. Dots are refused in the middle of a
    // name too, as in a..b.
    const std::string names[] = {"../x", "/etc/passwd", "a\\b", std::string(300, 'n'), std::string("a\x01z", 3),
                                 std::string("tab\tname", 8), "..", "a..b", std::string("nul\0x", 5)};
    int n = 0;
    for (const std::string& name : names) {
        const fs::path path = dir / ("FAL" + std::to_string(n++) + ".tmp");
        auto file = AnnotatedFile(path, name);
        // A refused name falls back to the current file name, so the rename finds nothing to do,
        // and the reason for the refusal can be queried afterwards.
        EXPECT_EQ(file->GetCanonicalName(true, false, true), path.filename().string());
        EXPECT_FALSE(file->GetCanonicalNameRefusal().empty());
        std::string out;
        EXPECT_FALSE(file->RenameToCanonicalName(&out));
        EXPECT_EQ(out, path.string());
        EXPECT_TRUE(fs::exists(path));
    }
    // One entry per name means that no rename lost a file or left an extra one in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), n);
    EXPECT_TRUE(CAcquiredFile::IsSafeFileName(std::string(255, 'n')));
    EXPECT_TRUE(CAcquiredFile::IsSafeFileName("H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_"));
}

TEST(AcquiredFile, ReadDataPadsOrShrinksAShortDataField) {
    TempDir dir;
    // Declared 100 bytes of data behind a 39-byte header; the file holds 61 of them.
    std::vector<uint8_t> data(61);
    // Values run from 1 to 61, so no data byte is zero and the fill can be told apart from the
    // data. The odd count makes the rounding below visible.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    test::XritWriter(0).Text(4, "short.dat").Text(6, "ancillary").Data(data, 800).WriteTo((dir / "f").string());
    CXRITFile file;
    ASSERT_TRUE(file.Open((dir / "f").string(), false));
    ASSERT_EQ(file.GetDataLength(), 100u);
    std::vector<uint8_t> buffer;
    uint64_t size = 0;
    // Without shrinking, the size stays at the declared 100 bytes (800 bits) and the 39 missing
    // ones are zeros.
    ASSERT_TRUE(file.ReadData(buffer, size, 1, false));
    ASSERT_EQ(size, 100u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 61), data);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 61, buffer.end()), std::vector<uint8_t>(39, 0));
    ASSERT_TRUE(file.ReadData(buffer, size, 2, true));
    EXPECT_EQ(size, 62u);  // 61 read, rounded up to the alignment
    EXPECT_EQ(buffer[60], 61);
    EXPECT_EQ(buffer[61], 0);

    // A data length no file of this size can hold allocates nothing and fails.
    test::XritWriter(0).Data({1, 2, 3}, uint64_t(1) << 62).WriteTo((dir / "g").string());
    CXRITFile huge;
    ASSERT_TRUE(huge.Open((dir / "g").string(), false));
    EXPECT_FALSE(huge.ReadData(buffer, size, 1, false));
    EXPECT_EQ(size, 0u);

    std::string text;
    test::XritWriter(2).Data({'a', 'b', 'c'}).WriteTo((dir / "t").string());
    CXRITFile textFile;
    ASSERT_TRUE(textFile.Open((dir / "t").string(), false));
    EXPECT_TRUE(textFile.ReadDataAsText(text));
    EXPECT_EQ(text, "abc");
}

TEST(AcquiredFile, DeleteOnCloseOwnsTheDataFile) {
    TempDir dir;
    WriteText(dir / "a", "a");
    WriteText(dir / "b", "b");
    {
        // The inner scope ends the object's life, and its destructor removes the file.
        CAcquiredFile file;
        ASSERT_TRUE(file.Open((dir / "a").string(), true));
    }
    EXPECT_FALSE(fs::exists(dir / "a"));

    CAcquiredFile owner, other;
    ASSERT_TRUE(owner.Open((dir / "b").string(), true));
    WriteText(dir / "c", "c");
    ASSERT_TRUE(other.Open((dir / "c").string(), false));
    owner.CopyFrom(other);  // the old data file goes; the flag stays with the object
    EXPECT_FALSE(fs::exists(dir / "b"));
    EXPECT_EQ(owner.GetPath(), (dir / "c").string());
    EXPECT_EQ(owner.GetTime(true), other.GetTime(true));
    // The owner now points at file c with its flag still set, so its destructor would delete a
    // file that the other object refers to as well.
    owner.SetDeleteOnClose(false);
}

}  // namespace
}  // namespace halvarn

// The spacecraft names come from one table of satellite codes: a short table made every MSG,
// GOES, Himawari and MTG file "Unknown".
TEST(AcquiredFile, SatelliteNamesOfTheCodeTable) {
    // Code 15 is a gap inside the table, 74 lies just past the last listed code and -1 before the
    // first; these get the fallback text.
    const struct {
        int32_t code;
        const char* name;
    } kCases[] = {
        {0, "None"},          {3, "GOES-W"},          {13, "METEOSAT 8 (MSG-1)"},     {14, "METEOSAT (MSG)"},
        {15, "(unknown satellite)"}, {25, "METEOSAT 9 (MSG-2)"}, {52, "METEOSAT 11 (MSG-4)"},
        {57, "GEO-KOMPSAT-2A"}, {65, "Feng Yun 3H"},  {68, "MTG-I1"}, {73, "MTG-S2"},
        {74, "(unknown satellite)"}, {-1, "(unknown satellite)"},
    };
    for (const auto& c : kCases) EXPECT_EQ(halvarn::SatelliteNameText(c.code, ""), c.name) << c.code;
    // A name given by the caller wins over the table entry for code 57.
    EXPECT_EQ(halvarn::SatelliteNameText(57, "My bird"), "My bird");
}
