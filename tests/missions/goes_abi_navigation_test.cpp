// The ABI fixed-grid navigation: the GOES-R users' guide example, the real level 1b files
// against PROJ's "geos" projection (x sweep), the grid arithmetic, HRIT segments and stored
// forms, and level 1b files lacking each thing the navigation reads.
#include <gtest/gtest.h>
#include <dirent.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/netcdf_guard.h"
#include "navigation/goes_abi_navigation.h"
#include "missions/goes_lrit_file.h"
#include "missions/mission_classes.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"
#include "support/test_env.h"
#include "transport/acquired_file.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

// Degrees in one radian, 180 / pi, for turning PROJ's results in radians into degrees.
constexpr double kDegrees = 57.29577951308232;

// A level 1b file as the EUMETCast "other" service delivers it (its class comes later).
class CLevel1bFile : public CAcquiredFile {
public:
    // The class code is what Initialise goes by: with it the file is read as level 1b, while the
    // plain CAcquiredFile at the end of the last test is refused.
    CLevel1bFile() { SetClassCode(kEUMETCastSAFFile); }
};

// The full-disc grid, with angles in nanoradians: a scale of 56000 is 5.6e-05 radian. The y scale
// is negative because lines run from north to south. The last column lies at -151844000 + 5423 *
// 56000 = 151844000, so the pixel centres are symmetric about the sub-satellite point.
TABIFixedGrid GOES16Grid() {
    TABIFixedGrid g;
    g.perspectivePointHeight = 35786023.0;
    g.semiMajorAxis = 6378137.0;
    g.semiMinorAxis = 6356752.31414;
    g.inverseFlattening = 298.2572221;
    g.longitudeOfOrigin = -75.0;
    // The bounds are the outer edges of the image, half a pixel (28000) beyond the outermost
    // centres. That would be 151872000; the last digits differ because the angle is stored as a
    // float.
    g.xBound1 = -151871994, g.xBound2 = 151871994;
    g.yBound1 = 151871994, g.yBound2 = -151871994;
    g.xScale = 56000, g.xOffset = -151844000;
    g.yScale = -56000, g.yOffset = 151844000;
    g.columns = 5424;
    return g;
}

// Counts directory entries, which include "." and ".." and the descriptor opendir itself holds, so
// only the difference between two calls means anything. Where /proc cannot be opened it gives 0
// both times and the comparison still holds.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

TEST(GOESABINavigation, UsersGuideExampleBothWays) {
    CGOESABINavigation nav;
    nav.SetGrid(GOES16Grid());
    double latitude = 0, longitude = 0;
    // The example's scan angles of -0.024052 and 0.095340 radian, written in the navigation's own
    // nanoradians.
    ASSERT_TRUE(nav.PixelToLatLon(-24052000, 95340000, &latitude, &longitude));
    EXPECT_NEAR(latitude, 33.846162, 1e-6);
    EXPECT_NEAR(longitude, -84.690932, 1e-6);
    double column = 0, line = 0;
    ASSERT_TRUE(nav.LatLonToPixel(33.846162, -84.690932, &column, &line));
    EXPECT_NEAR(column, -24052000, 20);  // the example's six decimals are about 0.1 microradian
    EXPECT_NEAR(line, 95340000, 20);
    // Goes back from the unrounded position just computed, so the tolerance can shrink from 20
    // nanoradians to a thousandth of one: this measures the two formulas, not the rounding of the
    // printed example.
    ASSERT_TRUE(nav.LatLonToPixel(latitude, longitude, &column, &line));
    EXPECT_NEAR(column, -24052000, 1e-3);
    EXPECT_NEAR(line, 95340000, 1e-3);
    EXPECT_EQ(nav.GetProjectionName(), "Normalised geostationary projection");
}

