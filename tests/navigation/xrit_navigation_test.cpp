// The xRIT navigation: its records (from real received files), segment pixels and indexes,
// stored form and geolocation edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "navigation/xrit_navigation.h"
#include "platform/archive_stream.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// The header records of an xRIT file: type (1 byte), length (2 bytes, big-endian, counting
// the record from its type), up to the total header length of the primary header.
std::vector<uint8_t> HeaderRecord(const std::filesystem::path& path, uint8_t type) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The primary header takes 16 bytes and holds the total header length in bytes 4 to 7, so a
    // shorter or unreadable file gives an empty result.
    if (bytes.size() < 16) return {};
    const size_t total = size_t{bytes[4]} << 24 | size_t{bytes[5]} << 16 | size_t{bytes[6]} << 8 | bytes[7];
    // The three bytes of type and length must fit before they are read; the smaller of the two
    // sizes keeps the walk inside a file that ends before its stated header length.
    for (size_t at = 0; at + 3 <= std::min(total, bytes.size());) {
        const size_t length = size_t{bytes[at + 1]} << 8 | bytes[at + 2];
        // A length below 3 can't cover its own type and length bytes, and a length of 0 would keep
        // the loop at the same place for good.
        if (length < 3 || at + length > bytes.size()) break;
        if (bytes[at] == type) return {bytes.begin() + at, bytes.begin() + at + length};
        at += length;
    }
    return {};
}

// Builds the record in memory with the name padded by spaces to 32 characters and no terminating
// zero. The name must fit in those 32 characters, since its full length is copied unchecked.
TXRITNavigationRecord NavigationRecord(const char* name, int32_t cfac, int32_t lfac, int32_t coff, int32_t loff) {
    TXRITNavigationRecord record;
    record.headerType = 2;
    record.recordLength = 51;
    std::memset(record.projectionName, ' ', sizeof record.projectionName);
    std::memcpy(record.projectionName, name, std::strlen(name));
    record.cfac = cfac;
    record.lfac = lfac;
    record.coff = coff;
    record.loff = loff;
    return record;
}

// Builds an image structure record of 10-bit pixels; a field not assigned here keeps what the
// record type gives it.
TXRITStructureRecord StructureRecord(uint16_t columns, uint16_t lines) {
    TXRITStructureRecord record;
    record.headerType = 1;
    record.recordLength = 9;
    record.bitsPerPixel = 10;
    record.columns = columns;
    record.lines = lines;
    return record;
}

// An MSG full-disc segment of 3712 x 464 pixels (CFAC and LFAC of the 3 km channels).
std::unique_ptr<CXRITNavigation> Segment(const char* name, int32_t loff, int32_t sign = -1) {
    auto navigation = std::make_unique<CXRITNavigation>();
    const auto structure = StructureRecord(3712, 464);
    const auto record = NavigationRecord(name, sign * 13642337, sign * 13642337, 1856, loff);
    // EXPECT is used because ASSERT returns without a value, which a function with a result can't
    // do.
    EXPECT_TRUE(navigation->InitialiseFromRecords(&structure, &record, 3712, 464));
    return navigation;
}

// Gives the stored bytes of a navigation, which lets tests compare two objects through everything
// they store. The flush comes before the return so that the stream has handed over its output.
std::vector<uint8_t> Stored(CNavigation& navigation) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    navigation.Serialize(ar);
    ar.Flush();
    return bytes;
}

// Takes the bytes by value because the stream wants a pointer to a changeable vector; the caller's
// copy stays as it was. The result is null when the bytes don't make up a whole navigation.
std::unique_ptr<CNavigation> Load(std::vector<uint8_t> bytes) {
    CArchiveStream ar(&bytes, CArchiveStream::kLoad);
    return CNavigation::CreateFromArchive(ar);
}

