// The SGP4 navigation: a 2048-pixel, 5440-line pass of a sun-synchronous satellite built from
// its elements, pixel -> position -> pixel in both pass directions and both modes, and the
// stored form.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "navigation/navigation_factory.h"
#include "navigation/sgp4_navigation.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"

namespace halvarn {
namespace {

constexpr char kLine1[] = "1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836";
constexpr char kLine2[] = "2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550";

// Kind 2 pass from 10:00 UTC on 2006-06-27, six lines a second.
std::unique_ptr<CSGP4Navigation> MakePass(int passDirection, int mode) {
    TOrbitalElements e{};
    EXPECT_TRUE(CSGP4Model::DecodeElementLines(kLine1, kLine2, &e));
    e.pixels = 2048;
    e.lines = 5440;
    e.halfSwath = 55.37f;
    e.scanRate = 6;
    e.passDirection = static_cast<int16_t>(passDirection);
    e.startHour = 10;
    std::vector<int32_t> times(e.lines);
    for (int i = 0; i < e.lines; ++i) times[i] = 36000000 + static_cast<int32_t>(std::lround(i * 1000.0 / 6));
    auto nav = std::make_unique<CSGP4Navigation>();
    EXPECT_TRUE(nav->BuildFromElements(e, TAttitudeCorrection{}, 2, 2006, 6, 27, times.data()));
    nav->SetMode(mode);
    return nav;
}

TEST(SGP4Navigation, IsMadeByTheFactory) {
    auto nav = CNavigation::CreateByType(CNavigation::kTypeSGP4);
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->GetType(), 7);
    // Empty: no columns, no lines, every conversion fails.
    EXPECT_EQ(nav->GetColumns(), 0);
    EXPECT_EQ(nav->GetLines(), 0);
    double lat = 0, lon = 0;
    EXPECT_FALSE(nav->PixelToLatLon(0, 0, &lat, &lon));
    EXPECT_FALSE(nav->LatLonToPixel(0, 0, &lat, &lon));
}

TEST(SGP4Navigation, ReversalFollowsDirectionAndMode) {
    struct Case {
        int direction, mode;
        bool columns, lines;
    } cases[] = {{4, 1, true, true}, {5, 1, false, false}, {4, 0, false, true}, {5, 0, true, false}};
    for (const auto& c : cases) {
        auto nav = MakePass(c.direction, c.mode);
        EXPECT_EQ(nav->IsColumnReversed(), c.columns) << c.direction << " " << c.mode;
        EXPECT_EQ(nav->IsLineReversed(), c.lines) << c.direction << " " << c.mode;
        int first = 0, last = 0;
        EXPECT_TRUE(nav->GetLineRange(&first, &last));
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 5439);
    }
}

TEST(SGP4Navigation, PixelToPositionToPixelRoundTrips) {
    for (int direction : {4, 5}) {
        for (int mode : {1, 0}) {
            auto nav = MakePass(direction, mode);
            int checked = 0;
            for (int line = 1; line < 5439; line += 97) {
                for (int column : {0, 1, 200, 1023, 1024, 1500, 2046, 2047}) {
                    double lat = 0, lon = 0;
                    ASSERT_TRUE(nav->PixelToLatLon(column, line, &lat, &lon)) << column << " " << line;
                    ASSERT_TRUE(std::isfinite(lat) && lat >= -90 && lat <= 90);
                    double c = 0, l = 0;
                    ASSERT_TRUE(nav->LatLonToPixel(lat, lon, &c, &l))
                        << direction << " " << mode << " " << column << " " << line << " " << lat << " " << lon;
                    EXPECT_NEAR(c, column, 1.0) << direction << " " << mode << " " << line;
                    EXPECT_NEAR(l, line, 1.0) << direction << " " << mode << " " << column;
                    ++checked;
                }
            }
            EXPECT_GT(checked, 400);
        }
    }
}

TEST(SGP4Navigation, NeighbouringPixelsAreAboutOneSpacingApart) {
    auto nav = MakePass(5, 1);
    double lat0, lon0, lat1, lon1, lat2, lon2;
    ASSERT_TRUE(nav->PixelToLatLon(1024, 2000, &lat0, &lon0));
    ASSERT_TRUE(nav->PixelToLatLon(1025, 2000, &lat1, &lon1));
    ASSERT_TRUE(nav->PixelToLatLon(1024, 2001, &lat2, &lon2));
    auto km = [](double la, double lo, double lb, double lob) {
        const double r = 6371.0, d = M_PI / 180;
        return r * std::acos(std::sin(la * d) * std::sin(lb * d) + std::cos(la * d) * std::cos(lb * d) * std::cos((lo - lob) * d));
    };
    // Across track at nadir: 55.37 / 1024 degrees seen from the satellite's height.
    const double height = nav->GetLineTable().height[2000];
    EXPECT_GT(height, 600);
    EXPECT_NEAR(km(lat0, lon0, lat1, lon1), height * 55.37 / 1024 * M_PI / 180, 0.03);
    EXPECT_NEAR(km(lat0, lon0, lat2, lon2), 1.1, 0.2);   // along track, 6 lines a second
}