TEST(GOESABINavigation, GridArithmeticAndGeometry) {
    CGOESABINavigation nav;
    nav.SetGrid(GOES16Grid());
    // Full disc: 5.6e-05 rad (float) per column, bounds +-0.151872.
    int32_t scale = 0, bound = 0;
    // The literals are floats widened to double, as a file's float attributes would be. Near 0.15
    // neighbouring floats are about 15 nanoradians apart, so 0.151872f comes out as 151871994 and
    // not 151872000.
    ASSERT_TRUE(CGOESABINavigation::ToNanoradians(static_cast<double>(5.6e-05f), &scale));
    ASSERT_TRUE(CGOESABINavigation::ToNanoradians(static_cast<double>(0.151872f), &bound));
    EXPECT_EQ(scale, 56000);
    EXPECT_EQ(bound, 151871994);
    EXPECT_EQ(nav.GetDisplayWidth(), 5424);
    // The grid holds no line count, so the height has to come from the y bounds and scale:
    // 303743988 / 56000 is 5423.9998, which plain truncation would turn into 5423.
    EXPECT_EQ(nav.GetDisplayHeight(), 5424);
    // North up: display line 0 is the y offset, the northernmost line.
    int native[2];
    ASSERT_TRUE(nav.DisplayToNative(0, 0, native));
    EXPECT_EQ(native[0], -151844000);
    EXPECT_EQ(native[1], 151844000);
    ASSERT_TRUE(nav.DisplayToNative(10, 20, native));
    // Twenty lines down is 151844000 - 1120000 = 150724000. Native positions stay in nanoradians,
    // and the checks below take this same pair back to display position and index.
    EXPECT_EQ(native[1], 151844000 - 20 * 56000);
    int display[2];
    ASSERT_TRUE(nav.NativeToDisplayInt(native[0], native[1], display));
    EXPECT_EQ(display[0], 10);
    EXPECT_EQ(display[1], 20);
    int64_t index = 0;
    ASSERT_TRUE(nav.PixelToIndex(native[0], native[1], &index));
    // The index counts pixels row by row, here 108490, and IndexToPixel has to undo it to the same
    // native pair.
    EXPECT_EQ(index, 20 * 5424 + 10);
    int back[2];
    ASSERT_TRUE(nav.IndexToPixel(index, back));
    EXPECT_EQ(back[0], native[0]);
    EXPECT_EQ(back[1], native[1]);
    // The bounds are inclusive, and one nanoradian further is outside. The y bounds run from high
    // to low, so the line check also has to work with the larger bound first.
    EXPECT_TRUE(nav.ContainsColumn(151871994));
    EXPECT_FALSE(nav.ContainsColumn(151871995));
    EXPECT_TRUE(nav.ContainsLine(-151871994));

    // The sub-satellite point is the origin of both angles; a point off the disc has none.
    double column = 1, line = 1, latitude = 9, longitude = 9;
    // The outputs start at 1 so that a call which succeeded without writing them would be noticed.
    ASSERT_TRUE(nav.LatLonToPixel(0.0, -75.0, &column, &line));
    EXPECT_NEAR(column, 0.0, 1e-6);
    EXPECT_NEAR(line, 0.0, 1e-6);
    // Longitude 105 is 180 degrees from -75, the centre of the far side of the Earth.
    EXPECT_FALSE(nav.LatLonToPixel(0.0, 105.0, &column, &line));
    // At 0.16 radian the line of sight passes outside the Earth, whose edge is seen from this
    // height at about 0.152 radian.
    EXPECT_FALSE(nav.PixelToLatLon(160000000, 0, &latitude, &longitude));
    ASSERT_TRUE(nav.PixelToLatLon(0, 0, &latitude, &longitude));
    EXPECT_NEAR(latitude, 0.0, 1e-9);
    EXPECT_NEAR(longitude, -75.0, 1e-9);

    // Satellite zenith 0 below the satellite, about 68 degrees at 60 degrees of arc from it.
    double zenith = -1, azimuth = 0;
    nav.GetViewingAngles(0.0, -75.0, &zenith, &azimuth);
    EXPECT_NEAR(zenith, 0.0, 1e-6);
    ASSERT_TRUE(nav.GetViewingAngles(0.0, -15.0, &zenith, &azimuth));
    // Sixty degrees of arc plus the angle at the satellite, atan(6378 sin 60 / (42164 - 6378 cos
    // 60)), about 8 degrees, makes 68.
    EXPECT_NEAR(zenith, 68.0, 0.5);

    // Not valid: no sizes, no positions (and no division by a zero scale).
    TABIFixedGrid broken = GOES16Grid();
    broken.xScale = 0;
    // Reuses the navigation that was valid a moment ago, so its earlier sizes and positions must
    // not outlive the new grid.
    nav.SetGrid(broken);
    EXPECT_FALSE(nav.IsValid());
    EXPECT_EQ(nav.GetDisplayWidth(), 0);
    EXPECT_FALSE(nav.NativeToDisplayInt(0, 0, display));
    EXPECT_FALSE(nav.PixelToLatLon(0, 0, &latitude, &longitude));
    // Scaled values that do not fit 32 bits are refused.
    EXPECT_FALSE(CGOESABINavigation::ToNanoradians(2.2, &scale));
    // The 2.2 radians above are 2.2e9 nanoradians, more than the largest 32-bit value of
    // 2147483647. NaN needs its own case because comparisons with it are false, so a test for "too
    // large" alone would let it through.
    EXPECT_FALSE(CGOESABINavigation::ToNanoradians(std::nan(""), &scale));
}