TEST(XRITProjectionName, ChoosesTheGeometry) {
    struct Case {
        const char* name;
        int32_t kind;
        double longitude;
        int32_t hemisphere;
    };
    // Names match in either case, but from the first character on, so a leading space gives kind
    // 0. A missing or malformed number such as "+-3" gives longitude 0 without losing the kind. S
    // sets hemisphere 1, while N and an unknown letter give 0.
    const Case cases[] = {
        {"GEOS(+145.0)", 1, 145.0, 0},
        {"geos(-75.0)", 1, -75.0, 0},
        {"GEOS<128.2>", 1, 128.2, 0},
        {"GEOS(+000.0)                    ", 1, 0.0, 0},
        {"GEOS", 1, 0.0, 0},
        {"GEOS(+-3)", 1, 0.0, 0},
        {"POLAR(S,-90.0)", 2, -90.0, 1},
        {"polar(n,12.5)", 2, 12.5, 0},
        {"POLAR(X,7)", 2, 7.0, 0},
        {"Mercator", 3, 0.0, 0},
        {"LAMBERT(10)", 0, 0.0, 0},
        {"", 0, 0.0, 0},
        {" GEOS(1.0)", 0, 0.0, 0},
    };
    for (const Case& c : cases) {
        const TXRITProjection p = ParseXRITProjectionName(c.name);
        EXPECT_EQ(p.kind, c.kind) << c.name;
        EXPECT_EQ(p.longitude, c.longitude) << c.name;
        EXPECT_EQ(p.hemisphere, c.hemisphere) << c.name;
    }
    // The name is the record's 32 characters: what follows them is not read.
    const std::string longName = std::string("GEOS(") + std::string(26, ' ') + "+" + "145.0)";
    // "GEOS(" and 26 spaces fill 31 characters and the plus sign is the 32nd, so the digits start
    // just past the end and the longitude stays 0 instead of 145.
    EXPECT_EQ(ParseXRITProjectionName(longName).longitude, 0.0);
}

TEST(XRITRecords, ReadsTheRecordsOfReceivedFiles) {
    struct Case {
        const char* file;
        uint16_t columns, lines;
        const char* projection;
        int32_t cfac, lfac, coff, loff;
        double longitude;
    };
    // The two files differ in the sign of CFAC and in how the longitude is written, with and
    // without a plus sign and leading zeros, so both orientations and both spellings are read from
    // real data.
    const Case cases[] = {
        {"msg/H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_", 3712, 464, "GEOS(+000.0)", -13642337,
         -13642337, 1856, -1392, 0.0},
        {"coms-lrit/IMG_ENH_01_IR1_20120101_000920_03.lrit", 1547, 308, "GEOS(128.2)", 8170135, -8170135, 773, 1010,
         128.2},
    };
    for (const Case& c : cases) {
        const auto path = test::SharedDir() / "testdata" / c.file;
        const auto structureBytes = HeaderRecord(path, 1);
        const auto navigationBytes = HeaderRecord(path, 2);
        TXRITStructureRecord structure;
        TXRITNavigationRecord record;
        ASSERT_TRUE(ParseXRITStructureRecord(structureBytes.data(), structureBytes.size(), &structure)) << c.file;
        ASSERT_TRUE(ParseXRITNavigationRecord(navigationBytes.data(), navigationBytes.size(), &record)) << c.file;
        EXPECT_EQ(structure.columns, c.columns);
        EXPECT_EQ(structure.lines, c.lines);
        EXPECT_EQ(record.recordLength, 51);
        // The name field has no terminating zero to rely on, so the string is built from a pointer
        // and a length, and just the part before the padding is compared.
        EXPECT_EQ(std::string(record.projectionName, std::strlen(c.projection)), c.projection);
        EXPECT_EQ(record.cfac, c.cfac);
        EXPECT_EQ(record.lfac, c.lfac);
        EXPECT_EQ(record.coff, c.coff);
        EXPECT_EQ(record.loff, c.loff);

        CXRITNavigation navigation;
        ASSERT_TRUE(navigation.InitialiseFromRecords(&structure, &record, structure.columns, structure.lines));
        EXPECT_TRUE(navigation.IsValid());
        EXPECT_EQ(navigation.GetProjectionLongitude(), c.longitude);
        EXPECT_EQ(navigation.GetDisplayWidth(), c.columns);
        // The first stored pixel shows in the display's top-left corner when north is up.
        int native[2];
        ASSERT_TRUE(navigation.DisplayToNative(0, 0, native));
        double top = 0, bottom = 0, lon = 0;
        // Column COFF - NC / 2 is 0 for both files, one pixel from the sub-satellite column. The
        // latitudes are compared if both ends are on the disc: the first file's lines reach -1855,
        // which lies beyond the limb.
        if (navigation.PixelToLatLon(c.coff - c.columns / 2, native[1], &top, &lon) &&
            navigation.DisplayToLatLon(c.columns / 2, c.lines - 1, &bottom, &lon)) {
            EXPECT_GT(top, bottom) << c.file;
        }
    }
    // Short or mistyped records are refused.
    const uint8_t bytes[51] = {2, 0, 51};
    TXRITNavigationRecord record;
    TXRITStructureRecord structure;
    EXPECT_FALSE(ParseXRITNavigationRecord(bytes, 50, &record));
    EXPECT_FALSE(ParseXRITStructureRecord(bytes, 9, &structure));
    EXPECT_TRUE(ParseXRITNavigationRecord(bytes, 51, &record));
}

