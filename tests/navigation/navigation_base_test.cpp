// The navigation base: factory and registration, display mapping, stored form, read-out texts
// and geostationary viewing angles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <vector>

#include "navigation/navigation.h"
#include "navigation/navigation_factory.h"
#include "platform/archive_stream.h"
#include "support/comma_locale.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// A geometry of 3712 x 928 native pixels whose direction the test chooses.
class CGridNavigation : public CNavigation {
public:
    CGridNavigation() : CNavigation(kTypeMSGXRIT) {}
    bool IsColumnReversed() const override { return reversed; }
    bool IsLineReversed() const override { return reversed; }
    int GetColumns() const override { return 3712; }
    int GetLines() const override { return 928; }
    bool reversed = false;
};

std::unique_ptr<CNavigation> MakeGrid() { return std::make_unique<CGridNavigation>(); }

std::vector<uint8_t> Stored(CNavigation& navigation) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    navigation.Serialize(ar);
    ar.Flush();
    return bytes;
}

std::unique_ptr<CNavigation> Load(std::vector<uint8_t> bytes) {
    CArchiveStream ar(&bytes, CArchiveStream::kLoad);
    return CNavigation::CreateFromArchive(ar);
}

TEST(NavigationFactory, MakesTheRegisteredClassesAndNoOthers) {
    EXPECT_EQ(CNavigation::CreateByType(0)->GetType(), 0);
    EXPECT_EQ(CNavigation::CreateByType(1)->GetType(), 1);
    for (int id : {-1, 2, 12, 13, 1000}) EXPECT_EQ(CNavigation::CreateByType(id), nullptr) << id;
    EXPECT_EQ(CNavigation::Clone(nullptr), nullptr);

    // A later library's class joins the table once, under an id of the type table only.
    EXPECT_FALSE(RegisterNavigationType(13, &MakeGrid));
    EXPECT_FALSE(RegisterNavigationType(1, &MakeGrid));
    EXPECT_FALSE(RegisterNavigationType(2, nullptr));
    EXPECT_TRUE(RegisterNavigationType(2, &MakeGrid));
    EXPECT_FALSE(RegisterNavigationType(2, &MakeGrid));
    auto grid = CNavigation::CreateByType(2);
    ASSERT_NE(grid, nullptr);
    EXPECT_NE(dynamic_cast<CGridNavigation*>(grid.get()), nullptr);

    // Clone gives the same class with defaults; CopyFrom then copies all but the type id.
    grid->divisor = 3;
    grid->columnShift = -4;
    grid->yScale = 1.748;
    auto clone = CNavigation::Clone(grid.get());
    ASSERT_TRUE(clone->IsSameType(grid.get()));
    EXPECT_EQ(clone->divisor, 1.0);
    clone->CopyFrom(*grid);
    EXPECT_EQ(Stored(*clone), Stored(*grid));
    EXPECT_FALSE(clone->IsSameType(CNavigation::CreateByType(0).get()));
    EXPECT_FALSE(clone->IsSameType(nullptr));

    // A stored navigation of that id now reads back into the registered class.
    auto loaded = Load(Stored(*grid));
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(dynamic_cast<CGridNavigation*>(loaded.get()), nullptr);
    EXPECT_EQ(loaded->yScale, 1.748);
}

