// The GeoTIFF navigation against GDAL: GeoTIFF files made by gdal_translate (geographic on
// WGS 84, Mercator with a standard parallel and false easting, oblique stereographic on
// WGS 84; each with pixels as areas and as points), their keys read by listgeo into the
// stored form, and every point compared with gdaltransform both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "navigation/geotiff_navigation.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// ReadKeys fills in the raster size from these constants and not from the listing, so the grid
// written by the test must have exactly this size.
constexpr int kWidth = 200, kHeight = 100;

// listgeo's symbolic names of the codes these files use.
int32_t Code(const std::string& text) {
    // The lookup needs the exact text. A symbolic name that is missing here falls through to the
    // number parse below and becomes 0, so a test file that uses another code needs its name
    // added.
    static const std::map<std::string, int32_t> names = {
        {"ModelTypeProjected", 1}, {"ModelTypeGeographic", 2}, {"RasterPixelIsArea", 1},
        {"RasterPixelIsPoint", 2}, {"GCS_WGS_84", 4326},       {"Datum_WGS84", 6326},
        {"Angular_Degree", 9102},  {"Angular_Radian", 9101},   {"Linear_Meter", 9001},
        {"CT_Mercator", 7},        {"CT_ObliqueStereographic", 16}, {"User-Defined", 32767},
    };
    const auto found = names.find(text);
    if (found != names.end()) return found->second;
    std::istringstream in(text);
    // The classic locale keeps the parse independent of the global one, which could expect other
    // decimal or grouping signs.
    in.imbue(std::locale::classic());
    int32_t value = 0;
    in >> value;
    return value;
}

// Text that doesn't start with a number gives 0, just as a stored zero does, so a misread value
// shows up only in the later comparisons.
double Number(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    return value;
}

// The stored form of a GeoTIFF file as listgeo reads its tags and keys.
TGeoTIFFKeys ReadKeys(const std::string& path) {
    int status = -1;
    // The path is quoted for the shell and error output is dropped, so a failure is seen only
    // through the exit status.
    const std::string listing = test::CommandOutput("listgeo '" + path + "' 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    TGeoTIFFKeys keys;
    keys.width = kWidth, keys.height = kHeight;
    // Projection parameters are stored by slot, and this table ties listgeo's key names to the
    // slots. A parameter key that isn't listed is ignored without a message.
    static const std::map<std::string, int> parameters = {
        {"ProjStdParallel1GeoKey", TGeoTIFFKeys::kStdParallel1},
        {"ProjNatOriginLongGeoKey", TGeoTIFFKeys::kNatOriginLong},
        {"ProjNatOriginLatGeoKey", TGeoTIFFKeys::kNatOriginLat},
        {"ProjFalseEastingGeoKey", TGeoTIFFKeys::kFalseEasting},
        {"ProjFalseNorthingGeoKey", TGeoTIFFKeys::kFalseNorthing},
        {"ProjScaleAtNatOriginGeoKey", TGeoTIFFKeys::kScaleAtNatOrigin},
    };
    std::istringstream lines(listing);
    std::string line;
    // The inner getline calls below read from the same stream, so a tag consumes its value lines
    // and the loop goes on after them.
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        words.imbue(std::locale::classic());
        std::string name;
        words >> name;
        // The line after the tag holds the raster position and the next one the model position.
        // Just one pair is read per tag, which is enough for files whose place is given by one tie
        // point and a pixel scale.
        if (name == "ModelTiepointTag") {
            std::string first, second;
            std::getline(lines, first);
            std::getline(lines, second);
            std::istringstream a(first), b(second);
            a.imbue(std::locale::classic());
            b.imbue(std::locale::classic());
            TGeoTIFFPoint raster, model;
            a >> raster.x >> raster.y >> raster.z;
            b >> model.x >> model.y >> model.z;
            keys.rasterPoints.push_back(raster);
            keys.modelPoints.push_back(model);
            continue;
        }
        if (name == "ModelPixelScaleTag") {
            std::string values;
            std::getline(lines, values);
            std::istringstream a(values);
            a.imbue(std::locale::classic());
            a >> keys.pixelScale[0] >> keys.pixelScale[1] >> keys.pixelScale[2];
            continue;
        }
        // A key line looks like "GTModelTypeGeoKey (Short,1): ModelTypeGeographic". The value
        // starts three characters after the closing bracket, and Code turns this one into 2. Lines
        // without the mark, such as headings, are skipped.
        const size_t colon = line.find("): ");
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 3);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        // The trailing blanks had to go first, since Code compares whole strings. A key that none
        // of the branches names leaves its field at the default.
        if (name == "GTModelTypeGeoKey") keys.modelType = Code(value);
        else if (name == "GTRasterTypeGeoKey") keys.rasterType = Code(value);
        else if (name == "GeographicTypeGeoKey") keys.geographicType = Code(value);
        else if (name == "GeogAngularUnitsGeoKey") keys.angularUnits = Code(value);
        else if (name == "GeogSemiMajorAxisGeoKey") keys.semiMajorAxis = Number(value);
        else if (name == "GeogInvFlatteningGeoKey") keys.inverseFlattening = Number(value);
        else if (name == "ProjectedCSTypeGeoKey") keys.projectedCSType = Code(value);
        else if (name == "ProjectionGeoKey") keys.projection = Code(value);
        else if (name == "ProjCoordTransGeoKey") keys.coordinateTransformation = Code(value);
        else if (name == "ProjLinearUnitsGeoKey") keys.projectedLinearUnits = Code(value);
        else if (parameters.count(name)) keys.parameters[parameters.at(name)] = Number(value);
    }
    return keys;
}