TEST(XRITNavigation, InitialisesFromRecords) {
    CXRITNavigation navigation;
    EXPECT_FALSE(navigation.InitialiseFromRecords(nullptr, nullptr, 0, 0));
    // A structure record as constructed, with no image size set, is refused just like a missing
    // one.
    TXRITStructureRecord none;
    EXPECT_FALSE(navigation.InitialiseFromRecords(&none, nullptr, 0, 0));

    // Without a navigation record the pixels still map one to one, but nothing is located.
    const auto structure = StructureRecord(800, 600);
    // Success here means that pixels can be mapped; IsValid tells separately whether they can be
    // located. The navigation fills in a record of its own with COFF equal to the 800 columns, so
    // display column 0 is native column 800 and has index 0.
    ASSERT_TRUE(navigation.InitialiseFromRecords(&structure, nullptr, 800, 600));
    EXPECT_FALSE(navigation.IsValid());
    EXPECT_EQ(navigation.GetNavigationRecord().recordLength, 51);
    EXPECT_EQ(navigation.GetNavigationRecord().coff, 800);
    int native[2];
    ASSERT_TRUE(navigation.DisplayToNative(0, 0, native));
    EXPECT_EQ(native[0], 800);
    // Starting from -1 shows that the 0 below was written by the call.
    int64_t index = -1;
    ASSERT_TRUE(navigation.PixelToIndex(native[0], native[1], &index));
    EXPECT_EQ(index, 0);
    double lat = 0, lon = 0;
    EXPECT_FALSE(navigation.PixelToLatLon(native[0], native[1], &lat, &lon));
    EXPECT_FALSE(navigation.LatLonToPixel(0, 0, &lat, &lon));
    EXPECT_EQ(navigation.GetProjectionName(), "");

    // An unknown projection name: kind none.
    const auto lambert = NavigationRecord("LAMBERT", 1, 1, 0, 0);
    // The same object is initialised again without a reset between, and an unknown projection
    // still counts as success with nothing located.
    ASSERT_TRUE(navigation.InitialiseFromRecords(&structure, &lambert, 800, 600));
    EXPECT_FALSE(navigation.IsValid());
    // Reset returns everything to the defaults.
    navigation.divisor = 2;
    navigation.Reset();
    EXPECT_EQ(navigation.divisor, 1.0);
    EXPECT_EQ(navigation.GetColumns(), 0);
    // The default distance is in kilometres from the Earth's centre, not a height above the
    // surface.
    EXPECT_EQ(navigation.GetSatelliteDistance(), 42164.0);
}

