// The cartographic navigation's own behaviour: defaults, longitude handling, the stored form
// and its older versions, codes outside the tables, the spheroid answer, the false-northing
// search and the ENVI texts. Agreement of the projections with PROJ is in the oracle test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "navigation/cartographic_navigation.h"
#include "platform/archive_stream.h"
#include "support/archive_bytes.h"

namespace halvarn {
namespace {

constexpr size_t kOwnPart = 56;  // the base part's size: the class's own part starts here

// Copies sizeof value bytes, so the caller's type sets how much is overwritten: int32_t{2}
// replaces four bytes, 1e300 eight. memcpy is used because the offset need not be aligned for T.
// The vector never grows, so offset plus sizeof value must stay within it.
template <class T>
void Patch(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Returns null both when the archive gives no object and when it gives a navigation of another
// class, since dynamic_cast yields null in either case. The bytes are copied first because the
// stream takes a pointer to a vector it may change, and the tests go on using the original.
std::unique_ptr<CCartographicNavigation> Load(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy = bytes;
    CArchiveStream in(&copy, CArchiveStream::kLoad);
    std::unique_ptr<CNavigation> loaded = CNavigation::CreateFromArchive(in);
    auto* nav = dynamic_cast<CCartographicNavigation*>(loaded.get());
    // Ownership moves to the returned pointer only after the cast has succeeded. An object of
    // another class stays with loaded and is deleted there.
    if (nav) loaded.release();
    return std::unique_ptr<CCartographicNavigation>(nav);
}

TEST(CartographicNavigation, NewObjectIsMercatorOnWGS84CentredOnTheOrigin) {
    const std::unique_ptr<CNavigation> made = CNavigation::CreateByType(CNavigation::kTypeCartographic);
    auto* nav = dynamic_cast<CCartographicNavigation*>(made.get());
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->GetType(), 3);
    EXPECT_EQ(nav->projectionCode, 5);
    EXPECT_EQ(nav->spheroidCode, 12);
    EXPECT_EQ(nav->GetColumns(), 1000);
    EXPECT_EQ(nav->GetLines(), 1000);
    EXPECT_EQ(nav->pixelSize, 5.0);
    EXPECT_EQ(nav->centreColumn, 500);
    EXPECT_EQ(nav->centreLine, 500);
    EXPECT_EQ(nav->GetProjectionName(), "Mercator (WGS 84) projection");
    EXPECT_TRUE(nav->IsValid());
    // The outputs start at 1, so a call that returned true without writing them would fail the
    // checks for 0.
    double c = 1, l = 1;
    ASSERT_TRUE(nav->LatLonToPixel(0, 0, &c, &l));
    EXPECT_NEAR(c, 0, 1e-9);
    EXPECT_NEAR(l, 0, 1e-9);
    double lat = 1, lon = 1;
    // Display coordinates count from the corner of the raster, pixel coordinates from the map's
    // centre. Display 500, 500 is centreColumn, centreLine and therefore the same place as pixel
    // 0, 0 above.
    ASSERT_TRUE(nav->DisplayToLatLon(500, 500, &lat, &lon));
    EXPECT_NEAR(lat, 0, 1e-9);
    EXPECT_NEAR(lon, 0, 1e-9);

    double left, top, right, bottom, cx, cy;
    int cc, cl;
    ASSERT_TRUE(nav->GetMapExtent(&left, &top, &right, &bottom, &cx, &cy, &cc, &cl, true));
    // The extent is in metres and runs from the first pixel position to the last, not to an outer
    // edge. Left is (0 - 500) * 5 km = -2500000, but right is (999 - 500) * 5 km = 2495000, one
    // pixel short of symmetric. Top and bottom follow in the same way with the sign reversed, as
    // lines count downwards.
    EXPECT_NEAR(left, -2500000, 1e-6);
    EXPECT_NEAR(top, 2500000, 1e-6);
    EXPECT_NEAR(right, 2495000, 1e-6);
    EXPECT_NEAR(bottom, -2495000, 1e-6);
    EXPECT_EQ(cc, 500);
    EXPECT_EQ(cl, 500);
}

TEST(CartographicNavigation, LongitudesAreBroughtOnceIntoRangeAndOutsidePointsRefused) {
    CCartographicNavigation nav;
    double c0, l0, c, l;
    ASSERT_TRUE(nav.LatLonToPixel(10, -170, &c0, &l0));
    // 190 - 360 = -170, so both calls must give the same pixel.
    ASSERT_TRUE(nav.LatLonToPixel(10, 190, &c, &l));
    EXPECT_DOUBLE_EQ(c, c0);
    EXPECT_DOUBLE_EQ(l, l0);
    ASSERT_TRUE(nav.LatLonToPixel(10, 180, &c0, &l0));
    // 540 - 360 = 180 is still accepted, which makes 540 the largest longitude that one turn can
    // bring back.
    ASSERT_TRUE(nav.LatLonToPixel(10, 540, &c, &l));
    EXPECT_DOUBLE_EQ(c, c0);
    // A refused call must leave its outputs alone, so the marker 123 has to survive all the
    // refusals that follow, the orthographic one included.
    c = l = 123;
    // 541 - 360 = 181 is still outside the range, and no second turn is taken off.
    EXPECT_FALSE(nav.LatLonToPixel(10, 541, &c, &l));
    EXPECT_FALSE(nav.LatLonToPixel(90.5, 0, &c, &l));
    EXPECT_FALSE(nav.LatLonToPixel(90, 0, &c, &l));  // the pole has no place on Mercator
    EXPECT_EQ(c, 123);

    CCartographicNavigation ortho;
    ortho.projectionCode = 14;
    EXPECT_FALSE(ortho.LatLonToPixel(0, 180, &c, &l));  // the far side
    EXPECT_EQ(c, 123);
}

TEST(CartographicNavigation, PixelLongitudesStayWithinTheRangeAcrossTheDateLine) {
    CCartographicNavigation nav;
    nav.projectionCode = 17;  // equirectangular around 170 east: half the map lies beyond 180
    nav.longitude = 170;
    nav.pixelSize = 100;
    // At 100 km a pixel the columns reach 25000 km to either side, more than the half
    // circumference of about 20015 km, so the loop crosses 180 and runs past the edge of the map.
    // Pixels that are refused there are skipped, as the rule concerns returned longitudes.
    for (int column = -250; column <= 250; column += 5) {
        double lat = 0, lon = 0;
        if (!nav.PixelToLatLon(column, 0, &lat, &lon)) continue;
        EXPECT_GE(lon, -180.0) << column;
        EXPECT_LE(lon, 180.0) << column;
    }
    double lat = 0, lon = 0;
    ASSERT_TRUE(nav.PixelToLatLon(100, 0, &lat, &lon));  // 10,000 km east of 170 east
    // On the sphere of 6370997 m, 10000 km along the equator is about 89.9 degrees. 170 + 89.9 =
    // 259.9, which has to come back as about -100.1.
    EXPECT_LT(lon, 0);
}

TEST(CartographicNavigation, StoredFormRoundTripsAndOlderVersionsLoad) {
    CCartographicNavigation nav;
    // The values differ from one another and from the defaults, so that two swapped fields or one
    // left unread would show after loading. The odd width and height also matter for the version 1
    // case below.
    nav.projectionCode = 4;
    nav.standardParallel1 = 33;
    nav.standardParallel2 = 45;
    nav.latitude = 39;
    nav.longitude = 10;
    nav.falseEasting = 1.5;
    nav.falseNorthing = -2;
    nav.spheroidCode = 8;
    nav.width = 999;
    nav.height = 801;
    nav.pixelSize = 2.5;
    nav.centreColumn = 100;
    nav.centreLine = 200;
    nav.columnOffset = 7;
    std::vector<uint8_t> bytes = test::StoreBytes(nav);
    // The class's own part is 124 bytes: the version at 0, the longitude at 24, five reserved
    // doubles from 76 to 115 and the two centre integers in the last 8. The offsets patched below
    // depend on this layout.
    ASSERT_EQ(bytes.size(), kOwnPart + 124);
    int32_t type = 0, version = 0;
    std::memcpy(&type, bytes.data(), 4);
    std::memcpy(&version, bytes.data() + kOwnPart, 4);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(version, 3);
    double stored = 0;
    std::memcpy(&stored, bytes.data() + kOwnPart + 24, 8);
    EXPECT_EQ(stored, 10);  // the longitude comes before the latitude

    auto loaded = Load(bytes);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->projectionCode, 4);
    EXPECT_EQ(loaded->longitude, 10);
    EXPECT_EQ(loaded->latitude, 39);
    EXPECT_EQ(loaded->spheroidCode, 8);
    EXPECT_EQ(loaded->centreColumn, 100);
    EXPECT_EQ(loaded->centreLine, 200);
    // Storing the loaded object again and comparing all bytes also covers the fields that have no
    // check of their own here.
    EXPECT_EQ(test::StoreBytes(*loaded), bytes);