// Maps points through the file's georeferencing. With empty options pixel positions become
// longitude and latitude, and with "-i" the way is reversed. Each answer holds x before y, thus
// longitude at index 0 and latitude at index 1.
std::vector<std::vector<double>> Gdaltransform(const std::string& options, const std::string& path,
                                               const std::vector<std::pair<double, double>>& points,
                                               const test::TempDir& dir) {
    // Each call overwrites the same input file, so calls that share a directory must run one after
    // the other.
    const std::string input = (dir / "points.txt").string();
    {
        // The inner block closes the stream, which puts all points on disk before the command
        // reads them.
        std::ofstream out(input);
        out.imbue(std::locale::classic());
        // Seventeen significant digits bring a double back exactly, so the tool and the navigation
        // work on the same values.
        out.precision(17);
        for (const auto& [x, y] : points) out << x << ' ' << y << '\n';
    }
    int status = -1;
    // The -output_xy option leaves out the height, so every answer has two fields. The proj string
    // for the target keeps longitude first, where an EPSG code could bring latitude first.
    const std::string output = test::CommandOutput("gdaltransform -output_xy " + options +
                                                       " -t_srs '+proj=longlat +datum=WGS84' '" + path + "' < '" +
                                                       input + "' 2>/dev/null",
                                                   &status);
    EXPECT_EQ(status, 0);
    std::vector<std::vector<double>> answers;
    std::istringstream lines(output);
    lines.imbue(std::locale::classic());
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        double a = 0, b = 0;
        fields >> a >> b;
        answers.push_back({a, b});
    }
    EXPECT_EQ(answers.size(), points.size());
    // A wrong count is reported above without stopping the test, so the list is brought to the
    // full length to keep the callers' indexing in range.
    answers.resize(points.size(), {0.0, 0.0});
    return answers;
}

// One file to make and what is expected of it. The corners are upper left x and y, then lower
// right x and y: "-10 60 10 50" over 200 by 100 pixels makes a pixel 0.1 degree each way. A
// transformation of 0 stands for a file without that key.
struct MadeFile {
    const char* name;
    const char* srs;
    const char* corners;  // -a_ullr
    int32_t transformation;
    const char* projectionName;
    const char* kind;  // AREA_OR_POINT
};

class GeoTIFFAgainstGDAL : public testing::TestWithParam<MadeFile> {};

