// MTG FCI navigation: read from a chunk written with the netCDF library, checked against
// PROJ's geostationary projection with sweep about y.
#include "missions/mtg_fci_navigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "forge/mtg_fci_files.h"
#include "missions/mission_classes.h"
#include "missions/mtg_fci_file.h"
#include "platform/archive_stream.h"
#include "presentation/available_data.h"
#include "support/archive_bytes.h"
#include "support/proj_oracle.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Writes one chunk with an IR_105 and a VIS_06 channel, builds a CMTGFCINavigation on it and
// checks its pixel, index and geographic conversions. SetUp registers the classes and writes the
// file, which Navigation then opens anew at every call. The first test stays within the chunk's
// rows; the second widens them to the whole disc, compares both directions with PROJ, then stores
// and reloads the object and asks it the same questions again.
constexpr double kHeight = 35786400.0;
// PROJ gives and takes metres, which are the scan angle in radians times the satellite height.
// kHeight must therefore equal +h here, or the conversions below would be scaled wrongly.
constexpr const char* kProj = "+proj=geos +h=35786400 +a=6378137 +b=6356752.31424518 +sweep=y +lon_0=0";

class MTGFCINavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterMTGFCIClasses();
        test::FCIChannelChunk ir{"IR_105", 5568, 137, 272};
        ir.counts.assign(size_t{136} * 5568, 0);
        test::FCIChannelChunk vis{"VIS_06", 11136, 273, 544};
        vis.counts.assign(size_t{272} * 11136, 0);
        ASSERT_TRUE(test::WriteFCIChunk(path.string(), {ir, vis}));
    }

    // Returns null if the class cannot be created or Initialise refuses the channel, which the
    // tests also use as an expected result. The file and product die on return, so the navigation
    // must have taken in what it needs by then.
    std::unique_ptr<CMTGFCINavigation> Navigation(const char* channel) {
        CMTGFCIFile file;
        EXPECT_TRUE(file.Open(path.string(), false));
        CAvailableDataProduct product;
        product.m_strName = channel;
        std::unique_ptr<CNavigation> made = CNavigation::CreateByType(CNavigation::kTypeMTGFCI);
        if (!made || !made->Initialise(&file, &product, nullptr)) return nullptr;
        return std::unique_ptr<CMTGFCINavigation>(static_cast<CMTGFCINavigation*>(made.release()));
    }

    test::TempDir dir{"fcinav"};
    std::filesystem::path path = dir / test::FCIChunkName("FDHSI", "FD", "BODY", 73, 2);
};

TEST_F(MTGFCINavigationTest, ChunkRowsIndicesAndDisplay) {
    auto nav = Navigation("ir_105");
    ASSERT_TRUE(nav);
    ASSERT_TRUE(nav->IsValid());
    EXPECT_EQ(nav->GetLines(), 136);
    EXPECT_EQ(nav->GetColumns(), 5568);
    int first = 0, last = 0;
    // Display runs from the highest line downwards, so the range starts at 272 and ends at 137.
    // Display positions count from 0 and native ones from 1, hence (0, 0) against (1, 272).
    nav->GetLineRange(&first, &last);
    EXPECT_EQ(first, 272);
    EXPECT_EQ(last, 137);
    int native[2] = {};
    ASSERT_TRUE(nav->DisplayToNative(0, 0, native));
    EXPECT_EQ(native[0], 1);
    EXPECT_EQ(native[1], 272);
    int display[2] = {};
    EXPECT_TRUE(nav->NativeToDisplayInt(1, 272, display));
    EXPECT_EQ(display[0], 0);
    EXPECT_EQ(display[1], 0);

    // The index counts in native order from the chunk's first line: (line - 137) * 5568 + column -
    // 1, so (2, 138) gives 5568 + 1 = 5569. The refused pixels lie one step outside each of the
    // four edges.
    const struct {
        int column, line;
        bool ok;
        int64_t index;
    } indices[] = {{1, 137, true, 0},       {5568, 272, true, int64_t{5568} * 136 - 1}, {2, 138, true, 5569},
                   {0, 137, false, 0},      {5569, 200, false, 0},                     {100, 136, false, 0},
                   {100, 273, false, 0}};
    for (const auto& c : indices) {
        int64_t index = -1;
        EXPECT_EQ(nav->PixelToIndex(c.column, c.line, &index), c.ok) << c.column << "," << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(index, c.index);
        int back[2] = {};
        ASSERT_TRUE(nav->IndexToPixel(index, back));
        EXPECT_EQ(back[0], c.column);
        EXPECT_EQ(back[1], c.line);
    }

    // The channel's own grid: the 1 km channel of the same file samples twice as finely.
    auto vis = Navigation("VIS_06");
    ASSERT_TRUE(vis);
    double x = 0, y = 0;
    ASSERT_TRUE(nav->GetRelativeSampling(vis.get(), &x, &y));
    EXPECT_NEAR(x, 0.5, 1e-12);
    EXPECT_NEAR(y, 0.5, 1e-12);
    int converted[2] = {};
    ASSERT_TRUE(nav->ConvertPixelTo(100, 200, vis.get(), converted));
    EXPECT_EQ(converted[0], 200);
    EXPECT_EQ(converted[1], 400);
    std::unique_ptr<CNavigation> other = CNavigation::CreateByType(CNavigation::kTypeGOESABI);
    if (other) {
        EXPECT_FALSE(nav->GetRelativeSampling(other.get(), &x, &y));
        EXPECT_FALSE(nav->ConvertPixelTo(1, 1, other.get(), converted));
    }
    EXPECT_FALSE(Navigation("IR_38"));  // no such channel in the file
    EXPECT_FALSE(Navigation(""));
}