    // Reserved doubles of any value are ignored and written back as 0.
    std::vector<uint8_t> reserved = bytes;
    // Five doubles of 8 bytes from 76 end at 116, just before the centre column. One step more
    // would overwrite the centre.
    for (int i = 0; i < 5; ++i) Patch(reserved, kOwnPart + 76 + 8 * i, 1e300);
    loaded = Load(reserved);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(test::StoreBytes(*loaded), bytes);

    // Version 2 keeps degrees west.
    std::vector<uint8_t> v2 = bytes;
    // The braces make the value a four-byte int32_t, matching the width of the version field. The
    // rest of the archive stays as version 3 wrote it, so the stored 10 is now read as 10 degrees
    // west and becomes -10.
    Patch(v2, kOwnPart, int32_t{2});
    loaded = Load(v2);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->longitude, -10);
    EXPECT_EQ(loaded->centreColumn, 100);

    // Version 1 has no centre: the middle of the raster, and no base offsets.
    std::vector<uint8_t> v1(bytes.begin(), bytes.end() - 8);
    Patch(v1, kOwnPart, int32_t{1});
    loaded = Load(v1);
    ASSERT_NE(loaded, nullptr);
    // Integer halves of the raster: 999 / 2 = 499 and 801 / 2 = 400, not the stored 100 and 200,
    // whose bytes were cut off.
    EXPECT_EQ(loaded->centreColumn, 499);
    EXPECT_EQ(loaded->centreLine, 400);
    // The bytes still hold the offset 7 in the base part, but a version 1 archive loads with 0.
    EXPECT_EQ(loaded->columnOffset, 0);