TEST(GOESABINavigation, StoredFormsOfEveryVersion) {
    CGOESABINavigation nav;
    nav.SetGrid(GOES16Grid());
    nav.divisor = 2.0;
    const std::vector<uint8_t> bytes = test::StoreBytes(nav);
    {
        // The stream takes a pointer it may write through, so it gets a copy and the original
        // bytes stay for the comparison.
        std::vector<uint8_t> copy = bytes;
        CArchiveStream ar(&copy, CArchiveStream::kLoad);
        std::unique_ptr<CNavigation> loaded = CNavigation::CreateFromArchive(ar);
        ASSERT_TRUE(loaded);
        // Storing the loaded object again and comparing bytes covers each stored field without
        // naming it, including fields added later.
        EXPECT_EQ(test::StoreBytes(*loaded), bytes);
    }
    // Versions 1 and 2: no column count (computed from the bounds); version 1 has the y
    // bounds the other way round.
    for (int32_t version : {1, 2}) {
        // Holds an old-form record built by hand, since Serialize writes the current form.
        std::vector<uint8_t> old;
        {
            CArchiveStream ar(&old, CArchiveStream::kStore);
            CNavigation base;
            base.Serialize(ar);  // the base part (its type id is replaced below)
            // The values go out in the order the old forms are read. The y bounds are the small
            // markers 7 and -9, which differ in size and sign, so a swap is visible whichever way
            // it happens.
            const TABIFixedGrid g = GOES16Grid();
            ar << version << g.perspectivePointHeight << g.semiMajorAxis << g.semiMinorAxis << g.inverseFlattening
               << g.latitudeOfOrigin << g.longitudeOfOrigin << g.sweepY << g.xBound1 << g.xBound2 << int32_t{7}
               << int32_t{-9} << g.xScale << g.xOffset << g.yScale << g.yOffset;
            // The bytes must have reached the vector before its first one is patched and the
            // record is read back.
            ar.Flush();
        }
        // The first byte is the type id, written by the plain CNavigation above; without this
        // change CreateFromArchive would not make an ABI navigation, and the static_cast below
        // relies on that class.
        old[0] = CNavigation::kTypeGOESABI;
        CArchiveStream ar(&old, CArchiveStream::kLoad);
        std::unique_ptr<CNavigation> loaded = CNavigation::CreateFromArchive(ar);
        ASSERT_TRUE(loaded) << version;
        const TABIFixedGrid& g = static_cast<CGOESABINavigation*>(loaded.get())->GetGrid();
        // The record holds 7 and then -9. Version 1 must load them exchanged, version 2 as they
        // stand.
        EXPECT_EQ(g.yBound1, version == 1 ? -9 : 7) << version;
        EXPECT_EQ(g.yBound2, version == 1 ? 7 : -9) << version;
        // From the x bounds, 303743988 / 56000 rounds to 5424, the count the current form stores
        // directly.
        EXPECT_EQ(g.columns, 5424) << version;
    }
}

// A GOES HRIT image segment carrying the grid as named values.
std::unique_ptr<CGOESLRITFile> HRITSegment(const test::TempDir& dir, const std::string& values, int lines,
                                           uint16_t sequence, uint16_t count) {
    // Builds the headers first and the data last. Each call writes the same path, so use the
    // returned file before asking for the next one.
    test::XritWriter writer(0);
    writer.ImageStructure(8, 1000, static_cast<uint16_t>(lines), 0);
    writer.Text(6, values);
    std::vector<uint8_t> segment;
    // Seven 16-bit values, among them the zero-based sequence, the segment's first line (sequence
    // * lines, 200 for sequence 2) and the size of the whole image.
    for (uint16_t v : {uint16_t(1), sequence, uint16_t(0), uint16_t(sequence * lines), count, uint16_t(1000),
                       uint16_t(count * lines)}) {
        // Header numbers are big-endian, so the high byte goes first whatever the machine's own
        // order is.
        segment.push_back(uint8_t(v >> 8));
        segment.push_back(uint8_t(v));
    }
    writer.Record(128, segment);
    const std::string path = (dir / "segment.lrit").string();
    // Sixteen zero bytes stand for the image data; the callers work from the headers, so it need
    // not fill the 1000 columns and the given lines.
    writer.Data(std::vector<uint8_t>(16, 0)).WriteTo(path);
    auto file = std::make_unique<CGOESLRITFile>();
    EXPECT_TRUE(file->Open(path, false));
    return file;
}