TEST_F(MTGFCINavigationTest, MatchesProjOverTheDiscAndSurvivesStorage) {
    for (const char* channel : {"IR_105", "VIS_06"}) {
        SCOPED_TRACE(channel);
        auto nav = Navigation(channel);
        ASSERT_TRUE(nav);
        const CMTGFCINavigation::Grid& g = nav->GetGrid();
        const int size = g.endColumn;
        nav->SetRows(1, size);  // the whole disc
        std::vector<std::pair<int, int>> pixels;
        std::vector<std::pair<double, double>> projected;
        // Integer steps of 105 and 118 for size 5568 give 54 * 48 = 2592 samples; 210 and 236 for
        // 11136 give the same number, so one pair of limits below suits both channels. The last
        // steps stop short of the edge, so the far corner is added separately.
        for (int line = 1; line <= size; line += size / 53)
            for (int column = 1; column <= size; column += size / 47) {
                const double el = (line - 1) * g.elevationStep + g.originElevation;
                // Azimuth falls as the column grows, opposite to PROJ's x, so its sign is turned
                // when the point is stored.
                const double az = g.originAzimuth - (column - 1) * g.azimuthStep;
                pixels.emplace_back(column, line);
                projected.emplace_back(-az * kHeight, el * kHeight);
            }
        pixels.emplace_back(size, size);
        projected.emplace_back(-(g.originAzimuth - (size - 1) * g.azimuthStep) * kHeight,
                               ((size - 1) * g.elevationStep + g.originElevation) * kHeight);
        const auto inverse = test::RunProj(std::string("-I -f %.12f ") + kProj, projected);
        ASSERT_EQ(inverse.size(), pixels.size());
        std::vector<std::pair<double, double>> lonLat;
        std::vector<std::pair<int, int>> onEarth;
        int off = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            double latitude = 0, longitude = 0;
            const bool ok = nav->PixelToLatLon(pixels[i].first, pixels[i].second, &latitude, &longitude);
            ASSERT_EQ(ok, inverse[i].has_value()) << pixels[i].first << "," << pixels[i].second;
            if (!ok) {
                ++off;
                continue;
            }
            EXPECT_NEAR(longitude, inverse[i]->first, 1e-6);
            EXPECT_NEAR(latitude, inverse[i]->second, 1e-6);
            // PROJ's coordinates are kept rather than the navigation's own, so an error made on
            // the way out cannot cancel itself on the way back.
            lonLat.emplace_back(inverse[i]->first, inverse[i]->second);
            onEarth.push_back(pixels[i]);
        }
        EXPECT_GT(off, 100);  // corners and the rim are in space
        EXPECT_GT(onEarth.size(), 1500u);
        // Back to pixels: PROJ's forward projection of the same points.
        const auto forward = test::RunProj(std::string("-f %.6f ") + kProj, lonLat);
        ASSERT_EQ(forward.size(), lonLat.size());
        for (size_t i = 0; i < lonLat.size(); ++i) {
            double column = 0, line = 0;
            // The pairs are stored longitude first, as PROJ reads them, while this call takes
            // latitude first.
            if (!nav->LatLonToPixel(lonLat[i].second, lonLat[i].first, &column, &line)) {
                // Only the very limb may fall within the visibility margin.
                continue;
            }
            ASSERT_TRUE(forward[i]);
            EXPECT_NEAR(column, (g.originAzimuth + forward[i]->first / kHeight) / g.azimuthStep + 1, 1e-4);
            EXPECT_NEAR(line, (forward[i]->second / kHeight - g.originElevation) / g.elevationStep + 1, 1e-4);
            EXPECT_NEAR(column, onEarth[i].first, 1e-4);
            EXPECT_NEAR(line, onEarth[i].second, 1e-4);
        }

        // Latitude beyond the pole folds over; the far side of the Earth is not seen.
        double c1 = 0, l1 = 0, c2 = 0, l2 = 0;
        ASSERT_TRUE(nav->LatLonToPixel(45.0, 10.0, &c1, &l1));
        ASSERT_TRUE(nav->LatLonToPixel(135.0, -170.0, &c2, &l2));  // 45, 10 over the pole
        EXPECT_NEAR(c1, c2, 1e-9);
        EXPECT_NEAR(l1, l2, 1e-9);
        EXPECT_FALSE(nav->LatLonToPixel(95.0, 10.0, &c2, &l2));  // 85, -170: behind the Earth
        EXPECT_FALSE(nav->LatLonToPixel(0.0, 180.0, &c2, &l2));
        // Both values are out of range: 91 folds to latitude 89, and 500 comes to 140, then across
        // the pole to -40. Latitude 89 lies beyond the roughly 81 degrees seen from a
        // geostationary orbit.
        EXPECT_FALSE(nav->LatLonToPixel(91.0, 500.0, &c2, &l2));
        double latitude = 0, longitude = 0;
        EXPECT_FALSE(nav->PixelToLatLon(1, 1, &latitude, &longitude));

        // Stored and reloaded: the same bytes and the same answers, without the file.
        const std::vector<uint8_t> bytes = test::StoreBytes(*nav);
        std::vector<uint8_t> copy = bytes;
        CArchiveStream ar(&copy, CArchiveStream::kLoad);
        std::unique_ptr<CNavigation> loaded = CNavigation::CreateFromArchive(ar);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(test::StoreBytes(*loaded), bytes);
        for (const auto& [column, line] : onEarth) {
            double a = 0, b = 0, c = 0, d = 0;
            ASSERT_TRUE(loaded->PixelToLatLon(column, line, &a, &b));
            nav->PixelToLatLon(column, line, &c, &d);
            // Exact equality is right, since the same stored parameters go through the same
            // arithmetic; a tolerance would hide a value shortened on storing.
            EXPECT_EQ(a, c);
            EXPECT_EQ(b, d);
        }
        // Viewing angles from an orbit radius in kilometres, whatever the file's unit.
        double zenith = 0, azimuth = 0, expectedZenith = 0, expectedAzimuth = 0;
        ASSERT_TRUE(loaded->GetViewingAngles(40.0, 20.0, &zenith, &azimuth));
        // 42164.537 km is the height of 35786.400 plus the equatorial radius of 6378.137.
        ASSERT_TRUE(CNavigation::ComputeGeostationaryViewingAngles(40.0, 20.0, 0.0, 0.0, 42164.537, &expectedZenith,
                                                                   &expectedAzimuth));
        EXPECT_NEAR(zenith, expectedZenith, 1e-9);
        EXPECT_NEAR(azimuth, expectedAzimuth, 1e-9);
        EXPECT_EQ(nav->GetProjectionName(), "Normalised geostationary projection");
    }
}

}  // namespace
}  // namespace halvarn