    // A later version reads as this one; a short archive gives nothing.
    std::vector<uint8_t> v9 = bytes;
    Patch(v9, kOwnPart, int32_t{9});
    loaded = Load(v9);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->longitude, 10);
    // One missing byte falls in the last field, the centre line. Loading must then fail as a whole
    // and not return an object with part of its fields filled.
    EXPECT_EQ(Load(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)), nullptr);
}

TEST(CartographicNavigation, CopiesAndDirectChangesPrepareTheProjectionAgain) {
    CCartographicNavigation mercator;
    double c = 0, l = 0;
    ASSERT_TRUE(mercator.LatLonToPixel(45, 10, &c, &l));
    // The projection is prepared by the first conversion, not by the constructor. A copy starts
    // without it, so it can't go on using what was set up for the original.
    EXPECT_TRUE(mercator.IsProjectionReady());
    CCartographicNavigation copy(mercator);
    EXPECT_FALSE(copy.IsProjectionReady());
    copy.longitude = 10;
    // Fields are written directly, so InvalidateProjection() must follow a change to a navigation
    // that has already been used. Tests that set fields before the first conversion do without it.
    copy.InvalidateProjection();
    double c2 = 0, l2 = 0;
    ASSERT_TRUE(copy.LatLonToPixel(45, 10, &c2, &l2));
    // The point now lies on the copy's own central meridian, hence column 0. Its line is
    // unchanged, because on Mercator the line does not depend on the longitude.
    EXPECT_NEAR(c2, 0, 1e-9);
    EXPECT_DOUBLE_EQ(l2, l);
    // The original keeps its own projection.
    double c3 = 0, l3 = 0;
    ASSERT_TRUE(mercator.LatLonToPixel(45, 10, &c3, &l3));
    EXPECT_DOUBLE_EQ(c3, c);
    // The copy is ready for longitude 10 at this point. Assignment has to drop that state as well,
    // or the next call would still give column 0 instead of c.
    copy = mercator;
    ASSERT_TRUE(copy.LatLonToPixel(45, 10, &c2, &l2));
    EXPECT_DOUBLE_EQ(c2, c);
}

