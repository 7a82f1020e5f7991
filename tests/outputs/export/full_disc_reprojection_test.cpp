// A made MSG full disc (eight 10-bit big-endian IR_108 segments of 3712 x 464 pixels, each the
// real segment's decoded samples raised by 64 per segment so that a wrong segment shows) filed
// in the MSG tree, exported through the xRIT GeoTIFF exporter onto an orthographic map, and the
// raw plane set beside gdalwarp's nearest-neighbour warp of the same disc (a GeoTIFF in PROJ's
// geos projection, its pixel centres where the CGMS places them): equal at 99.9 % of earth
// pixels and never further than one source pixel off; pixels off the disc hold the file's
// no-data value (NaN) in the product and solar planes; without a segment, so do its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "missions/msg_available_data.h"
#include "missions/msg_test_files.h"
#include "missions/msg_xrit_file.h"
#include "navigation/cartographic_navigation.h"
#include "navigation/navigation.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/mission_projected_outputs.h"
#include "presentation/available_data.h"
#include "support/gdal_bands.h"
#include "support/test_env.h"
#include "transport/xrit_writer.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

constexpr int kSize = 3712, kSegmentLines = 464, kMap = 300;
const fs::path kSamples =
    fs::path(HALVARN_SHARED_DIR) / "xrit-compression" / "vectors" / "real" / "msg2_ir108_seg8_201001191200.expected.raw16";

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 10 bits a pixel, most significant bit first.
std::vector<uint8_t> Pack10(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes((values.size() * 10 + 7) / 8, 0);
    uint64_t bit = 0;
    for (uint16_t v : values)
        for (int b = 9; b >= 0; --b, ++bit)
            if (v >> b & 1) bytes[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    return bytes;
}

class FullDiscReprojection : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kSamples)) GTEST_SKIP() << "no reference vectors";
        if (!test::HaveProgram("gdalwarp")) GTEST_SKIP() << "no GDAL";
        RegisterMSGXRITFileClasses();  // the MSG navigation, read back from the preview's file
        const std::vector<uint8_t> bytes = ReadAll(kSamples);
        ASSERT_EQ(bytes.size(), size_t(kSize) * kSegmentLines * 2);
        samples.resize(bytes.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        fs::create_directories(received);
        fs::create_directories(out);
        tree.SetUpdatePreviews(true);  // products get their navigation file
    }

    uint16_t Value(int segment, size_t index) const { return uint16_t(samples[index] + 1 + (segment - 1) * 64); }

    void Receive(int segment) {
        std::vector<uint16_t> values(samples.size());
        for (size_t i = 0; i < values.size(); ++i) values[i] = Value(segment, i);
        char number[8];
        std::snprintf(number, sizeof number, "%06d", segment);
        const std::string name = test::MSGName('H', "MSG2", "MSG2", "IR_108", number, "201001191200", "__");
        test::XritWriter w(0);
        w.ImageStructure(10, kSize, kSegmentLines, 0);
        w.Navigation("GEOS(+000.0)", -13642337, -13642337, 1856, 1856 - (segment - 1) * kSegmentLines);
        w.Text(4, name).TimeStamp(19000, 43200000);
        w.Record(128, test::SegmentIdentification(322, 9, uint16_t(segment), 1, 8, 0));
        w.Data(Pack10(values));
        const fs::path path = received / name;
        w.WriteTo(path.string());
        auto* file = new CMSGXRITFile();
        ASSERT_TRUE(file->Open(path.string(), false));
        ASSERT_TRUE(tree.AddFile(file));
    }

    // The disc as a GeoTIFF in PROJ's geos projection: north up, west left (the segments run from
    // the south, their columns from the east); 0 where a segment is missing. CGMS column and line
    // 1856 (COFF, LOFF) are the centre of a pixel, which puts the grid's outer corner half a
    // pixel beyond half the disc's width to the west and north.
    std::string DiscGeoTIFF(const std::vector<int>& segments) {
        std::vector<uint16_t> disc(size_t(kSize) * kSize, 0);
        for (int segment : segments)
            for (int k = 0; k < kSegmentLines; ++k)
                for (int j = 0; j < kSize; ++j) {
                    const int line = (segment - 1) * kSegmentLines + k;  // 0-based from the south
                    // A thermal channel's raw plane holds the inverted count (cold is bright).
                    disc[size_t(kSize - 1 - line) * kSize + (kSize - 1 - j)] =
                        uint16_t(1023 - Value(segment, size_t(k) * kSize + j));
                }
        discValues = disc;
        const fs::path raw = dir / "disc.bin";
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(disc.data()), std::streamsize(disc.size() * 2));
        std::ofstream(dir / "disc.hdr") << "ENVI\nsamples = " << kSize << "\nlines = " << kSize
                                        << "\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n"
                                           "data type = 12\ninterleave = bsq\nbyte order = 0\n";
        const double step = 35785831.0 * 65536.0 / 13642337.0 * M_PI / 180.0;
        const double west = -(kSize / 2.0 + 0.5) * step, north = (kSize / 2.0 + 0.5) * step;
        const std::string tif = (dir / "disc.tif").string();
        EXPECT_EQ(test::RunCommand("gdal_translate -q -a_srs '+proj=geos +h=35785831 +a=6378169 +b=6356583.8 "
                                   "+lon_0=0 +sweep=y +units=m +no_defs' -a_ullr " +
                                   std::to_string(west) + " " + std::to_string(north) + " " +
                                   std::to_string(west + kSize * step) + " " + std::to_string(north - kSize * step) +
                                   " '" + raw.string() + "' '" + tif + "'"),
                  0);
        return tif;
    }

    // Runs the GeoTIFF export of IR_108 onto an orthographic map of the disc.
    std::string Export() {
        CCartographicNavigation map;
        map.projectionCode = 14;
        map.width = map.height = kMap;
        map.centreColumn = map.centreLine = kMap / 2;
        map.pixelSize = 14000.0 / kMap;
        CAvailableDataTime* set = nullptr;
        EXPECT_TRUE(tree.FindTime("MSG2", 0, "MSG2", CTimeEx(2010, 1, 19, 12, 0, 0, 0, false).GetTime(), &set));
        if (!set) return {};
        CProjectedExporterSettings settings;
        settings.products = {"IR_108"};
        settings.fileName = (out / "disc.tif").string();
        CXRITGeoTIFFExporter exporter((dir / "tree").string());
        EXPECT_TRUE(exporter.Run(set, &settings, &map, &tree, nullptr, true));
        return settings.fileName;
    }

    // gdalwarp's nearest-neighbour warp of the disc onto the export's own grid (65535 where the
    // disc has no pixel; the grid takes no no-data value from the export, which would change
    // what gdalwarp writes).
    std::vector<float> Warp(const std::string& disc, const std::string& exported) {
        const std::string ref = (dir / "warp.tif").string();
        EXPECT_EQ(test::RunCommand("gdal_create -q -if '" + exported + "' -bands 1 -ot Float32 -burn 65535 '" + ref +
                                   "' >/dev/null 2>&1"),
                  0);
        EXPECT_EQ(test::RunCommand("gdalwarp -q -r near -et 0 -dstnodata None '" + disc + "' '" + ref +
                                   "' >/dev/null 2>&1"),
                  0);
        return test::ReadBandFloats(ref, 1, dir.path());
    }

    test::TempDir dir;
    fs::path received = dir / "received";
    fs::path out = dir / "out";
    // Where GDAL takes the source pixel of each target pixel (disc column and line).
    std::vector<std::pair<double, double>> SourcePixels(const std::string& exported, const std::vector<size_t>& at) {
        std::ofstream points(dir / "points.txt");
        for (size_t i : at) points << (i % kMap) + 0.5 << " " << (i / kMap) + 0.5 << "\n";
        points.close();
        std::istringstream answers(test::CommandOutput("gdaltransform '" + exported + "' '" + (dir / "disc.tif").string() +
                                                       "' < '" + (dir / "points.txt").string() + "'"));
        std::vector<std::pair<double, double>> pixels;
        double x = 0, y = 0, z = 0;
        while (answers >> x >> y >> z) pixels.emplace_back(x, y);
        return pixels;
    }
    // Whether value is one of the disc's pixels within one pixel of (x, y).
    bool NearSource(float value, double x, double y) const {
        const int c = int(std::floor(x)), l = int(std::floor(y));
        for (int dl = -1; dl <= 1; ++dl)
            for (int dc = -1; dc <= 1; ++dc) {
                const int cc = c + dc, ll = l + dl;
                if (cc < 0 || ll < 0 || cc >= kSize || ll >= kSize) continue;
                if (discValues[size_t(ll) * kSize + cc] == value) return true;
            }
        return false;
    }

    std::vector<uint16_t> samples;
    std::vector<uint16_t> discValues;
    CMSGXRITAvailableData tree{(dir / "tree").string()};
};