TEST(XRITNavigation, SegmentPixelsAndIndexes) {
    // Lines 1393 to 1856 with LFAC < 0.
    auto segmentOwner = Segment("GEOS(+000.0)", 1856);
    CXRITNavigation& segment = *segmentOwner;
    EXPECT_TRUE(segment.IsColumnReversed());
    EXPECT_TRUE(segment.ContainsLine(1393));
    EXPECT_TRUE(segment.ContainsLine(1856));
    EXPECT_FALSE(segment.ContainsLine(1392));
    EXPECT_FALSE(segment.ContainsLine(1857));
    // The lowest column is COFF - NC + 1 = 1856 - 3712 + 1 = -1855, so -1856 is the first one
    // outside.
    EXPECT_TRUE(segment.ContainsColumn(-1855));
    EXPECT_FALSE(segment.ContainsColumn(-1856));
    int64_t index = -1;
    // Native numbers fall as the index rises: index = (LOFF - line) * NC + (COFF - column). Pixel
    // (-1855, 1393) gives 463 * 3712 + 3711, the last index of the segment.
    ASSERT_TRUE(segment.PixelToIndex(1856, 1856, &index));
    EXPECT_EQ(index, 0);
    ASSERT_TRUE(segment.PixelToIndex(1855, 1856, &index));
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(segment.PixelToIndex(-1855, 1393, &index));
    EXPECT_EQ(index, 3712LL * 464 - 1);
    EXPECT_FALSE(segment.PixelToIndex(0, 1392, &index));
    // This pixel lies in the segment, so the refusal comes from the null output alone.
    EXPECT_FALSE(segment.PixelToIndex(0, 1400, nullptr));
    int pixel[2];
    // Index 3713 is one full row and one pixel on, so both the column and the line are one below
    // their offsets.
    ASSERT_TRUE(segment.IndexToPixel(3712 + 1, pixel));
    EXPECT_EQ(pixel[0], 1855);
    EXPECT_EQ(pixel[1], 1855);

    // Display column 0: COFF - NC + 1 with CFAC < 0, COFF with CFAC > 0.
    int native[2];
    ASSERT_TRUE(segment.DisplayToNative(0, 0, native));
    EXPECT_EQ(native[0], -1855);
    EXPECT_EQ(native[1], 1393);
    auto mirroredOwner = Segment("GEOS(+000.0)", 1856, +1);
    CXRITNavigation& mirrored = *mirroredOwner;
    ASSERT_TRUE(mirrored.DisplayToNative(0, 0, native));
    EXPECT_EQ(native[0], 1856);
    EXPECT_EQ(native[1], 1856);
    int first = 0, last = 0;
    ASSERT_TRUE(segment.GetColumnRange(&first, &last));
    EXPECT_EQ(first, -1855);
    EXPECT_EQ(last, 1856);
    // The range follows the display's order, not the size of the numbers: with LFAC > 0 the first
    // line is the larger one. Code that loops from first to last has to allow for both directions.
    ASSERT_TRUE(mirrored.GetLineRange(&first, &last));
    EXPECT_EQ(first, 1856);
    EXPECT_EQ(last, 1393);

    // Every display pixel maps to a native pixel of the segment and back, with subsampling.
    for (CXRITNavigation* nav : {&segment, &mirrored}) {
        for (double divisor : {1.0, 3.0}) {
            nav->divisor = divisor;
            // Steps of 97 and 31 sample the display instead of visiting all of it, which keeps the
            // four runs short. The integer conversion must return the exact display pixel, while
            // the fractional one may differ by up to the divisor.
            for (int x = 0; x < nav->GetDisplayWidth(); x += 97) {
                for (int y = 0; y < nav->GetDisplayHeight(); y += 31) {
                    ASSERT_TRUE(nav->DisplayToNative(x, y, native));
                    ASSERT_TRUE(nav->ContainsColumn(native[0]) && nav->ContainsLine(native[1])) << x << "," << y;
                    int back[2];
                    ASSERT_TRUE(nav->NativeToDisplayInt(native[0], native[1], back));
                    EXPECT_EQ(back[0], x);
                    EXPECT_EQ(back[1], y);
                    double dx = 0, dy = 0;
                    ASSERT_TRUE(nav->NativeToDisplay(native[0], native[1], &dx, &dy));
                    EXPECT_NEAR(dx, x, divisor);
                    EXPECT_NEAR(dy, y, divisor);
                }
            }
        }
        // The divisor goes back to 1 because the checks after the loop use the same segment
        // object.
        nav->divisor = 1;
    }
    EXPECT_FALSE(segment.NativeToDisplayInt(0, 1392, native));

    // A 1 km channel of the same geometry: pixels convert by the ratio of the factors.
    CXRITNavigation fine;
    const auto structure = StructureRecord(11136, 1392);
    // Size, factors and offsets are all three times those of the 3 km segment, so both describe
    // the same part of the disc and the sampling ratio is exactly 3.
    const auto record = NavigationRecord("GEOS(+000.0)", -3 * 13642337, -3 * 13642337, 5568, 5568);
    ASSERT_TRUE(fine.InitialiseFromRecords(&structure, &record, 11136, 1392));
    double x = 0, y = 0;
    ASSERT_TRUE(segment.GetRelativeSampling(&fine, &x, &y));
    EXPECT_EQ(x, 3.0);
    EXPECT_EQ(y, 3.0);
    fine.columnShift = 1;
    int converted[2];
    // Column 100 * 3 less the target's shift of 1 gives 299, and line -200 * 3 gives -600. Neither
    // line is inside its segment (1393 to 1856 and 4177 to 5568), so the conversion isn't limited
    // to stored pixels.
    ASSERT_TRUE(segment.ConvertPixelTo(100, -200, &fine, converted));
    EXPECT_EQ(converted[0], 299);
    EXPECT_EQ(converted[1], -600);
    // A plain base navigation has no factors to compare with, so both calls refuse it.
    CNavigation other;
    EXPECT_FALSE(segment.ConvertPixelTo(100, -200, &other, converted));
    EXPECT_FALSE(segment.GetRelativeSampling(&other, &x, &y));
}

