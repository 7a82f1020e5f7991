// Map options: the ".crd" form byte for byte, loading that keeps the old map option whenever
// a file is damaged, older versions, names as one plain file-name component resolved ignoring
// case, and the sorted list.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/resource.h>

#include <csignal>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

#include "navigation/file_names.h"
#include "navigation/map_options.h"
#include "navigation/xrit_navigation.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Nearly all the values differ from one another, so two fields swapped in the stored form show up
// as a wrong number at a known offset. The tests below also count on single values, such as width
// 1200, longitude 13.25 and a grid frequency of 15.
CReprojectionDefinition Sample() {
    CReprojectionDefinition option;
    CCartographicNavigation& map = option.navigation;
    map.projectionCode = 4;
    map.standardParallel1 = 33;
    map.standardParallel2 = 45;
    map.latitude = 52.5;
    map.longitude = 13.25;
    map.falseEasting = 0.5;
    map.falseNorthing = -1.5;
    map.spheroidCode = 8;
    map.width = 1200;
    map.height = 900;
    map.pixelSize = 2.5;
    map.centreColumn = 600;
    map.centreLine = 440;
    option.overlays.gridFrequency = 15;
    // Cleared first so that exactly one overlay is stored, whatever a new map option starts with;
    // the round trip expects a count of 1.
    option.overlays.RemoveAllOverlays();
    option.overlays.AddOverlay(true, "coast", 0x00FF00, COverlay::kDash, COverlay::kMedium);
    option.centreOnStation = 1;
    return option;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncating lets a test reuse one path for ever shorter contents. The stream closes on return, so
// the bytes are in the file before the next load.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copied with memcpy because a double can sit at an offset that is no multiple of 8, such as 132.
// Nothing checks the range: offset plus the size of T must stay within bytes.
template <class T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// T alone decides how many bytes are overwritten, which is why callers spell out int32_t for
// four-byte fields.
template <class T>
void Patch(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The stored form also serves as the equality test for whole map options: two are taken as equal
// when their bytes are.
std::vector<uint8_t> Bytes(CReprojectionDefinition& option) { return test::StoreBytes(option); }

TEST(MapOptions, CrdFileIsByteExactAndRoundTrips) {
    test::TempDir dir("crd");
    CReprojectionDefinition saved = Sample();
    const std::string path = (dir / "Europe.crd").string();
    ASSERT_TRUE(saved.SaveFile(path));
    const std::vector<uint8_t> bytes = ReadAll(path);
    // The overlays are the one part without a fixed length here, so they are stored on their own
    // to learn their size and bytes.
    COverlays overlays(saved.overlays);
    const std::vector<uint8_t> overlayForm = test::StoreBytes(overlays);
    // 188 bytes stand before the overlays and the 4-byte switch centreOnStation after them: 188 +
    // 4 = 192.
    ASSERT_EQ(bytes.size(), 192 + overlayForm.size());

    // The map option's own version. The navigation starts at offset 8 with its type id 3 and base
    // version 3; that base part takes 4 * 8 + 8 * 3 = 56 bytes, so the cartographic part starts at
    // 64 with a version of its own.
    EXPECT_EQ(At<int32_t>(bytes, 0), 4);
    EXPECT_EQ(At<int32_t>(bytes, 4), 0);
    EXPECT_EQ(At<int32_t>(bytes, 8), 3);
    EXPECT_EQ(At<int32_t>(bytes, 12), 3);
    EXPECT_EQ(At<int32_t>(bytes, 16), 0);
    EXPECT_EQ(At<int32_t>(bytes, 20), 0);
    EXPECT_EQ(At<double>(bytes, 24), 1.0);
    for (size_t offset : {32, 36, 40, 44}) EXPECT_EQ(At<int32_t>(bytes, offset), 0) << offset;
    EXPECT_EQ(At<double>(bytes, 48), 1.0);
    EXPECT_EQ(At<double>(bytes, 56), 1.0);
    EXPECT_EQ(At<int32_t>(bytes, 64), 3);
    EXPECT_EQ(At<int32_t>(bytes, 68), 4);
    EXPECT_EQ(At<double>(bytes, 72), 33.0);
    EXPECT_EQ(At<double>(bytes, 80), 45.0);
    // Longitude is stored ahead of latitude.
    EXPECT_EQ(At<double>(bytes, 88), 13.25);
    EXPECT_EQ(At<double>(bytes, 96), 52.5);
    EXPECT_EQ(At<double>(bytes, 104), 0.5);
    EXPECT_EQ(At<double>(bytes, 112), -1.5);
    EXPECT_EQ(At<int32_t>(bytes, 120), 8);
    EXPECT_EQ(At<int32_t>(bytes, 124), 1200);
    EXPECT_EQ(At<int32_t>(bytes, 128), 900);
    // The double follows the height at 128 directly: fields are packed, with no padding to a
    // multiple of 8.
    EXPECT_EQ(At<double>(bytes, 132), 2.5);
    for (size_t offset = 140; offset < 180; offset += 8) EXPECT_EQ(At<double>(bytes, offset), 0.0) << offset;
    EXPECT_EQ(At<int32_t>(bytes, 180), 600);
    EXPECT_EQ(At<int32_t>(bytes, 184), 440);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 188, bytes.end() - 4), overlayForm);
    EXPECT_EQ(At<int32_t>(bytes, bytes.size() - 4), 1);

    CReprojectionDefinition loaded;
    ASSERT_TRUE(loaded.LoadFile(path));
    // Storing the loaded option again compares every stored byte, including those of fields that
    // are not checked by name.
    EXPECT_EQ(Bytes(loaded), bytes);
    EXPECT_EQ(loaded.navigation.latitude, 52.5);
    EXPECT_EQ(loaded.overlays.overlays.size(), 1u);
    EXPECT_EQ(loaded.centreOnStation, 1);
    // Loading brings back the settings only; the projection is not set up by it.
    EXPECT_FALSE(loaded.navigation.IsProjectionReady());

    // Saving again replaces the file whole and leaves no temporary file behind.
    loaded.centreOnStation = 0;
    ASSERT_TRUE(loaded.SaveFile(path));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // The old size still gives the right offset, because switching a four-byte field from 1 to 0
    // leaves the file's length alone.
    EXPECT_EQ(At<int32_t>(ReadAll(path), bytes.size() - 4), 0);
}