const char* const kHRITValues =
    "grid_mapping = GOES_Imager_Projection;perspective_point_height = 35786023.0;semi_major_axis = 6378137.0;"
    "semi_minor_axis = 6356752.31414;inverse_flattening = 298.2572221;latitude_of_projection_origin = 0.0;"
    "longitude_of_projection_origin = -137.0;sweep_angle_axis = x;x_scale_factor = 1e-06;"
    "x_add_offset = -0.0005;y_scale_factor = -1e-09;y_add_offset = 5e-07;"
    "x_image_bounds = -0.0005,0.0005;y_image_bounds = 5e-07,-4.99e-07";

TEST(GOESABINavigation, HRITSegmentsShareTheWholeImage) {
    RegisterGOESLRITClasses();
    test::TempDir dir("abi");
    // Segment 3 of 10 (first 1, last 10) of an image spanning 1000 nanoradians southwards:
    // s = 200, t = 701.
    auto file = HRITSegment(dir, kHRITValues, 100, 2, 10);
    // Sequence 2 in the header is segment 3, counting from one.
    ASSERT_EQ(file->GetSegmentNumber(true), 3);
    CGOESABINavigation nav;
    ASSERT_TRUE(nav.Initialise(file.get(), nullptr, nullptr));
    const TABIFixedGrid& g = nav.GetGrid();
    EXPECT_EQ(g.longitudeOfOrigin, -137.0);
    EXPECT_EQ(g.xScale, 1000);
    // Two whole segments of 100 lines lie above this one, so its first line is 200 nanoradians
    // below the image's 500. Only y moves: segments divide the lines, and the 1000 columns stay
    // whole.
    EXPECT_EQ(g.yOffset, 500 - 200);
    EXPECT_EQ(g.yBound1, 500 - 200);
    EXPECT_EQ(g.yBound2, -499 + 701);
    EXPECT_EQ(g.columns, 1000);

    // Values that are missing, unreadable or out of range refuse the grid.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"GOES_Imager_Projection", "other"},
             {"semi_major_axis = 6378137.0", "semi_major_axis = "},
             {"semi_major_axis = 6378137.0", "semi_major_axis = 6378137,0"},
             {"x_image_bounds = -0.0005,0.0005", "x_image_bounds = -0.0005 0.0005"},
             {"x_scale_factor = 1e-06", "x_scale_factor = 3.5"},
         }) {
        std::string values = kHRITValues;
        // The text to replace must occur word for word in kHRITValues; otherwise find gives npos
        // and replace throws.
        values.replace(values.find(from), from.size(), to);
        auto bad = HRITSegment(dir, values, 100, 2, 10);
        // The navigation was initialised successfully before the loop, so the refusal has to come
        // from these values and not from an empty state. The scale of 3.5 is a readable number but
        // 3.5e9 nanoradians, beyond 32 bits.
        EXPECT_FALSE(nav.Initialise(bad.get(), nullptr, nullptr)) << to;
    }
    // A segment number outside first..last is refused rather than shifting the grid anywhere.
    auto outside = HRITSegment(dir, kHRITValues, 100, 12, 10);
    // Sequence 12 is segment 13 of an image whose last is 10.
    EXPECT_FALSE(nav.Initialise(outside.get(), nullptr, nullptr));
}