TEST(NavigationDisplay, MapsDisplayAndNativePixels) {
    CNavigation none;
    double x = -1, y = -1;
    EXPECT_EQ(none.GetDisplayWidth(), 0);
    EXPECT_EQ(none.GetDisplayHeight(), 0);
    EXPECT_FALSE(none.NativeToDisplay(0, 0, &x, &y));
    EXPECT_EQ(x, 0.0);  // written even when outside
    EXPECT_FALSE(none.PixelToLatLon(0, 0, &x, &y));
    EXPECT_FALSE(none.GetViewingAnglesAtDisplay(0, 0, &x, &y));

    CGridNavigation grid;
    grid.divisor = 3;
    EXPECT_EQ(grid.GetDisplayWidth(), 1237);  // 1237.33 + 0.5, truncated
    EXPECT_EQ(grid.GetDisplayHeight(), 309);

    struct Case {
        bool reversed;
        int display, native;  // display column -> native column
        int nativeBack, displayBack;  // native column -> display column
    };
    for (const Case c : {Case{false, 3, 6, 7, 4}, Case{true, 3, 6, 7, 3}}) {
        grid.divisor = 2;
        grid.reversed = c.reversed;
        int out[2];
        ASSERT_TRUE(grid.DisplayToNative(c.display, c.display, out));
        EXPECT_EQ(out[0], c.native);
        EXPECT_EQ(out[1], c.native);
        ASSERT_TRUE(grid.NativeToDisplayInt(c.nativeBack, c.nativeBack, out));
        EXPECT_EQ(out[0], c.displayBack);
        EXPECT_EQ(out[1], c.displayBack);
    }

    // Offsets and scales: display (10, 10) with offsets (2, -4) and scales (1, 2).
    grid.reversed = false;
    grid.divisor = 1;
    grid.columnOffset = 2;
    grid.lineOffset = -4;
    grid.yScale = 2;
    int out[2];
    ASSERT_TRUE(grid.DisplayToNative(10, 10, out));
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(out[1], 3);
    ASSERT_TRUE(grid.NativeToDisplay(12, 3, &x, &y));
    EXPECT_EQ(x, 10.0);
    EXPECT_EQ(y, 10.0);
    // Outside the display: false, the offsets are still taken off.
    EXPECT_FALSE(grid.NativeToDisplayInt(3712, 0, out));
    EXPECT_EQ(out[0], 3710);
    EXPECT_FALSE(grid.DisplayToNative(0, 0, nullptr));

    // Absurd stored settings give false, never an overflowing cast.
    grid.xScale = 0;
    EXPECT_FALSE(grid.DisplayToNative(5, 5, out));
    EXPECT_EQ(grid.GetDisplayWidth(), 0);
}

TEST(NavigationArchive, StoresTheBasePartAndReadsOlderVersions) {
    CNavigation base;
    base.columnOffset = 5;
    base.lineOffset = -6;
    base.divisor = 2.5;
    base.viewOriginColumn = 7;
    base.viewOriginLine = 8;
    base.columnShift = 9;
    base.lineShift = -10;
    base.xScale = 1.25;
    base.yScale = 1.748;
    const std::vector<uint8_t> bytes = Stored(base);
    ASSERT_EQ(bytes.size(), 4u * 8 + 8 * 3);
    EXPECT_EQ(bytes[0], 0);  // type id first, then version 3
    EXPECT_EQ(bytes[4], 3);
    auto back = Load(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Stored(*back), bytes);

    // Version 1 lacks shifts and scales, version 2 the scales.
    for (int version : {1, 2}) {
        std::vector<uint8_t> old;
        CArchiveStream ar(&old, CArchiveStream::kStore);
        ar << int32_t{0} << int32_t(version) << int32_t{5} << int32_t{-6} << 2.5 << int32_t{7} << int32_t{8};
        if (version == 2) ar << int32_t{9} << int32_t{-10};
        ar.Flush();
        auto loaded = Load(old);
        ASSERT_NE(loaded, nullptr) << version;
        EXPECT_EQ(loaded->divisor, 2.5);
        EXPECT_EQ(loaded->viewOriginLine, 8);
        EXPECT_EQ(loaded->columnShift, version == 2 ? 9 : 0);
        EXPECT_EQ(loaded->lineShift, version == 2 ? -10 : 0);
        EXPECT_EQ(loaded->xScale, 1.0);
        EXPECT_EQ(loaded->yScale, 1.0);
    }

    // A short archive, an unknown id and a storing archive give no navigation.
    EXPECT_EQ(Load(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)), nullptr);
    std::vector<uint8_t> unknown = bytes;
    unknown[0] = 42;
    EXPECT_EQ(Load(unknown), nullptr);
    std::vector<uint8_t> sink;
    CArchiveStream storing(&sink, CArchiveStream::kStore);
    EXPECT_EQ(CNavigation::CreateFromArchive(storing), nullptr);
    EXPECT_TRUE(sink.empty());
}

TEST(NavigationText, FormatsLatitudeAndLongitude) {
    struct Case {
        double value;
        int style;
        bool latitude;
        const char* text;
    };
    const Case cases[] = {
        {-0.5, 2, true, "00\xB0" "30.000'S"},
        {7.25, 3, false, "007\xB0" "15'00.0\"E"},
        {51.4779, 0, true, "51.48\xB0N"},
        {-0.0015, 0, false, "000.00\xB0W"},
        {5.0, 0, true, "05.00\xB0N"},
        {-123.456789, 1, false, "123.4568\xB0W"},
        {12.3456, 1, true, "12.3456\xB0N"},
        {-33.25, 4, true, "33.2500\xB0S"},
        {179.999, 5, false, "180.00\xB0" "E"},
        {0.0, 0, true, "00.00\xB0N"},
        {10.0, 6, true, ""},
        {10.0, -1, false, ""},
    };
    for (const Case& c : cases) {
        const std::string text =
            c.latitude ? CNavigation::FormatLatitude(c.value, c.style) : CNavigation::FormatLongitude(c.value, c.style);
        EXPECT_EQ(text, c.text) << c.value << " style " << c.style;
    }
}