// GCTP itself would prepare some of these, leave its error flag unwritten for others, or
// answer Clarke 1866 for an unknown spheroid.
TEST(CartographicNavigation, CodesOutsideTheTablesLeaveTheProjectionNotReady) {
    // These are all the gaps between 0 and 31, plus one value below and one far above. A code that
    // gains support has to leave this list and join the ENVI table below and the oracle's cases.
    for (int code : {-1, 0, 1, 2, 8, 9, 15, 20, 22, 23, 24, 26, 30, 31, 99}) {
        SCOPED_TRACE(code);
        CCartographicNavigation nav;
        nav.projectionCode = code;
        double c = 0, l = 0, lat = 0, lon = 0, a = 0, b = 0, r = 0, x = 0, y = 0;
        int flag = 0;
        EXPECT_FALSE(nav.PrepareProjection());
        EXPECT_FALSE(nav.LatLonToPixel(0, 0, &c, &l));
        EXPECT_FALSE(nav.PixelToLatLon(0, 0, &lat, &lon));
        EXPECT_FALSE(nav.LatLonToMap(0, 0, &x, &y, true));
        EXPECT_FALSE(nav.GetSpheroid(&a, &b, &r, &flag));
        // The ways of saying no differ by method: the conversions return false, the name is
        // "Unknown", the ENVI type is -1 and the ENVI text is empty.
        EXPECT_EQ(nav.GetProjectionCodeName(), "Unknown");
        EXPECT_EQ(nav.GetENVIProjectionType(), -1);
        EXPECT_EQ(nav.GetENVIProjectionInfo(), "");
    }
    // The projection code keeps its valid default here, so the refusal can come from the spheroid
    // alone.
    for (int spheroid : {-1, 31, 99}) {
        SCOPED_TRACE(spheroid);
        CCartographicNavigation nav;
        nav.spheroidCode = spheroid;
        double c = 0, l = 0, a = 0, b = 0, r = 0;
        int flag = 0;
        EXPECT_FALSE(nav.LatLonToPixel(0, 0, &c, &l));
        EXPECT_FALSE(nav.GetSpheroid(&a, &b, &r, &flag));
        EXPECT_EQ(nav.GetSpheroidName(), "Unknown");
        EXPECT_EQ(nav.GetENVIDatumName(), "");
    }
}