TEST(GOESABINavigation, RealLevel1bFilesAgreeWithProj) {
    const std::string folder = (test::SharedDir() / "testdata/goesr/").string();
    for (const char* name : {"OR_ABI-L1b-RadM1-M6C01_G16_s20200010001262_e20200010001320_c20200010001364.nc",
                             "OR_ABI-L1b-RadM1-M6C13_G17_s20193002000275_e20193002000344_c20193002000386.nc"}) {
        SCOPED_TRACE(name);
        CLevel1bFile file;
        ASSERT_TRUE(file.Open(folder + name, false));
        CGOESABINavigation nav;
        ASSERT_TRUE(nav.Initialise(&file, nullptr, nullptr));
        // The lock guards netCDF calls, so Initialise has to let go of it before returning.
        EXPECT_FALSE(CNetCDFLock::IsHeld());
        const TABIFixedGrid& g = nav.GetGrid();
        const int width = nav.GetDisplayWidth(), height = nav.GetDisplayHeight();
        EXPECT_EQ(width, g.columns);
        // Stops here on an empty image, which would leave nothing to compare and let the limits
        // below pass.
        ASSERT_GT(height, 0);

        // Every pixel's scan angles as PROJ's plane coordinates (angle x height).
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        std::vector<double> x(count), y(count);
        std::vector<int> natives(2 * count);
        for (int l = 0; l < height; ++l) {
            for (int c = 0; c < width; ++c) {
                // Row by row, with the line widened first so that the product is computed in
                // size_t and not in int.
                const size_t i = static_cast<size_t>(l) * width + c;
                ASSERT_TRUE(nav.DisplayToNative(c, l, &natives[2 * i]));
                // PROJ's geos plane is in metres, the angle in radians times the height: 56000
                // nanoradians at 35786023 metres is about 2004 metres.
                x[i] = natives[2 * i] / 1e9 * g.perspectivePointHeight;
                y[i] = natives[2 * i + 1] / 1e9 * g.perspectivePointHeight;
            }
        }
        // The longitude is printed with 17 significant digits, enough to give PROJ exactly the
        // same double.
        char definition[200];
        std::snprintf(definition, sizeof definition,
                      "+proj=geos +sweep=x +h=35786023 +a=6378137 +b=6356752.31414 +lon_0=%.17g",
                      g.longitudeOfOrigin);
        PJ_CONTEXT* context = proj_context_create();
        PJ* geos = proj_create(context, definition);
        ASSERT_TRUE(geos);
        // The inverse works in place: x and y go in as metres and come out as longitude and
        // latitude in radians. Each step is one double, and the unused height and time are null. A
        // point that misses the Earth is set to HUGE_VAL.
        proj_trans_generic(geos, PJ_INV, x.data(), sizeof(double), count, y.data(), sizeof(double), count, nullptr, 0,
                           0, nullptr, 0, 0);
        // The projection uses the context, so it has to go first.
        proj_destroy(geos);
        proj_context_destroy(context);

        double worstDegrees = 0, worstPixels = 0;
        size_t located = 0;
        for (size_t i = 0; i < count; ++i) {
            double latitude = 0, longitude = 0;
            const bool ours = nav.PixelToLatLon(natives[2 * i], natives[2 * i + 1], &latitude, &longitude);
            // Both must agree on whether the pixel is on the disc at all, before any distances are
            // compared.
            ASSERT_EQ(ours, x[i] != HUGE_VAL) << i;
            if (!ours) continue;
            ++located;
            const double theirLatitude = y[i] * kDegrees, theirLongitude = x[i] * kDegrees;
            worstDegrees = std::max({worstDegrees, std::fabs(latitude - theirLatitude),
                                     std::fabs(longitude - theirLongitude)});
            double column = 0, line = 0, dx = 0, dy = 0;
            // Feeds PROJ's position back, not our own. An error shared by our two formulas would
            // cancel on a round trip through them, but it shows against an outside position.
            ASSERT_TRUE(nav.LatLonToPixel(theirLatitude, theirLongitude, &column, &line));
            nav.NativeToDisplay(column, line, &dx, &dy);
            // The index gives the pixel back: i % width is the column and i / width the line.
            worstPixels = std::max({worstPixels, std::fabs(dx - static_cast<double>(i % width)),
                                    std::fabs(dy - static_cast<double>(i / width))});
        }
        EXPECT_EQ(located, count);  // the mesoscale sectors lie on the disc
        EXPECT_LT(worstDegrees, 1e-6);
        EXPECT_LT(worstPixels, 1e-3);
        // Six characters from position 18, "6C01_G" and "6C13_G", keep the properties of the two
        // files from overwriting each other.
        RecordProperty(std::string(name).substr(18, 6) + "_worst_degrees", std::to_string(worstDegrees));
        RecordProperty(std::string(name).substr(18, 6) + "_worst_pixels", std::to_string(worstPixels));
        std::printf("%s: %zu pixels, worst %.3g degrees, back within %.3g pixel\n", name, count, worstDegrees,
                    worstPixels);
    }
}