TEST(SGP4Navigation, StoredFormRoundTripsByteForByte) {
    auto nav = MakePass(5, 1);
    const auto bytes = test::StoreBytes(*nav);
    auto copy = bytes;
    CArchiveStream in(&copy, CArchiveStream::kLoad);
    auto loaded = CNavigation::CreateFromArchive(in);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(test::StoreBytes(*loaded), bytes);  // version 5 rewritten byte for byte
    double a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(nav->PixelToLatLon(100, 100, &a, &b));
    ASSERT_TRUE(loaded->PixelToLatLon(100, 100, &c, &d));
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, d);
    auto cloned = CNavigation::Clone(nav.get());
    cloned->CopyFrom(*nav);
    EXPECT_EQ(test::StoreBytes(*cloned), bytes);
}

// What a hand-made stored navigation carries beyond its per-line tables.
struct StoredTail {
    int32_t linesPerSecond = 6;
    int32_t biasValid = 0;
    double biasPitch = 0;
    bool blank = false;  // items of version 2 as a loaded version 1 has them: empty and zero
};

// The base part, the per-line tables and the fields each version has, for hand-made stored forms.
std::vector<uint8_t> Stored(int version, int16_t lines, int32_t tableCount, bool withTail, int32_t left = 0,
                            int32_t right = 2048, const StoredTail& tail = {}) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    CNavigation base;
    base.Serialize(ar);  // writes type id 0; patched below
    ar << int32_t{version} << uint16_t{2} << lines << int16_t{2048} << uint16_t{0} << 1.0;
    for (int table = 0; table < 3; ++table) {
        ar << tableCount;
        for (int i = 0; i < tableCount; ++i) ar << double(i) << 1.0 << 2.0;
    }
    ar << tableCount;
    for (int i = 0; i < tableCount; ++i) ar << uint16_t(833);
    ar << 0.8 << 0.6 << int16_t{1};
    ar << left << int32_t{0} << right << int32_t{lines} << int32_t{1};
    if (version >= 2 && tail.blank) {
        for (int i = 0; i < 3; ++i) ar << std::string();
        ar << uint16_t{0} << uint16_t{0} << 0.0f << uint16_t{0} << uint16_t{0};
        for (int i = 0; i < 12; ++i) ar << 0.0;
        for (int i = 0; i < 3; ++i) ar << std::string();
        ar << 0.0 << int32_t{0} << 0.0 << 0.0 << 0.0 << 0.0;
    } else if (version >= 2) {
        // The third text fills its 12 characters.
        ar << std::string("12.3456") << std::string("-0.5000") << std::string("1234567.1234");
        ar << uint16_t{5} << uint16_t{2048} << 55.37f << uint16_t{6} << uint16_t(lines);
        for (int i = 0; i < 12; ++i) ar << 0.25 * i;
        ar << std::string("2006") << std::string(" 6") << std::string("27");
        ar << 600.5 << int32_t{3};
        for (int i = 0; i < 4; ++i) ar << -1.5 * i;
    }
    if (version >= 3) ar << tail.linesPerSecond;
    if (version >= 5) ar << tail.biasValid << tail.biasPitch << 0.0 << 0.0 << int32_t{0} << 0.0 << 0.0 << 0.0;
    if (withTail) ar << int32_t{-77};  // a marker the reader must reach
    ar.Flush();
    bytes[0] = 7;  // type id 7, little-endian
    return bytes;
}

TEST(SGP4Navigation, OlderVersionsLoadWithDefaults) {
    for (int version : {1}) {
        auto bytes = Stored(version, 5, kMaxScanLines, false);
        CArchiveStream in(&bytes, CArchiveStream::kLoad);
        auto nav = CNavigation::CreateFromArchive(in);
        ASSERT_NE(nav, nullptr);
        EXPECT_EQ(nav->GetColumns(), 2048);
        EXPECT_EQ(nav->GetLines(), 5);
        auto* sgp4 = dynamic_cast<CSGP4Navigation*>(nav.get());
        EXPECT_EQ(sgp4->GetLineTable().height[kMaxScanLines - 1], 833);
        EXPECT_EQ(sgp4->GetLineTable().direction, 1);
    }
}