TEST_F(FullDiscReprojection, RawPlaneMatchesGdalwarp) {
    for (int segment : {3, 1, 8, 5, 2, 7, 6, 4}) Receive(segment);
    const std::string exported = Export();
    ASSERT_TRUE(fs::exists(exported));
    // The solar planes come first, then the product's raw and calibrated planes.
    const std::vector<float> zenith = test::ReadBandFloats(exported, 1, dir.path());
    const std::vector<float> azimuth = test::ReadBandFloats(exported, 2, dir.path());
    const std::vector<float> ours = test::ReadBandFloats(exported, 3, dir.path());
    const std::vector<float> reference = Warp(DiscGeoTIFF({1, 2, 3, 4, 5, 6, 7, 8}), exported);
    ASSERT_EQ(ours.size(), size_t(kMap) * kMap);
    ASSERT_EQ(reference.size(), ours.size());

    int earth = 0, equal = 0, offDisc = 0, far = 0, offMap = 0;
    std::vector<size_t> differing, limb;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (std::isnan(zenith[i])) {
            // Beyond the map's own earth: no sun, no pixel.
            ++offMap;
            EXPECT_TRUE(std::isnan(azimuth[i])) << i;
            EXPECT_TRUE(std::isnan(ours[i])) << i;
            EXPECT_EQ(reference[i], 65535.0f) << i;
        } else {
            EXPECT_GE(zenith[i], 0.0f) << i;
        }
        if (reference[i] == 65535.0f) {
            ++offDisc;
            EXPECT_TRUE(std::isnan(ours[i])) << i;
            continue;
        }
        ++earth;
        if (ours[i] == reference[i]) {
            ++equal;
            continue;
        }
        (std::isnan(ours[i]) ? limb : differing).push_back(i);
    }
    // The navigation leaves out a thin rim at the very limb that PROJ still places on the disc:
    // those pixels hold the fill, and their source pixels lie at the disc's edge.
    const auto rim = SourcePixels(exported, limb);
    ASSERT_EQ(rim.size(), limb.size());
    for (const auto& [x, y] : rim) EXPECT_GT(std::hypot(x - kSize / 2.0, y - kSize / 2.0), 1700.0) << x << "," << y;
    EXPECT_LE(limb.size(), earth * 0.005);
    const auto sources = SourcePixels(exported, differing);
    ASSERT_EQ(sources.size(), differing.size());
    for (size_t k = 0; k < differing.size(); ++k)
        if (!NearSource(ours[differing[k]], sources[k].first, sources[k].second) && ++far <= 3)
            ADD_FAILURE() << "target " << differing[k] % kMap << "," << differing[k] / kMap << ": " << ours[differing[k]]
                          << " not within a pixel of disc " << sources[k].first << "," << sources[k].second;
    EXPECT_GT(earth, kMap * kMap / 2);
    EXPECT_GT(offDisc, 1000);
    // Where both give a value, the two agree but for nearest-pixel ties.
    EXPECT_GE(equal, (earth - int(limb.size())) * 0.999) << equal << " of " << earth << ", rim " << limb.size();
    EXPECT_EQ(far, 0);
    EXPECT_GT(offMap, 1000);
    std::printf("equal %d of %d earth pixels (%.2f %%), %zu at the rim, %zu elsewhere within a pixel\n", equal, earth,
                100.0 * equal / earth, limb.size(), differing.size());
    EXPECT_GT(offDisc, offMap);
}

// Segment 4 never came: the lines it would cover hold the fill where the disc warped without it
// holds 0.
TEST_F(FullDiscReprojection, AMissingSegmentGivesTheFill) {
    for (int segment : {1, 2, 3, 5, 6, 7, 8}) Receive(segment);
    const std::string exported = Export();
    ASSERT_TRUE(fs::exists(exported));
    const std::vector<float> ours = test::ReadBandFloats(exported, 3, dir.path());
    const std::vector<float> reference = Warp(DiscGeoTIFF({1, 2, 3, 5, 6, 7, 8}), exported);
    ASSERT_EQ(reference.size(), ours.size());
    int earth = 0, equal = 0, zeros = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (reference[i] == 65535.0f) continue;
        ++earth;
        const bool fill = std::isnan(ours[i]);
        equal += ours[i] == reference[i] || (fill && reference[i] == 0.0f);
        zeros += reference[i] == 0.0f && fill;
    }
    EXPECT_GE(equal, earth * 0.995) << equal << " of " << earth;  // the rim at the limb aside
    // Segment 4 holds the lines just south of the equator: a band across the map.
    EXPECT_GT(zeros, kMap * 10);
}

}  // namespace
}  // namespace halvarn