TEST(XRITNavigation, StoredFormRoundTrips) {
    auto navigationOwner = Segment("GEOS(+145.0)", -1392);
    CXRITNavigation& navigation = *navigationOwner;
    // These values differ from the defaults, so a view field lost in storing or copying would show
    // in the byte comparisons.
    navigation.divisor = 2;
    navigation.columnShift = 3;
    navigation.yScale = 1.5;
    const std::vector<uint8_t> bytes = Stored(navigation);
    // Base part (56 bytes), own part, the 32-character name as a counted string last.
    ASSERT_EQ(bytes.size(), 56u + 4 + 9 + 4 + 16 + 4 + 8 + 4 + 24 + 33);
    // Offset 56 is the low byte of the xRIT part's version number, right after the base part. The
    // name's count byte stands 33 from the end, ahead of its 32 characters.
    EXPECT_EQ(bytes[56], 5);
    EXPECT_EQ(bytes[bytes.size() - 33], 32);
    auto loaded = Load(bytes);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->GetType(), CNavigation::kTypeXRIT);
    // Storing the loaded object again compares all stored fields at once, including those without
    // a getter.
    EXPECT_EQ(Stored(*loaded), bytes);
    const auto& xrit = static_cast<CXRITNavigation&>(*loaded);
    EXPECT_EQ(xrit.GetProjectionLongitude(), 145.0);
    // The name fills its field up to the last byte with spaces, so it is compared as 32 raw bytes
    // and not as a C string.
    EXPECT_EQ(std::memcmp(&xrit.GetNavigationRecord().projectionName, navigation.GetNavigationRecord().projectionName,
                          32),
              0);

    // A clone with CopyFrom stores the same bytes.
    auto clone = CNavigation::Clone(&navigation);
    // The copy goes onto an object that already holds the same values, so this also shows that
    // CopyFrom leaves nothing doubled or cleared.
    clone->CopyFrom(navigation);
    EXPECT_EQ(Stored(*clone), bytes);

    // A ".nav" file holds exactly the stored navigation.
    test::TempDir dir;
    const std::string path = (dir / "segment.nav").string();
    ASSERT_TRUE(navigation.SaveToFile(path));
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, bytes);
    auto fromFile = CNavigation::LoadFromFile(path);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(Stored(*fromFile), bytes);
    // Cut short anywhere, it gives no navigation.
    for (size_t keep : {size_t{4}, size_t{57}, bytes.size() - 1})
        EXPECT_EQ(Load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + keep)), nullptr) << keep;
}