// Every version loads what it has and defaults the rest (6 lines a second before version 3,
// no attitude before 5); stored again it is a version-5 form of exactly those values, and a
// version-5 form comes back byte for byte.
TEST(SGP4Navigation, EveryStoredVersionReStoresAsVersionFive) {
    const StoredTail tail{4, 1, 0.125};
    for (int version = 1; version <= 5; ++version) {
        auto bytes = Stored(version, 5, kMaxScanLines, true, 0, 2048, tail);
        CArchiveStream in(&bytes, CArchiveStream::kLoad);
        auto nav = CNavigation::CreateFromArchive(in);
        ASSERT_NE(nav, nullptr) << version;
        int32_t marker = 0;
        in >> marker;
        EXPECT_EQ(marker, -77) << version;
        const StoredTail kept{version >= 3 ? tail.linesPerSecond : 6, version >= 5 ? tail.biasValid : 0,
                              version >= 5 ? tail.biasPitch : 0.0, version == 1};
        EXPECT_EQ(test::StoreBytes(*nav), Stored(5, 5, kMaxScanLines, false, 0, 2048, kept)) << version;
        const auto& e = dynamic_cast<CSGP4Navigation*>(nav.get())->GetElements();
        EXPECT_EQ(e.passDirection, version == 1 ? 0 : 5) << version;
        EXPECT_FLOAT_EQ(e.halfSwath, version == 1 ? 0.0f : 55.37f) << version;
    }
}

TEST(SGP4Navigation, OversizedTableCountIsReadAndDropped) {
    auto bytes = Stored(1, 5, kMaxScanLines + 3, true);
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    auto nav = CNavigation::CreateFromArchive(in);
    ASSERT_NE(nav, nullptr);
    int32_t marker = 0;
    in >> marker;
    EXPECT_EQ(marker, -77);
    EXPECT_EQ(dynamic_cast<CSGP4Navigation*>(nav.get())->GetLineTable().linePoint[kMaxScanLines - 1][0],
              kMaxScanLines - 1);
}

TEST(SGP4Navigation, ExtremeStoredRectanglesDoNotOverflow) {
    auto bytes = Stored(1, 5, 1, false, -1717986813, 858993471);
    CArchiveStream in(&bytes, CArchiveStream::kLoad);
    auto nav = CNavigation::CreateFromArchive(in);
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->GetColumns(), INT32_MAX);
    int first = 0, last = 0, out[2];
    EXPECT_TRUE(nav->GetColumnRange(&first, &last));
    EXPECT_EQ(last, 858993470);
    double lat, lon;
    nav->PixelToLatLon(-1717986813, 0, &lat, &lon);
    nav->DisplayToNative(5, 5, out);
    nav->NativeToDisplayInt(-1717986813, 0, out);
}

TEST(SGP4Navigation, ViewingAnglesFollowTheScanGeometry) {
    auto nav = MakePass(5, 1);
    const double height = nav->GetLineTable().height[2000];
    // The satellite zenith at the swath edges from the sine rule on a sphere; a degree covers
    // the ellipsoid's flattening and the sub-point's offset from the scan.
    const double edge = std::asin((6378.137 + height) / 6378.137 * std::sin(55.37 * M_PI / 180)) * 180 / M_PI;
    double zenith = 0, azimuth = 0, left = 0, right = 0;
    ASSERT_TRUE(nav->GetViewingAnglesAtDisplay(0, 2000, &zenith, &left));
    EXPECT_NEAR(zenith, edge, 1.0);
    ASSERT_TRUE(nav->GetViewingAnglesAtDisplay(2047, 2000, &zenith, &right));
    EXPECT_NEAR(zenith, edge, 1.0);
    EXPECT_LT(left * right, 0);  // the satellite lies on opposite sides of the two edges
    ASSERT_TRUE(nav->GetViewingAnglesAtDisplay(1000, 2000, &zenith, &azimuth));
    EXPECT_LT(zenith, 2.0);
    ASSERT_TRUE(nav->GetViewingAnglesAtDisplay(512, 2000, &zenith, nullptr));
    EXPECT_GT(zenith, 25);
    EXPECT_LT(zenith, 35);
    // The mode mirrors the native columns, not the display: the same display pixel, the same angles.
    auto mirrored = MakePass(5, 0);
    double mirroredZenith = 0;
    ASSERT_TRUE(mirrored->GetViewingAnglesAtDisplay(0, 2000, &mirroredZenith, nullptr));
    ASSERT_TRUE(nav->GetViewingAnglesAtDisplay(0, 2000, &zenith, nullptr));
    EXPECT_NEAR(mirroredZenith, zenith, 1e-9);
    EXPECT_FALSE(nav->GetViewingAnglesAtDisplay(2048, 2000, &zenith, &azimuth));
    EXPECT_FALSE(nav->GetViewingAnglesAtDisplay(0, 5440, &zenith, &azimuth));
}

TEST(SGP4Navigation, LineCountOutsideTheTableFailsTheLoad) {
    for (int16_t lines : {int16_t{-1}, int16_t{10921}}) {
        auto bytes = Stored(1, lines, 1, false);
        CArchiveStream in(&bytes, CArchiveStream::kLoad);
        EXPECT_EQ(CNavigation::CreateFromArchive(in), nullptr) << lines;
    }
}

}  // namespace
}  // namespace halvarn