TEST(NavigationText, KeepsTheDecimalPointUnderADecimalCommaLocale) {
    test::ScopedCommaLocale comma;
    ASSERT_TRUE(comma.valid()) << "no decimal-comma locale (locales package)";
    EXPECT_EQ(CNavigation::FormatLatitude(12.5, 0), "12.50\xB0N");
}

TEST(NavigationViewingAngles, GeostationaryAngles) {
    double zenith = -1, azimuth = -1;
    // 60 degrees east of a satellite at 0, 0: range about 39367 km.
    ASSERT_TRUE(CNavigation::ComputeGeostationaryViewingAngles(0, 60, 0, 0, 42164.0, &zenith, &azimuth));
    EXPECT_NEAR(zenith, std::asin(42164.0 * std::sin(M_PI / 3) / std::sqrt(1818400000.0 - 537250000.0 * 0.5)) *
                            57.29577951308232,
                1e-12);
    EXPECT_NEAR(zenith, 68.06, 0.01);
    EXPECT_DOUBLE_EQ(azimuth, -90.0);
    // West of the satellite the azimuth turns positive; north of it the quotient is 0.
    ASSERT_TRUE(CNavigation::ComputeGeostationaryViewingAngles(10, -20, 0, 0, 42164.0, &zenith, &azimuth));
    EXPECT_GT(azimuth, 0);
    ASSERT_TRUE(CNavigation::ComputeGeostationaryViewingAngles(30, 0, 0, 0, 42164.0, &zenith, &azimuth));
    EXPECT_EQ(azimuth, 0.0);
    // The sine rule beyond 1 (a low orbit's radius far from the point) is held at 90.
    ASSERT_TRUE(CNavigation::ComputeGeostationaryViewingAngles(0, 80, 0, 0, 1e6, &zenith, nullptr));
    EXPECT_EQ(zenith, 90.0);

    // At the sub-satellite point the zenith is 0 and the azimuth has no value: not written.
    zenith = azimuth = -1;
    EXPECT_FALSE(CNavigation::ComputeGeostationaryViewingAngles(0, 145, 0, 145, 42164.0, &zenith, &azimuth));
    EXPECT_EQ(zenith, 0.0);
    EXPECT_EQ(azimuth, -1.0);
    EXPECT_TRUE(CNavigation::ComputeGeostationaryViewingAngles(0, 145, 0, 145, 42164.0, &zenith, nullptr));
}

TEST(NavigationFiles, SaveAndLoadNavFiles) {
    test::TempDir dir;
    const std::string path = (dir / "base.nav").string();
    CNavigation base;
    base.divisor = 4;
    ASSERT_TRUE(base.SaveToFile(path));
    auto loaded = CNavigation::LoadFromFile(path);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->divisor, 4.0);

    // A file of an id no class answers to, a missing file, a folder that does not exist.
    std::vector<uint8_t> bytes = Stored(base);
    bytes[0] = 13;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    EXPECT_EQ(CNavigation::LoadFromFile(path), nullptr);
    std::string why;
    EXPECT_EQ(CNavigation::LoadFromFile(path, &why), nullptr);
    EXPECT_EQ(why, "not a navigation file");
    EXPECT_EQ(CNavigation::LoadFromFile((dir / "missing.nav").string()), nullptr);
    EXPECT_FALSE(base.SaveToFile((dir / "no-such-folder" / "base.nav").string()));

    // A stored navigation padded out to 20 GB (sparse) is refused before a byte is read.
    ASSERT_TRUE(base.SaveToFile(path));
    ASSERT_EQ(::truncate(path.c_str(), off_t{20} << 30), 0);
    EXPECT_EQ(CNavigation::LoadFromFile(path, &why), nullptr);
    EXPECT_EQ(why, "too large: 21474836480 bytes, where no such file is larger than 1048576");

    // While another writer holds the file it is neither read nor overwritten.
    ASSERT_TRUE(base.SaveToFile(path));
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(CNavigation::LoadFromFile(path), nullptr);
    base.divisor = 8;
    EXPECT_FALSE(base.SaveToFile(path));
    ::close(fd);
    loaded = CNavigation::LoadFromFile(path);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->divisor, 4.0);
}

}  // namespace
}  // namespace halvarn