// An xRIT part of an older version, behind a version 3 base part.
std::vector<uint8_t> OldXRIT(int32_t version, int32_t kind, double longitude, int32_t hemisphere) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    // The base part's fields add up to 56 bytes (eight 4-byte integers and three doubles), so the
    // xRIT version lands at the same offset as in the current form. The order and width of the
    // values are the format and can't be changed freely.
    ar << int32_t{1} << int32_t{3} << int32_t{0} << int32_t{0} << 1.0 << int32_t{0} << int32_t{0} << int32_t{0}
       << int32_t{0} << 1.0 << 1.0;
    ar << version << uint8_t{1} << uint16_t{9} << uint8_t{10} << uint16_t{3712} << uint16_t{464} << uint8_t{0}
       << uint8_t{2} << uint16_t{51} << uint8_t{7} << int32_t{-13642337} << int32_t{-13642337} << int32_t{1856}
       << int32_t{1856};
    // Later versions append to the earlier ones: 2 adds the projection, 3 the polar radius,
    // equatorial radius and satellite distance, and 4 the name. For version 1 the projection
    // arguments are therefore ignored.
    if (version >= 2) ar << kind << longitude << hemisphere;
    if (version >= 3) ar << 6356.5838 << 6378.169 << 42164.0;
    if (version >= 4) ar << std::string("GEOS(+145.0)");
    ar.Flush();
    return bytes;
}

TEST(XRITNavigation, LoadsOlderVersions) {
    struct Case {
        int32_t version, kind;
        double longitude;
        int32_t hemisphere;
        const char* name;
        double polarRadius;
    };
    // Versions 2 and 3 hold no name, so loading rebuilds one from the kind, longitude and
    // hemisphere: 145 becomes "GEOS(145.0)" without a plus sign, and hemisphere 7 leaves the
    // letter out. Version 4 keeps its stored spelling. Before version 3 the polar radius is the
    // default 6356.7523.
    const Case cases[] = {
        {1, 1, 145.0, 0, "", 6356.7523},
        {2, 1, 145.0, 0, "GEOS(145.0)", 6356.7523},
        {3, 1, 145.0, 0, "GEOS(145.0)", 6356.5838},
        {3, 2, -90.0, 1, "POLAR(S,-90.0)", 6356.5838},
        {3, 2, 10.0, 7, "POLAR(,10.0)", 6356.5838},
        {3, 3, 0.0, 0, "MERCATOR", 6356.5838},
        {4, 1, 145.0, 0, "GEOS(+145.0)", 6356.5838},
    };
    for (const Case& c : cases) {
        auto loaded = Load(OldXRIT(c.version, c.kind, c.longitude, c.hemisphere));
        ASSERT_NE(loaded, nullptr) << c.version;
        const auto& xrit = static_cast<CXRITNavigation&>(*loaded);
        EXPECT_EQ(xrit.GetProjectionKind(), c.version == 1 ? 0 : c.kind) << c.version;
        // Reading the name as a C string depends on a zero byte after it, which these short loaded
        // names have and a space-padded record doesn't.
        EXPECT_EQ(std::string(xrit.GetNavigationRecord().projectionName), c.name) << c.version;
        EXPECT_EQ(xrit.GetPolarRadius(), c.polarRadius);
        EXPECT_EQ(xrit.GetNavigationRecord().loff, 1856);
        // Stored again, it is the current version and reads back the same.
        std::vector<uint8_t> again = Stored(*loaded);
        EXPECT_EQ(again[56], 5);
        // Loading and storing once more must change nothing, so the upgrade to the current version
        // settles in one step.
        EXPECT_EQ(Stored(*Load(again)), again);
    }
}