// Flag 0 means that the projection works on the chosen spheroid, flag 1 that it works on the
// sphere. The sphere's answer does not depend on the spheroid code, as code 29 with spheroid 0
// shows.
TEST(CartographicNavigation, SpheroidAnswerDescribesTheEarthTheProjectionUses) {
    struct Case {
        int code, spheroid;
        int flag;
        double e2;
    };
    // Squared eccentricity, 1 - (b / a)^2, about 0.00669438 for these axes. On the sphere both
    // axes are equal and it is 0.
    const double wgs84 = 1.0 - std::pow(6356752.3142 / 6378137.0, 2);
    const Case cases[] = {{5, 12, 0, wgs84}, {3, 12, 0, wgs84}, {7, 12, 0, wgs84},
                          {21, 12, 1, 0.0},  {10, 12, 1, 0.0},  {29, 0, 1, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CCartographicNavigation nav;
        nav.projectionCode = c.code;
        nav.spheroidCode = c.spheroid;
        double a = 0, b = 0, r = 0, e2 = -1;
        int flag = -1;
        ASSERT_TRUE(nav.GetSpheroid(&a, &b, &r, &flag, &e2));
        EXPECT_EQ(flag, c.flag);
        EXPECT_NEAR(e2, c.e2, 1e-9);
        // The radius is filled in for both kinds, even where the flag says that the spheroid is
        // used.
        EXPECT_EQ(r, 6370997.0);
    }
    CCartographicNavigation clarke;
    clarke.spheroidCode = 0;
    double a = 0, b = 0, r = 0;
    int flag = 0;
    ASSERT_TRUE(clarke.GetSpheroid(&a, &b, &r, &flag));
    EXPECT_EQ(a, 6378206.4);
    EXPECT_EQ(b, 6356583.8);
    // A null among the required outputs makes the call return false. The eccentricity is optional
    // and is left out in these calls.
    EXPECT_FALSE(clarke.GetSpheroid(&a, nullptr, &r, &flag));
    EXPECT_FALSE(clarke.GetSpheroid(&a, &b, &r, nullptr));
}

TEST(CartographicNavigation, CentreOnLatitudeMovesTheFalseNorthing) {
    CCartographicNavigation lambert;
    lambert.projectionCode = 4;
    lambert.latitude = 50;
    lambert.falseNorthing = 123;
    lambert.CentreOnLatitude();
    // Lambert's latitude is already the origin of the map, so there is nothing to search for and
    // an earlier false northing is reset to 0.
    EXPECT_EQ(lambert.falseNorthing, 0);

    CCartographicNavigation mercator;
    mercator.latitude = 50;
    mercator.CentreOnLatitude();
    // On Mercator, latitude 50 lies above the origin, so the map has to move down to bring it to
    // the centre line.
    EXPECT_LT(mercator.falseNorthing, 0);
    EXPECT_FALSE(mercator.IsProjectionReady());
    double lat = 0, lon = 0;
    ASSERT_TRUE(mercator.DisplayToLatLon(mercator.centreColumn, mercator.centreLine, &lat, &lon));
    // The search moves in steps and stops once the latitude is reached or just passed, so the
    // centre lies between 50 and 50.1 and not exactly on 50.
    EXPECT_GE(lat, 50);
    EXPECT_LT(lat, 50.1);

    CCartographicNavigation equator;
    equator.CentreOnLatitude();
    EXPECT_EQ(equator.falseNorthing, 0);

    CCartographicNavigation south;
    south.latitude = -30;
    south.CentreOnLatitude();
    EXPECT_GT(south.falseNorthing, 0);

    // Latitude 90 lies beyond a quarter circle on Miller's map: the search going south ends at
    // its bound as one going north does.
    CCartographicNavigation pole;
    pole.projectionCode = 18;
    pole.latitude = 90;
    pole.CentreOnLatitude();
    // A quarter of the circumference is about 10007.5 km, and the search stops just past it at
    // 10010. Miller's map has latitude 90 at about 14675 km, so the search can't reach it and has
    // to end at the bound.
    EXPECT_EQ(pole.falseNorthing, -10010);

    CCartographicNavigation polar;
    polar.projectionCode = 6;
    polar.latitude = 70;
    polar.CentreOnLatitude();
    // On the polar map the origin is the pole, and latitude 70 on the central meridian lies below
    // it, so the map moves up. The latitude falls during the search, hence at most 70 here, where
    // Mercator gives at least 50.
    EXPECT_GT(polar.falseNorthing, 0);
    ASSERT_TRUE(polar.DisplayToLatLon(polar.centreColumn, polar.centreLine, &lat, &lon));
    EXPECT_LE(lat, 70);
    EXPECT_GT(lat, 69.9);
}

// The packed form is degrees * 1000000 + minutes * 1000 + seconds, with the sign on the whole
// number. 12.345 degrees is 12 degrees, 20.7 minutes, that is 20 minutes and 42 seconds: 12020042.
TEST(CartographicNavigation, PackedDegreesMinutesSeconds) {
    EXPECT_DOUBLE_EQ(DegreesToPackedDMS(45.5), 45030000);
    EXPECT_DOUBLE_EQ(DegreesToPackedDMS(-10.5), -10030000);
    EXPECT_NEAR(DegreesToPackedDMS(12.345), 12020042, 1e-6);
    EXPECT_DOUBLE_EQ(DegreesToPackedDMS(0), 0);
}

// The first number is ENVI's own projection type. Codes 3 to 7, 10 and 11 are translated, for
// example 3 to 9, while from 12 on it equals the code. Spheroid projections give two axes and most
// others one radius. Kilometres become metres, so 1.5 is written as 1500.
TEST(CartographicNavigation, ENVITextsOfEveryCode) {
    struct Case {
        int code;
        const char* text;
    };
    // Latitude 12.5, longitude -30.25, parallels 20 and 60, false origin 1.5 and -2 km, WGS 84.
    const Case cases[] = {
        {3, "9, 6378137.00000000, 6356752.31424500, 12.50000000, -30.25000000, 1500.00000000, -2000.00000000, "
            "20.00000000, 60.00000000, WGS 84, Albers Conical Equal Area, units=Meters"},
        {4, "4, 6378137.00000000, 6356752.31424500, 12.50000000, -30.25000000, 1500.00000000, -2000.00000000, "
            "20.00000000, 60.00000000, WGS 84, Lambert Conformal Conic, units=Meters"},
        {5, "20, 6378137.00000000, 6356752.31424500, 12.50000000, -30.25000000, 1500.00000000, -2000.00000000, "
            "WGS 84, Mercator, units=Meters"},
        {6, "31, 6378137.00000000, 6356752.31424500, 12.50000000, -30.25000000, 1500.00000000, -2000.00000000, "
            "WGS 84, Polar Stereographic, units=Meters"},
        {7, "10, 6378137.00000000, 6356752.31424500, 12.50000000, -30.25000000, 1500.00000000, -2000.00000000, "
            "WGS 84, Polyconic, units=Meters"},
        {10, "35, 6370997.00000000, 12.50000000, -30.25000000, 1500.00000000, -2000.00000000, 20.00000000, "
             "60.00000000, WGS 84, Stereographic, units=Meters"},
        {11, "36, 6370997.00000000, 12.50000000, -30.25000000, 1500.00000000, -2000.00000000, 20.00000000, "
             "60.00000000, WGS 84, Lambert Azimuthal Equal Area, units=Meters"},
        {12, "12, 6370997.00000000, 6370997.00000000, 12.50000000, -30.25000000, 1500.00000000, -2000.00000000, "
             "Azimuthal Equidistant, units=Meters"},
        {13, "13, 6370997.00000000, 12.50000000, -30.25000000, 1500.00000000, -2000.00000000, Gnomonic, "
             "units=Meters"},
        {14, "14, 6370997.00000000, 12.50000000, -30.25000000, 1500.00000000, -2000.00000000, Orthographic, "
             "units=Meters"},
        {16, "16, 6370997.00000000, -30.25000000, 1500.00000000, -2000.00000000, Sinusiodal (Sanson-Flamsteed), "
             "units=Meters"},
        {17, "17, 6370997.00000000, 12.50000000, -30.25000000, 1500.00000000, -2000.00000000, Equirectangular, "
             "units=Meters"},
        {18, "18, 6370997.00000000, -30.25000000, 1500.00000000, -2000.00000000, Miller Cylindrical, units=Meters"},
        {19, "19, 6370997.00000000, 12.50000000, -30.25000000, 1500.00000000, -2000.00000000, Van der Grinten, "
             "units=Meters"},
        {21, "21, 6370997.00000000, -30.25000000, 1500.00000000, -2000.00000000, Robinson, units=Meters"},
        {25, "25, 6370997.00000000, -30.25000000, 1500.00000000, -2000.00000000, Mollweide, units=Meters"},
        {27, "27, 6370997.00000000, -30.25000000, 1500.00000000, -2000.00000000, Hammer, units=Meters"},
        {28, "28, 6370997.00000000, -30.25000000, 1500.00000000, -2000.00000000, Wagner IV, units=Meters"},
        {29, "29, 6370997.00000000, -30.25000000, 1500.00000000, -2000.00000000, Wagner VII, units=Meters"},
    };
    for (const Case& c : cases) {
        CCartographicNavigation nav;
        nav.projectionCode = c.code;
        nav.latitude = 12.5;
        nav.longitude = -30.25;
        nav.standardParallel1 = 20;
        nav.standardParallel2 = 60;
        nav.falseEasting = 1.5;
        nav.falseNorthing = -2;
        EXPECT_EQ(nav.GetENVIProjectionInfo(), c.text) << c.code;
        // The definition is the same text between a comment line and a line end. Both line ends
        // are CR LF whatever the platform.
        EXPECT_EQ(nav.GetENVIProjectionDefinition(),
                  std::string("; Projection definition for ENVI map projections file (map_proj.txt)\r\n") + c.text +
                      "\r\n");
    }

    CCartographicNavigation nav;
    nav.width = 1001;
    nav.pixelSize = 2.5;
    nav.spheroidCode = 19;  // no ENVI datum name
    // The empty datum name still takes its place between two commas, so the fields after it do not
    // shift. The pixel size of 2.5 km is written as 2500 m.
    EXPECT_EQ(nav.GetENVIMapInfo(),
              "map info = { Mercator, 500, 500, 0.00000000, 0.00000000, 2500.00000000, 2500.00000000, , "
              "units=Meters }\r\n"
              "projection info = { 20, 6370997.00000000, 6370997.00000000, 0.00000000, 0.00000000, 0.00000000, "
              "0.00000000, , Mercator, units=Meters }\r\n"
              "pixel size = { 2500.00000000, 2500.00000000, units=Meters }\r\n");
}

// Navigations of two projections, and a second map of one of them (GCTP keeps one prepared
// map per projection, so that one is prepared again whenever the other map of it was used
// last), used in turn from two threads give exactly what each gives alone.
TEST(CartographicNavigationThreads, TwoProjectionsUsedAlternatelyGiveWhatEachGivesAlone) {
    CCartographicNavigation mercator;
    CCartographicNavigation stereo;
    stereo.projectionCode = 10;
    stereo.latitude = 50;
    stereo.longitude = 10;
    CCartographicNavigation shifted;
    // Like the first map this is projection 5, but with other parameters, so the two compete for
    // the same prepared state in GCTP.
    shifted.longitude = 40;
    shifted.latitude = 30;
    const CCartographicNavigation* maps[3] = {&mercator, &stereo, &shifted};
    struct Result {
        double c, l, lat, lon;
    };
    // The moduli differ, so no pair of latitude and longitude and no pixel repeats within the 2000
    // steps. Refusals are recorded as fixed values, which makes a wrongly refused or wrongly
    // accepted point count as a mismatch too.
    auto run = [](const CCartographicNavigation& nav, int i) {
        Result r{};
        const double lat = -60 + (i % 120), lon = -60 + (i % 131);
        if (!nav.LatLonToPixel(lat, lon, &r.c, &r.l)) r.c = r.l = -1;
        if (!nav.PixelToLatLon(i % 300 - 150, i % 170 - 85, &r.lat, &r.lon)) r.lat = r.lon = -999;
        return r;
    };
    constexpr int kCount = 2000;
    std::vector<Result> alone[3];
    // The expected results are computed one map after another, before the threads start. From then
    // on they are only read and need no lock.
    for (int m = 0; m < 3; ++m)
        for (int i = 0; i < kCount; ++i) alone[m].push_back(run(*maps[m], i));

    int mismatches[2] = {0, 0};
    auto worker = [&](int index) {
        for (int i = 0; i < kCount; ++i) {
            // Each thread changes map at every step, and at equal i the two threads are on
            // different maps. Mercator and its shifted twin alternate around the stereographic
            // map, so GCTP's state for projection 5 has to be prepared again and again.
            const int m = (i + index) % 3;
            const Result r = run(*maps[m], i);
            const Result& expected = alone[m][static_cast<size_t>(i)];
            // Result is four doubles without padding, so comparing bytes demands the same bits and
            // not merely close values. Each thread counts in its own element, which is read only
            // after both joins.
            if (std::memcmp(&r, &expected, sizeof r) != 0) ++mismatches[index];
        }
    };
    std::thread one(worker, 0), two(worker, 1);
    one.join();
    two.join();
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
}

}  // namespace
}  // namespace halvarn