TEST_P(GeoTIFFAgainstGDAL, KeysFromListgeoAgreeWithGdaltransform) {
    // The reference values come from these programs, so the test is skipped rather than failed
    // where one of them is missing.
    for (const char* tool : {"gdal_translate", "gdaltransform", "listgeo"})
        if (!test::HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    const MadeFile& f = GetParam();
    const char* kind = f.kind;
    test::TempDir dir("geotiff");
    const std::string grid = (dir / "grid.asc").string();
    {
        std::ofstream out(grid);
        // The cell values and the grid's own origin don't matter, as gdal_translate assigns the
        // corners and the coordinate system; the grid only supplies the raster size.
        out << "ncols " << kWidth << "\nnrows " << kHeight << "\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
        std::string row;
        for (int c = 0; c < kWidth; ++c) row += c ? " 1" : "1";
        for (int l = 0; l < kHeight; ++l) out << row << '\n';
    }
    {
        {
            const std::string path = (dir / (std::string(f.name) + kind + ".tif")).string();
            ASSERT_EQ(test::RunCommand("gdal_translate -q -of GTiff -a_srs '" + std::string(f.srs) + "' -a_ullr " +
                                       f.corners + " -mo AREA_OR_POINT=" + kind + " '" + grid + "' '" + path + "'"),
                      0);
            const TGeoTIFFKeys keys = ReadKeys(path);
            // These two checks make sure that the file and the reading of its keys are as intended
            // before the navigation is judged by them.
            ASSERT_EQ(keys.rasterType, std::string(kind) == "Point" ? 2 : 1);
            ASSERT_EQ(keys.coordinateTransformation, f.transformation);
            CGeoTIFFNavigation nav;
            nav.SetKeys(keys);
            EXPECT_EQ(nav.GetProjectionName(), f.projectionName);

            // Pixels to points.
            std::vector<std::pair<double, double>> pixels;
            for (int l = 0; l < kHeight; l += 9)
                for (int c = 0; c < kWidth; c += 13) pixels.emplace_back(c, l);
            const auto lonLat = Gdaltransform("", path, pixels, dir);
            double worstDegrees = 0;
            for (size_t i = 0; i < pixels.size(); ++i) {
                double latitude = 0, longitude = 0;
                ASSERT_TRUE(nav.PixelToLatLon(static_cast<int>(pixels[i].first), static_cast<int>(pixels[i].second),
                                              &latitude, &longitude));
                // The navigation gives latitude first and gdaltransform longitude first, hence the
                // crossed indexes.
                worstDegrees = std::max({worstDegrees, std::fabs(latitude - lonLat[i][1]),
                                         std::fabs(longitude - lonLat[i][0])});
            }
            EXPECT_LT(worstDegrees, 1e-7);

            // Points (between the pixels) to pixels.
            std::vector<std::pair<double, double>> inside;
            // The fractions 0.3 and 0.6 differ from each other and from a half, so a rounded
            // result, swapped axes or a half-pixel shift would all show.
            for (int l = 1; l < kHeight; l += 11)
                for (int c = 1; c < kWidth; c += 17) inside.emplace_back(c + 0.3, l + 0.6);
            const auto points = Gdaltransform("", path, inside, dir);
            std::vector<std::pair<double, double>> lonLatPoints;
            for (const auto& p : points) lonLatPoints.emplace_back(p[0], p[1]);
            // The pixels to compare with come from the same longitudes and latitudes that the
            // navigation gets. Comparing with the starting positions instead would add the tool's
            // own loss in printing them.
            const auto back = Gdaltransform("-i", path, lonLatPoints, dir);
            double worstPixels = 0;
            for (size_t i = 0; i < inside.size(); ++i) {
                double column = 0, line = 0;
                ASSERT_TRUE(nav.LatLonToPixel(lonLatPoints[i].second, lonLatPoints[i].first, &column, &line));
                worstPixels = std::max({worstPixels, std::fabs(column - back[i][0]), std::fabs(line - back[i][1])});
            }
            // For the Mercator file a pixel is 2000000 / 200 = 10000 metres wide, so this limit is
            // one metre there; for the stereographic one it is 0.15 metre.
            EXPECT_LT(worstPixels, 1e-4);
            std::printf("%s %s: worst %.3g degrees, %.3g pixel\n", f.name, kind, worstDegrees, worstPixels);

            // The stored form re-stores byte for byte.
            const std::vector<uint8_t> bytes = test::StoreBytes(nav);
            std::vector<uint8_t> copy = bytes;
            CArchiveStream ar(&copy, CArchiveStream::kLoad);
            // The stream holds enough to choose the class, so the loader is called on the base and
            // returns the matching navigation.
            std::unique_ptr<CNavigation> loaded = CNavigation::CreateFromArchive(ar);
            ASSERT_TRUE(loaded);
            EXPECT_EQ(test::StoreBytes(*loaded), bytes);
            double a = 0, b = 0, c = 0, d = 0;
            ASSERT_TRUE(loaded->PixelToLatLon(37, 41, &a, &b));
            ASSERT_TRUE(nav.PixelToLatLon(37, 41, &c, &d));
            // Exact equality is right here: both objects hold the same stored numbers and run the
            // same calculation.
            EXPECT_EQ(a, c);
            EXPECT_EQ(b, d);
        }
    }
}

// The corners used with this string are projected metres that already include the false easting,
// so x = 500000 lies on the meridian 10 east.
const char* const kMercator = "+proj=merc +lat_ts=30 +lon_0=10 +x_0=500000 +datum=WGS84 +units=m";
const char* const kStereographic =
    "+proj=sterea +lat_0=52 +lon_0=5 +k=0.9999 +x_0=155000 +y_0=463000 +datum=WGS84 +units=m";

// Each file is made twice with the same corners, as areas and as points. The tie point and raster
// type differ in the file, but the ground positions must agree with GDAL in both cases.
INSTANTIATE_TEST_SUITE_P(
    MadeFiles, GeoTIFFAgainstGDAL,
    testing::Values(MadeFile{"geographic", "EPSG:4326", "-10 60 10 50", 0, "Geographic projection", "Area"},
                    MadeFile{"geographic", "EPSG:4326", "-10 60 10 50", 0, "Geographic projection", "Point"},
                    MadeFile{"mercator", kMercator, "0 6000000 2000000 5000000", 7, "Mercator projection", "Area"},
                    MadeFile{"mercator", kMercator, "0 6000000 2000000 5000000", 7, "Mercator projection", "Point"},
                    MadeFile{"stereographic", kStereographic, "0 700000 300000 550000", 16,
                             "Oblique stereographic projection", "Area"},
                    MadeFile{"stereographic", kStereographic, "0 700000 300000 550000", 16,
                             "Oblique stereographic projection", "Point"}));

// Raster (0, 0) is tied to 10 west, 60 north with 0.1 degree per pixel, so 200 by 100 pixels reach
// to 10 east, 50 north. The raster type stays at its default, which the examples below show to
// behave as areas.
TGeoTIFFKeys Geographic() {
    TGeoTIFFKeys keys;
    keys.width = 200, keys.height = 100;
    keys.pixelScale[0] = keys.pixelScale[1] = 0.1;
    keys.rasterPoints.push_back({});
    keys.modelPoints.push_back({-10.0, 60.0, 0.0});
    keys.modelType = 2;
    keys.geographicType = 4326;
    keys.angularUnits = 9102;
    return keys;
}

TEST(GeoTIFFNavigation, ExamplesAndRefusals) {
    CGeoTIFFNavigation nav;
    nav.SetKeys(Geographic());
    double column = 0, line = 0, latitude = 0, longitude = 0;
    // The column is (0 + 10) / 0.1 = 100 and the line (60 - 55) / 0.1 = 50, as lines count
    // downwards from the north edge.
    ASSERT_TRUE(nav.LatLonToPixel(55.0, 0.0, &column, &line));
    EXPECT_NEAR(column, 100.0, 1e-9);
    EXPECT_NEAR(line, 50.0, 1e-9);
    ASSERT_TRUE(nav.PixelToLatLon(100, 50, &latitude, &longitude));
    EXPECT_NEAR(latitude, 55.0, 1e-9);
    EXPECT_NEAR(longitude, 0.0, 1e-9);
    // With 100 lines the last valid number is 99.
    EXPECT_TRUE(nav.ContainsLine(99));
    EXPECT_FALSE(nav.ContainsLine(100));
    EXPECT_FALSE(nav.LatLonToPixel(40.0, 0.0, &column, &line));  // below the raster, outputs written
    EXPECT_NEAR(line, 200.0, 1e-9);
    // No such latitude exists, so this is refused for the input itself and not for lying outside
    // the raster.
    EXPECT_FALSE(nav.LatLonToPixel(91.0, 0.0, &column, &line));
    // Raster positions are whole at a pixel's corner: a point 0.7 of a pixel into (100, 50)
    // each way lies in that pixel.
    int pixel[2] = {0, 0};
    ASSERT_TRUE(nav.LatLonToPixelInt(54.93, 0.07, pixel));
    EXPECT_EQ(pixel[0], 100);
    EXPECT_EQ(pixel[1], 50);

    TGeoTIFFKeys point = Geographic();
    // With pixels as points the tie point belongs to the centre of the first pixel, position 0.5,
    // so the same place lies half a pixel further each way than before.
    point.rasterType = 2;
    nav.SetKeys(point);
    ASSERT_TRUE(nav.LatLonToPixel(55.0, 0.0, &column, &line));
    EXPECT_NEAR(column, 100.5, 1e-9);
    EXPECT_NEAR(line, 50.5, 1e-9);

    // Mercator with false easting 500000 and a tie point: there and back.
    TGeoTIFFKeys mercator = Geographic();
    mercator.modelType = 1;
    mercator.coordinateTransformation = 7;
    mercator.pixelScale[0] = mercator.pixelScale[1] = 10000;
    mercator.modelPoints[0] = {0.0, 8000000.0, 0.0};
    mercator.parameters[TGeoTIFFKeys::kStdParallel1] = 30;
    mercator.parameters[TGeoTIFFKeys::kNatOriginLong] = 10;
    mercator.parameters[TGeoTIFFKeys::kFalseEasting] = 500000;
    nav.SetKeys(mercator);
    // Pixel (57, 31) lies at x = 57 * 10000 = 570000 and y = 8000000 - 310000 = 7690000. Taking
    // off the false easting leaves 70000 metres east of the central meridian.
    ASSERT_TRUE(nav.PixelToLatLon(57, 31, &latitude, &longitude));
    ASSERT_TRUE(nav.LatLonToPixel(latitude, longitude, &column, &line));
    double latitude2 = 0, longitude2 = 0;
    // Back at the same pixel, so the same point.
    EXPECT_NEAR(column, 57.0, 1e-7);
    EXPECT_NEAR(line, 31.0, 1e-7);
    ASSERT_TRUE(nav.PixelToLatLon(57, 31, &latitude2, &longitude2));
    EXPECT_NEAR(latitude2, latitude, 1e-9);

    // Without a known ellipsoid Mercator converts nothing; other kinds neither.
    mercator.geographicType = 4269;
    nav.SetKeys(mercator);
    EXPECT_FALSE(nav.PixelToLatLon(57, 31, &latitude, &longitude));
    // The earlier conversion left a latitude other than zero here, so the zero proves that a
    // refused call clears its output; the column below is checked in the same way.
    EXPECT_EQ(latitude, 0.0);
    EXPECT_FALSE(nav.LatLonToPixel(50.0, 10.0, &column, &line));
    EXPECT_EQ(column, 0.0);
    TGeoTIFFKeys other = mercator;
    other.coordinateTransformation = 1;  // transverse Mercator: not supported
    // The known geographic type is put back, so that the refusal can only come from the
    // transformation.
    other.geographicType = 4326;
    nav.SetKeys(other);
    EXPECT_FALSE(nav.PixelToLatLon(57, 31, &latitude, &longitude));
    EXPECT_EQ(nav.GetProjectionName(), "");
    // The scale and the codes are still good; without a tie point nothing fixes the raster to the
    // ground.
    TGeoTIFFKeys untied = Geographic();
    untied.modelPoints.clear();
    untied.rasterPoints.clear();
    nav.SetKeys(untied);
    EXPECT_FALSE(nav.PixelToLatLon(1, 1, &latitude, &longitude));
}

TEST(GeoTIFFNavigation, TiePointCountIsBoundedByTheStream) {
    CGeoTIFFNavigation nav;
    nav.SetKeys(Geographic());
    std::vector<uint8_t> bytes = test::StoreBytes(nav);
    CNavigation bare;
    // The tie point count follows the base class part, three 4-byte and three 8-byte values. A
    // change to the stored order before the count must be matched here, or the test damages some
    // other field.
    const size_t countAt = test::StoreBytes(bare).size() + 4 * 3 + 8 * 3;
    // The last byte is the highest one, so the two counts are 0xFFFFFFFF, which is -1 when read as
    // signed, and 0x7FFFFFFF, the largest positive value. The loader has to refuse both, as the
    // stream can't hold that many points.
    for (uint8_t byte : {uint8_t{0xFF}, uint8_t{0x7F}}) {
        std::vector<uint8_t> damaged = bytes;
        damaged[countAt] = 0xFF, damaged[countAt + 1] = 0xFF, damaged[countAt + 2] = 0xFF, damaged[countAt + 3] = byte;
        CArchiveStream ar(&damaged, CArchiveStream::kLoad);
        EXPECT_EQ(CNavigation::CreateFromArchive(ar), nullptr);
    }
}

}  // namespace
}  // namespace halvarn