TEST(XRITNavigation, GeostationaryEdges) {
    auto navigationOwner = Segment("GEOS(+145.0)", 1856);
    CXRITNavigation& navigation = *navigationOwner;
    double column = 1, line = 1;
    // The sub-satellite point lands on native (1, 1), CGMS column COFF and line LOFF, less
    // the shifts.
    navigation.columnShift = 2;
    navigation.lineShift = -3;
    // Native (1, 1) less shifts of 2 and -3 gives (-1, 4). That line is outside the segment's 1393
    // to 1856, so positions are worked out for the whole disc and not just for stored lines.
    ASSERT_TRUE(navigation.LatLonToPixel(0, 145, &column, &line));
    EXPECT_NEAR(column, -1, 1e-9);
    EXPECT_NEAR(line, 4, 1e-9);
    double lat = 1, lon = 0;
    ASSERT_TRUE(navigation.PixelToLatLon(-1, 4, &lat, &lon));
    EXPECT_NEAR(lat, 0, 1e-9);
    EXPECT_NEAR(lon, 145, 1e-9);
    // The shifts are cleared so that the checks below see plain native positions.
    navigation.columnShift = navigation.lineShift = 0;

    // On the equator 80.5 degrees from the sub-satellite point is located, 80.6 not (85 km
    // short of the limb at 81.3 degrees), either side and across the antimeridian.
    EXPECT_TRUE(navigation.LatLonToPixel(0, 145 + 80.5 - 360, &column, &line));
    // The longitude passed is -134.4, on the other side of the antimeridian from 145; the
    // difference has to be wrapped before it is judged. To the west, 64.5 and 64.4 need no
    // wrapping.
    EXPECT_FALSE(navigation.LatLonToPixel(0, 145 + 80.6 - 360, &column, &line));
    EXPECT_TRUE(navigation.LatLonToPixel(0, 145 - 80.5, &column, &line));
    EXPECT_FALSE(navigation.LatLonToPixel(0, 145 - 80.6, &column, &line));
    EXPECT_FALSE(navigation.LatLonToPixel(0, -35, &column, &line));  // the far side
    // Latitudes past the pole come back over it; anything else out of range is refused.
    double c2 = 0, l2 = 0;
    // Latitude 100 is 10 degrees past the pole, which is latitude 80 on the opposite meridian, -35
    // + 180 = 145, so it must match the next call.
    ASSERT_TRUE(navigation.LatLonToPixel(100, -35, &column, &line));
    ASSERT_TRUE(navigation.LatLonToPixel(80, 145, &c2, &l2));
    EXPECT_NEAR(column, c2, 1e-9);
    EXPECT_NEAR(line, l2, 1e-9);
    // Wrapped, 541 would be -179, just 36 degrees from the satellite and in view, so the refusal
    // comes from the range check and not from the limb.
    EXPECT_FALSE(navigation.LatLonToPixel(0, 541, &column, &line));
    EXPECT_FALSE(navigation.LatLonToPixel(NAN, 0, &column, &line));
    // Off the disc no position is given and the outputs are left alone.
    lat = lon = 99;
    EXPECT_FALSE(navigation.PixelToLatLon(1856, 0, &lat, &lon));
    EXPECT_FALSE(navigation.PixelToLatLon(-1856, -1856, &lat, &lon));
    EXPECT_EQ(lat, 99);
    EXPECT_EQ(lon, 99);
    int pixel[2];
    EXPECT_FALSE(navigation.LatLonToPixelInt(0, -35, pixel));

    // Viewing angles: from the fixed geostationary orbit over the sub-satellite longitude.
    double zenith = -1, azimuth = -1;
    // The point is 60 degrees east on the equator, so the satellite is seen due west, at azimuth
    // -90. The zenith angle follows from tan z = sin 60 / (cos 60 - 6378.137 / 42164) = 0.866 /
    // 0.3487, about 68.06 degrees.
    ASSERT_TRUE(navigation.GetViewingAngles(0, 145 + 60 - 360, &zenith, &azimuth));
    EXPECT_NEAR(zenith, 68.06, 0.01);
    EXPECT_DOUBLE_EQ(azimuth, -90.0);
    EXPECT_FALSE(navigation.GetViewingAnglesAtPixel(1, 1, &zenith, &azimuth));  // azimuth undefined
    // The zenith angle is written even though the call returns false, so a false result here
    // doesn't mean that the outputs were left alone.
    EXPECT_EQ(zenith, 0.0);

    EXPECT_EQ(navigation.GetProjectionName(), "Normalised geostationary projection");
    const std::string envi = navigation.GetENVIMapInfo();
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    EXPECT_EQ(envi.rfind("map info = {Normalized Geostationary Satellite, 1, -1, ", 0), 0u) << envi;
    // The factors appear without the minus sign they have in the record, and 232.0 is half of the
    // segment's 464 lines.
    EXPECT_NE(envi.find("}\r\nprojection info = {99, 6378137.00000000, 6356752.30000000, 0.00000000, 145.00000000, "
                        "0.00000000, 0.00000000, 3712.0, 464.0, 1856.0, 232.0, 13642337.00000000, 13642337.00000000, "
                        "Normalized Geostationary Satellite, WGS-84, Geostationary, units=Meters}\r\n"),
              std::string::npos)
        << envi;
}