TEST(MapOptions, OlderVersionsAndForeignNavigationsLoad) {
    CReprojectionDefinition sample = Sample();
    const std::vector<uint8_t> bytes = Bytes(sample);
    test::TempDir dir("crd");
    const std::string path = (dir / "x.crd").string();

    // Version 2: no switch. Its cartographic part of version 2 keeps degrees west.
    std::vector<uint8_t> v2(bytes.begin(), bytes.end() - 4);
    // Two separate version numbers: the map option's at 0 and the cartographic part's at 64. The
    // first governs the switch, the second the sign of the longitude.
    Patch(v2, 0, int32_t{2});
    Patch(v2, 64, int32_t{2});
    WriteAll(path, v2);
    CReprojectionDefinition loaded;
    // Set to 1 beforehand so that the 0 below proves the load resets a switch the file lacks,
    // instead of leaving the old value.
    loaded.centreOnStation = 1;
    ASSERT_TRUE(loaded.LoadFile(path));
    EXPECT_EQ(loaded.centreOnStation, 0);
    // The file holds 13.25, read as degrees west, which is -13.25 in degrees east.
    EXPECT_EQ(loaded.navigation.longitude, -13.25);

    // A navigation of another type: overlays and switch load, the map stays as it was.
    CXRITNavigation xrit;
    // The first eight bytes are version 4 and a zero, as in the sample. The xRIT navigation then
    // takes the place of the map at offset 8, and the sample's overlays and switch, from 188 on,
    // follow it.
    std::vector<uint8_t> foreign = {4, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> nav = test::StoreBytes(xrit);
    foreign.insert(foreign.end(), nav.begin(), nav.end());
    foreign.insert(foreign.end(), bytes.begin() + 188, bytes.end());
    WriteAll(path, foreign);
    CReprojectionDefinition kept;
    kept.navigation.width = 777;
    ASSERT_TRUE(kept.LoadFile(path));
    EXPECT_EQ(kept.navigation.width, 777);
    EXPECT_EQ(kept.overlays.gridFrequency, 15);
    EXPECT_EQ(kept.centreOnStation, 1);

    // A later version reads as this one.
    std::vector<uint8_t> v7 = bytes;
    Patch(v7, 0, int32_t{7});
    WriteAll(path, v7);
    ASSERT_TRUE(loaded.LoadFile(path));
    // The object still held -13.25 from the version 2 file, so this value can only come from the
    // new load.
    EXPECT_EQ(loaded.navigation.longitude, 13.25);
}

// A failed load leaves the map option exactly as it was: a file cut anywhere, a map of sizes no
// raster can have, a file a writer holds, a missing file.
TEST(MapOptions, FailedLoadsLeaveTheMapOptionUnchanged) {
    CReprojectionDefinition sample = Sample();
    const std::vector<uint8_t> bytes = Bytes(sample);
    test::TempDir dir("crd");
    const std::string path = (dir / "x.crd").string();
    CReprojectionDefinition option;
    // Projection 17 against 4 in the file and grid 5 against 15: a load that gave up halfway would
    // show in the stored bytes.
    option.navigation.projectionCode = 17;
    option.overlays.gridFrequency = 5;
    option.centreOnStation = 1;
    const std::vector<uint8_t> before = Bytes(option);

    // Tries every length from 0 to one byte short. At four bytes short only the switch is lacking,
    // which version 2 allows but version 4 does not.
    for (size_t length = 0; length < bytes.size(); ++length) {
        WriteAll(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
        ASSERT_FALSE(option.LoadFile(path)) << length;
        ASSERT_EQ(Bytes(option), before) << length;
    }

    struct Bad {
        size_t offset;
        bool isDouble;
        double value;
    };
    // Offset 124 is the width, 128 the height and 132 the pixel size. 32001 is one above the
    // largest size. NaN has its own case because it compares false with everything, so a plain
    // test for "zero or less" would let it through.
    const Bad bads[] = {{124, false, 0},     {124, false, 32001}, {128, false, -1},
                        {128, false, 40000}, {132, true, 0},      {132, true, -2.5},
                        {132, true, std::numeric_limits<double>::quiet_NaN()}};
    for (const Bad& bad : bads) {
        std::vector<uint8_t> damaged = bytes;
        // The width of the write matters: a double written at 124 would cover eight bytes and
        // spoil the height at 128 too.
        if (bad.isDouble)
            Patch(damaged, bad.offset, bad.value);
        else
            Patch(damaged, bad.offset, static_cast<int32_t>(bad.value));
        WriteAll(path, damaged);
        EXPECT_FALSE(option.LoadFile(path)) << bad.offset << " " << bad.value;
        EXPECT_EQ(Bytes(option), before);
    }
    // The largest map loads.
    std::vector<uint8_t> largest = bytes;
    // Both ends of the range in one file: the greatest width, 32000, and the smallest height, 1.
    Patch(largest, 124, int32_t{32000});
    Patch(largest, 128, int32_t{1});
    WriteAll(path, largest);
    CReprojectionDefinition big;
    EXPECT_TRUE(big.LoadFile(path));

    // A whole, valid file again, so that the lock alone can make the next load fail.
    WriteAll(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file, not the process, so this lock also stands against LoadFile's
    // own open in the same process. The load has to give up at once; waiting for the lock would
    // hang the test.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_FALSE(option.LoadFile(path));
    ::close(fd);
    EXPECT_FALSE(option.LoadFile((dir / "missing.crd").string()));
    EXPECT_EQ(Bytes(option), before);
}

// Files no program writes as a map option are refused before they are read as one, and say why:
// a sparse 20 GB file (its zeros would read as a default map) and a file of zeros. A file at
// the cap is still read as what it holds.
TEST(MapOptions, HugeAndZeroFilledFilesAreRefused) {
    test::TempDir dir("crd");
    const std::string path = (dir / "x.crd").string();
    CReprojectionDefinition option = Sample();
    const std::vector<uint8_t> before = Bytes(option);
    struct Case {
        uint64_t size;
        const char* why;
    };
    // The second size is one byte over the cap of 4194304. The third is far below it, so that file
    // is refused for its contents, not its size.
    const Case cases[] = {
        {uint64_t{20} << 30, "too large: 21474836480 bytes, where no such file is larger than 4194304"},
        {CReprojectionDefinition::kMaxFileBytes + 1, "too large: 4194305 bytes, where no such file is larger than 4194304"},
        {4096, "not a map option file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Emptied first so that nothing of the case before remains; resize_file then extends the
        // file with bytes that read as zero.
        WriteAll(path, {});
        fs::resize_file(path, c.size);
        std::string why;
        EXPECT_FALSE(option.LoadFile(path, &why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(Bytes(option), before);
    }
    // A whole map option followed by padding up to the cap loads.
    CReprojectionDefinition sample = Sample();
    WriteAll(path, Bytes(sample));
    fs::resize_file(path, CReprojectionDefinition::kMaxFileBytes);
    CReprojectionDefinition padded;
    std::string why;
    EXPECT_TRUE(padded.LoadFile(path, &why)) << why;
    EXPECT_EQ(Bytes(padded), Bytes(sample));
}

// Files beyond a few bytes cannot grow while one lives (root passes every permission check, so
// a read-only folder would not make a save fail).
class FileSizeLimit {
public:
    // Past the limit the system sends SIGXFSZ, which by default ends the process; ignored, it
    // makes the write fail with an error instead. Only the soft limit is lowered, so the
    // destructor may raise it again without privileges. The limit holds for the whole process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// A save that cannot be written whole keeps the map option's old ".crd" and ".nmf" byte for
// byte and leaves no temporary file beside them.
TEST(MapOptions, FailedSaveKeepsTheOldFiles) {
    test::TempDir base("options");
    CReprojectionDefinition old = Sample();
    std::string crd;
    ASSERT_TRUE(old.SaveByName("Europe", base.path().string(), &crd));
    const std::string nmf = GetMapOptionPath("Europe", base.path().string(), false, false) + ".nmf";
    // Changed only after the ".crd" was saved, so that file keeps 1200 x 900 while the metafile is
    // made for 64 x 64.
    old.navigation.width = old.navigation.height = 64;
    ASSERT_TRUE(old.overlays.SaveMetafile(nmf, &old.navigation, 16));
    const std::vector<uint8_t> oldCrd = ReadAll(crd), oldNmf = ReadAll(nmf);
    // The old metafile must exceed the 64 bytes allowed below, or a save of like size might fit
    // and prove nothing. A ".crd" is at least 192 bytes.
    ASSERT_GT(oldNmf.size(), 64u);

    CReprojectionDefinition changed = Sample();
    changed.navigation.projectionCode = 5;
    changed.overlays.gridFrequency = 30;
    {
        // The block ends the limit before the files are read and saved again.
        FileSizeLimit limit(64);
        EXPECT_FALSE(changed.SaveByName("Europe", base.path().string(), nullptr));
        EXPECT_FALSE(changed.overlays.SaveMetafile(nmf, &changed.navigation, 16));
    }
    EXPECT_EQ(ReadAll(crd), oldCrd);
    EXPECT_EQ(ReadAll(nmf), oldNmf);
    const std::string folder = fs::path(crd).parent_path().string();
    // The two entries are the ".crd" and the ".nmf".
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    CReprojectionDefinition loaded;
    ASSERT_TRUE(loaded.LoadFile(crd));
    EXPECT_EQ(loaded.navigation.projectionCode, 4);

    // The same save without the limit replaces the file.
    ASSERT_TRUE(changed.SaveByName("Europe", base.path().string(), nullptr));
    ASSERT_TRUE(loaded.LoadFile(crd));
    EXPECT_EQ(loaded.navigation.projectionCode, 5);
}

TEST(MapOptions, NamesAreOnePlainFileNameResolvedIgnoringCase) {
    int exists = -1;
    // With an empty base the default folder is meant. Passing false only names it, and exists
    // reports 0; passing true below creates it under the same path.
    const std::string folder = GetMapOptionsFolder("", false, &exists);
    EXPECT_EQ(exists, 0);
    ASSERT_TRUE(folder.ends_with("/Morvane/Common/Map options")) << folder;
    EXPECT_EQ(GetMapOptionsFolder("", true, &exists), folder);
    EXPECT_EQ(exists, 1);

    CReprojectionDefinition option = Sample();
    std::string path;
    ASSERT_TRUE(option.SaveByName("C", "", &path));
    // The files on disk now differ in case from the name asked for, in both stem and extension.
    fs::rename(path, folder + "/C.CRD");
    std::ofstream(folder + "/C.NMF").put('x');
    CReprojectionDefinition loaded;
    ASSERT_TRUE(loaded.LoadByName("c", "", &path));
    EXPECT_EQ(path, folder + "/C.CRD");
    EXPECT_EQ(loaded.navigation.width, 1200);
    EXPECT_EQ(GetMapOptionPath("c", "", false, false), folder + "/C");
    EXPECT_EQ(GetMapOptionCompanionPath("c", "", ".nmf"), folder + "/C.NMF");
    // With no such file to match, the name stays as asked: "c.msk", not "C.msk".
    EXPECT_EQ(GetMapOptionCompanionPath("c", "", ".msk"), folder + "/c.msk");

    for (const char* name : {"", ".", "..", "../x", "a/b", "/etc/x", ".hidden", "tab\there", "bell\x07"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(GetMapOptionPath(name, "", true, false), "");
        EXPECT_FALSE(option.SaveByName(name, "", nullptr));
        EXPECT_FALSE(loaded.LoadByName(name, "", nullptr));
    }
    // Still just C.CRD and C.NMF: none of the refused names left a file here.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    EXPECT_TRUE(option.SaveByName("Europe (Mercator) 2.5 km", "", &path));
}

TEST(MapOptions, ListIsSortedIgnoringCaseWithoutFolders) {
    test::TempDir base("options");
    const std::string folder = GetMapOptionsFolder(base.path().string(), true, nullptr);
    EXPECT_EQ(folder, base.path().string() + "/Map options");
    // A single 'x' is no valid map option, yet the names are listed: the list goes by file name
    // and does not load the files.
    for (const char* name : {"B.crd", "a.crd", "C.CRD", "notes.txt", "x.nmf"}) std::ofstream(folder + "/" + name).put('x');
    fs::create_directory(folder + "/D.crd");
    std::vector<std::string> names = ListMapOptions(base.path().string(), false);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "C"}));
    EXPECT_EQ(InsertSorted(names, "(new)", 0), 0);
    EXPECT_EQ(InsertSorted(names, "b", 0), 3);  // after the equal "B"
    EXPECT_EQ(names, (std::vector<std::string>{"(new)", "a", "B", "b", "C"}));
    // "A" ties with "a" at index 1 and goes behind it, at 2.
    EXPECT_EQ(InsertSorted(names, "A", 2), 2);
}

// Names in list order: numbers by value, a compass letter standing alone after one signs it.
TEST(MapOptions, ListOrderComparesNumbersByValueAndDiscsWestToEast) {
    // The order is the exact result for (a, b): -1 when a comes first. "Disc 137.2W" counts as
    // -137.2 and so precedes -75.2, while as plain text "Europe 10 km" would come before "Europe
    // 2.5 km".
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"Disc 9.5E (Meteosat)", "Disc 45.5E (Meteosat)", -1},
        {"Disc 45.5E", "Disc 128.2E", -1},
        {"Disc 137.2W", "Disc 75.2W", -1},
        {"Disc 75.2W", "Disc 0.0E", -1},
        {"Disc 140.7E", "East Asia", -1},
        {"Europe 2.5 km", "Europe 10 km", -1},
        {"Map 10S", "Map 5N", -1},
        {"Zone 5 East", "Zone 5 Eastern", -1},  // a word, not a compass letter
        {"Zone 9", "Zone 9.5", -1},
        {"europe", "EUROPE", 0},
        {"Disc 0E", "Disc 0.0E", 1},  // equal by value: as text
        {"(new)", "Disc 0.0E", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(CompareNamesInListOrder(c.a, c.b), c.order);
        // Swapping the names must flip the sign; a comparison that broke this could not be used
        // for sorting.
        EXPECT_EQ(CompareNamesInListOrder(c.b, c.a), -c.order);
    }
}

}  // namespace
}  // namespace halvarn