// Level 1b files rewritten with x and y as unpacked angles (float and double, no scale_factor or
// add_offset: valid CF, as common netCDF tools write them) navigate exactly as the originals.
TEST(GOESABINavigation, UnpackedCoordinatesNavigateAsTheOriginal) {
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // The fixture script needs the netCDF4 module, so the test is skipped where importing it
    // fails.
    if (test::RunCommand(python + " -c 'import netCDF4' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-netcdf4 is not installed";
    const std::string folder = (test::SharedDir() / "testdata/goesr/").string();
    test::TempDir dir("abi");
    for (const char* name : {"OR_ABI-L1b-RadM1-M6C01_G16_s20200010001262_e20200010001320_c20200010001364.nc",
                             "OR_ABI-L1b-RadM1-M6C13_G17_s20193002000275_e20193002000344_c20193002000386.nc"}) {
        CLevel1bFile original;
        ASSERT_TRUE(original.Open(folder + name, false));
        CGOESABINavigation want;
        // The packed original is read once and serves as the reference for both its float and its
        // double copy.
        ASSERT_TRUE(want.Initialise(&original, nullptr, nullptr));
        for (const char* type : {"f4", "f8"}) {
            SCOPED_TRACE(std::string(name) + " with " + type + " coordinates");
            const std::string rewritten = (dir / (std::string(type) + "-" + name)).string();
            // An ASSERT, because without the rewritten file the rest of this pass would have
            // nothing to open.
            ASSERT_EQ(test::RunCommand(python + " '" + (test::SourceDir() / "tests/outputs/abi_fixture.py").string() +
                                       "' copy '" + folder + name + "' '" + rewritten + "' --unpack-xy " + type),
                      0);
            CLevel1bFile file;
            ASSERT_TRUE(file.Open(rewritten, false));
            CGOESABINavigation nav;
            ASSERT_TRUE(nav.Initialise(&file, nullptr, nullptr));
            const TABIFixedGrid &g = nav.GetGrid(), &w = want.GetGrid();
            std::printf("%s %s: x %d + %d c, y %d + %d l (original x %d + %d c, y %d + %d l)\n", name, type, g.xOffset,
                        g.xScale, g.yOffset, g.yScale, w.xOffset, w.xScale, w.yOffset, w.yScale);
            // Whole nanoradians must agree exactly although they are reached differently: the
            // original gives a step as a factor, while the copies have only angles from which the
            // step is worked out.
            EXPECT_EQ(g.xScale, w.xScale);
            EXPECT_EQ(g.xOffset, w.xOffset);
            EXPECT_EQ(g.yScale, w.yScale);
            EXPECT_EQ(g.yOffset, w.yOffset);
            EXPECT_EQ(g.xBound1, w.xBound1);
            EXPECT_EQ(g.yBound2, w.yBound2);
            EXPECT_EQ(g.columns, w.columns);
            ASSERT_EQ(nav.GetDisplayHeight(), want.GetDisplayHeight());
            // The first pixel shows an error in the offset. The last shows one in the step, which
            // grows with the index: one nanoradian too much is 999 at column 999. The third lies
            // inside the image.
            for (auto [c, l] : {std::pair{0, 0}, std::pair{g.columns - 1, nav.GetDisplayHeight() - 1}, std::pair{417, 93}}) {
                int ours[2], theirs[2];
                ASSERT_TRUE(nav.DisplayToNative(c, l, ours));
                ASSERT_TRUE(want.DisplayToNative(c, l, theirs));
                EXPECT_EQ(ours[0], theirs[0]);
                EXPECT_EQ(ours[1], theirs[1]);
                double lat = 0, lon = 0, wantLat = 0, wantLon = 0;
                ASSERT_TRUE(nav.PixelToLatLon(ours[0], ours[1], &lat, &lon));
                ASSERT_TRUE(want.PixelToLatLon(theirs[0], theirs[1], &wantLat, &wantLon));
                // Exact equality of doubles is right here, since equal integers and equal grids go
                // through the same arithmetic.
                EXPECT_EQ(lat, wantLat);
                EXPECT_EQ(lon, wantLon);
            }
        }
    }
}

// The coordinate arithmetic of the stored forms: packed indexes take the file's factor as it
// is; unpacked angles the nearest whole nanoradian of their step.
TEST(GOESABINavigation, CoordinateGridFromStoredValues) {
    // The coordinate is given as first value, last value, number of values, and the optional
    // factor and offset; step and first are the expected nanoradians and matter only when ok is
    // true.
    struct Case {
        const char* what;
        TABICoordinate c;
        bool ok;
        int32_t step, first;
    };
    // Floats widened to double, as read from a file, so -0.013986 becomes -13985999 and not
    // -13986000. The case from index 5 then starts at -13985999 + 5 * 28000 = -13845999.
    const double factor = static_cast<double>(2.8e-05f), offset = static_cast<double>(-0.013986f);
    const Case cases[] = {
        {"packed indexes", {0, 999, 1000, factor, offset}, true, 28000, -13985999},
        {"packed, one value", {0, 0, 1, factor, offset}, true, 28000, -13985999},
        {"packed from index 5", {5, 999, 995, factor, offset}, true, 28000, -13845999},
        {"no offset", {0, 999, 1000, factor, std::nullopt}, true, 28000, 0},
        // x and y of a real file unpacked to float: steps of 27999.9997 and -27999.9979
        // nanoradians, which truncation would take to 27999 and -27999.
        {"unpacked floats", {-0.013986f, 0.013986f, 1000, std::nullopt, std::nullopt}, true, 28000, -13985999},
        {"unpacked, falling", {0.119826f, 0.091854f, 1000, std::nullopt, std::nullopt}, true, -28000, 119825996},
        {"unpacked, one value", {0.1, 0.1, 1, std::nullopt, std::nullopt}, false, 0, 0},
        {"no values", {0, 0, 0, factor, offset}, false, 0, 0},
        {"beyond 32 bits", {0, 999, 1000, 3.0, 0.0}, false, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t step = 0, first = 0;
        // Without a factor the step is the distance between first and last divided by the steps
        // between them, so a single unpacked value has none and is refused; a single packed value
        // has its factor and is accepted.
        EXPECT_EQ(CGOESABINavigation::CoordinateGrid(c.c, &step, &first), c.ok) << c.what;
        // The outputs have no agreed value after a refusal, so they are not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(step, c.step) << c.what;
        EXPECT_EQ(first, c.first) << c.what;
    }
}

// A small level 1b file in CDL; every line carries the names of what it belongs to, so that
// one of them can be left out.
struct CdlLine {
    // A line is left out when the missing thing is among its tags; a line without tags stays in
    // each file.
    std::set<std::string> tags;
    std::string text;
};

// The lines are in the order ncgen needs them. An attribute or data line also carries its
// variable's tag, because dropping the variable alone would leave CDL that refers to something
// undeclared. The list is built on the first call and shared afterwards.
const std::vector<CdlLine>& Level1bCdl() {
    static const std::vector<CdlLine> lines = {
        {{}, "netcdf abi {\ndimensions:"},
        {{"dim:x"}, "  x = 4 ;"},
        {{"no dim:x"}, "  other = 4 ;"},
        {{}, "  y = 3 ;\n  b = 2 ;\nvariables:"},
        {{"goes_imager_projection"}, "  int goes_imager_projection ;"},
        {{"goes_imager_projection", "perspective_point_height"},
         "    goes_imager_projection:perspective_point_height = 35786023. ;"},
        {{"goes_imager_projection", "semi_major_axis"}, "    goes_imager_projection:semi_major_axis = 6378137. ;"},
        {{"goes_imager_projection", "semi_minor_axis"},
         "    goes_imager_projection:semi_minor_axis = 6356752.31414 ;"},
        {{"goes_imager_projection", "inverse_flattening"},
         "    goes_imager_projection:inverse_flattening = 298.2572221 ;"},
        {{"goes_imager_projection", "latitude_of_projection_origin"},
         "    goes_imager_projection:latitude_of_projection_origin = 0. ;"},
        {{"goes_imager_projection", "longitude_of_projection_origin"},
         "    goes_imager_projection:longitude_of_projection_origin = -75. ;"},
        {{"goes_imager_projection", "sweep_angle_axis"}, "    goes_imager_projection:sweep_angle_axis = \"x\" ;"},
        {{"x", "dim:x"}, "  short x(x) ;"},
        {{"x", "no dim:x"}, "  short x(other) ;"},
        {{"x", "x:scale_factor"}, "    x:scale_factor = 5.6e-05f ;"},
        {{"x", "x:add_offset"}, "    x:add_offset = -0.151844f ;"},
        {{"y"}, "  short y(y) ;"},
        {{"y", "y:scale_factor"}, "    y:scale_factor = -5.6e-05f ;"},
        {{"y", "y:add_offset"}, "    y:add_offset = 0.151844f ;"},
        {{"x_image_bounds"}, "  float x_image_bounds(b) ;"},
        {{"y_image_bounds"}, "  float y_image_bounds(b) ;"},
        {{}, "data:"},
        {{"x"}, "  x = 0, 1, 2, 3 ;"},
        {{"y"}, "  y = 0, 1, 2 ;"},
        {{"x_image_bounds"}, "  x_image_bounds = -0.151872, 0.151872 ;"},
        {{"y_image_bounds"}, "  y_image_bounds = 0.151872, -0.151872 ;"},
        {{}, "}"},
    };
    return lines;
}

// A name that is no tag, such as "complete", leaves nothing out. The CDL text is overwritten by
// each call, but the netCDF file is named after what it lacks, so earlier ones remain.
std::string MakeLevel1b(const test::TempDir& dir, const std::string& without) {
    const std::string cdl = (dir / "abi.cdl").string(), nc = (dir / (without + ".nc")).string();
    {
        // The inner scope closes the stream, so the text is completely on disk before ncgen reads
        // it.
        std::ofstream out(cdl);
        for (const CdlLine& line : Level1bCdl()) {
            // The lines tagged "no dim:x" are replacements used only when the x dimension is
            // missing: x is then declared over a dimension called "other", so the variable exists
            // but its own dimension does not.
            const bool wanted = without == "dim:x" ? !line.tags.count("dim:x") : !line.tags.count("no dim:x");
            if (wanted && !line.tags.count(without)) out << line.text << '\n';
        }
    }
    EXPECT_EQ(test::RunCommand("ncgen -o '" + nc + "' '" + cdl + "'"), 0) << without;
    return nc;
}

TEST(GOESABINavigation, Level1bLackingAnythingFailsAndLetsGo) {
    if (!test::HaveProgram("ncgen")) GTEST_SKIP() << "ncgen (netcdf-bin) is not installed";
    test::TempDir dir("abi");
    CGOESABINavigation nav;
    {
        // Shows first that the complete file is accepted; otherwise the refusals below could come
        // from a mistake in the CDL text.
        CLevel1bFile file;
        ASSERT_TRUE(file.Open(MakeLevel1b(dir, "complete"), false));
        ASSERT_TRUE(nav.Initialise(&file, nullptr, nullptr));
        EXPECT_EQ(nav.GetGrid().columns, 4);
        EXPECT_EQ(nav.GetGrid().xScale, 56000);
        EXPECT_EQ(nav.GetGrid().yBound1, 151871994);
    }
    // The scale_factor and add_offset of x and y have tags but are not in this list, because
    // coordinates without them can be valid unpacked angles.
    for (const char* missing :
         {"goes_imager_projection", "perspective_point_height", "semi_major_axis", "semi_minor_axis",
          "inverse_flattening", "latitude_of_projection_origin", "longitude_of_projection_origin", "sweep_angle_axis",
          "x", "y", "x_image_bounds", "y_image_bounds", "dim:x"}) {
        CLevel1bFile file;
        ASSERT_TRUE(file.Open(MakeLevel1b(dir, missing), false));
        // Counted after Open, so a difference can only come from Initialise, which must close the
        // netCDF file on each failing path.
        const int before = OpenDescriptors();
        EXPECT_FALSE(nav.Initialise(&file, nullptr, nullptr)) << missing;
        // A lock left behind by a failure would still be held when the next netCDF file is read.
        EXPECT_FALSE(CNetCDFLock::IsHeld()) << missing;
        EXPECT_EQ(OpenDescriptors(), before) << missing;
    }
    // Not a netCDF file at all, and a class the navigation does not know.
    CLevel1bFile text;
    const std::string path = (dir / "text.nc").string();
    // The first four bytes are the signature of a classic netCDF file, so a check of the signature
    // alone would accept it and the failure comes from what follows. The temporary stream closes
    // at the end of the statement, before the file is opened.
    std::ofstream(path) << "CDF\x01 not really";
    ASSERT_TRUE(text.Open(path, false));
    EXPECT_FALSE(nav.Initialise(&text, nullptr, nullptr));
    CAcquiredFile plain;
    ASSERT_TRUE(plain.Open(path, false));
    // The same file under a class without the level 1b code: here the class alone is reason enough
    // to refuse.
    EXPECT_FALSE(nav.Initialise(&plain, nullptr, nullptr));
}

}  // namespace
}  // namespace halvarn