TEST(XRITNavigation, MapProjectionsHaveNoViewingAngles) {
    const auto structure = StructureRecord(1000, 1000);
    for (const char* name : {"POLAR(N,-45.0)", "MERCATOR"}) {
        CXRITNavigation navigation;
        // The factors are scaled by 65536, so this gives 50 pixels per unit of the projection
        // plane, with opposite signs for columns and lines.
        const auto record = NavigationRecord(name, 50 * 65536, -50 * 65536, 500, 500);
        ASSERT_TRUE(navigation.InitialiseFromRecords(&structure, &record, 1000, 1000));
        double zenith = -1;
        // These projections have no satellite position to look from. The call refuses with a null
        // azimuth pointer and leaves the zenith value at -1.
        EXPECT_FALSE(navigation.GetViewingAngles(60, 10, &zenith, nullptr)) << name;
        EXPECT_EQ(zenith, -1);
        EXPECT_EQ(navigation.GetENVIMapInfo(), "");
    }
}

}  // namespace
}  // namespace halvarn

namespace halvarn {
namespace {

// Points placed many at once answer exactly as one by one: the same places to the bit, the
// same refusals (behind the limb, beyond the segment, beyond the poles, not numbers), for
// both signs of CFAC and LFAC, a divisor, offsets and a view origin, and for the projections
// that go point by point.
TEST(XRITNavigation, ManyPointsAnswerAsOneByOne) {
    std::vector<double> latitudes, longitudes;
    // The grid passes the poles by 10 degrees and the antimeridian by 20, giving roughly 190,000
    // points, so refusals and wrapped longitudes mix with ordinary places inside the same batch.
    for (double lat = -100; lat <= 100; lat += 0.37)
        for (double lon = -200; lon <= 200; lon += 1.13) latitudes.push_back(lat), longitudes.push_back(lon);
    // NaN fails ordinary range comparisons, and 1e300 is finite but far too large to wrap
    // sensibly, so both are put at the end of the batch as separate edge cases.
    latitudes.push_back(std::nan("")), longitudes.push_back(0);
    latitudes.push_back(0), longitudes.push_back(1e300);
    const size_t n = latitudes.size();
    struct Case {
        const char* name;
        int32_t loff, sign;
    } cases[] = {{"GEOS(+000.0)", 1856, -1}, {"GEOS(+009.5)", 1400, -1}, {"GEOS(+140.7)", 1856, 1},
                 {"Mercator", 1856, -1}, {"POLAR(N,0.0)", 1856, 1}};
    for (const Case& c : cases) {
        auto navigation = Segment(c.name, c.loff, c.sign);
        navigation->divisor = 1.0 / 16;
        navigation->columnOffset = 7;
        navigation->lineOffset = -3;
        navigation->viewOriginColumn = navigation->viewOriginLine = -8;
        std::vector<double> x(n, -1), y(n, -1);
        // A vector of bool packs its values into bits and can't give the bool pointer that the
        // call needs, so a plain array is used.
        auto ok = std::make_unique<bool[]>(n);
        navigation->LatLonToViewMany(latitudes.data(), longitudes.data(), n, x.data(), y.data(), ok.get());
        size_t placed = 0;
        for (size_t i = 0; i < n; ++i) {
            double x1 = 0, y1 = 0;
            const bool one = navigation->LatLonToView(latitudes[i], longitudes[i], &x1, &y1);
            ASSERT_EQ(ok[i], one) << c.name << " " << latitudes[i] << " " << longitudes[i];
            // For a refused point just the refusal has to match; what the batch call leaves in its
            // x and y isn't compared.
            if (!one) continue;
            ++placed;
            // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal, and it
            // allows no rounding difference between the batch and single paths.
            ASSERT_EQ(std::memcmp(&x[i], &x1, sizeof x1), 0) << c.name << " " << latitudes[i] << " " << longitudes[i];
            ASSERT_EQ(std::memcmp(&y[i], &y1, sizeof y1), 0) << c.name << " " << latitudes[i] << " " << longitudes[i];
        }
        // Two paths that refused everything would agree too, so the geostationary cases must place
        // more than 100 points. The map projections are held to agreement alone.
        if (std::strncmp(c.name, "GEOS", 4) == 0) {
            EXPECT_GT(placed, 100u) << c.name;
        }
    }
}

}  // namespace
}  // namespace halvarn
