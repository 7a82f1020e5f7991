// The GOES GLM and MTG LI readers on the real GLM file and on ncgen-made files, with
// python3-netcdf4 as the independent reading of each file's flashes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/lightning_fixtures.h"
#include "outputs/lightning_readers.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// The fields stand in the order in which the Python scripts print them.
struct Row {
    double time, duration, latitude, longitude;
};

// Stops at the first text that does not complete four numbers, and a partial row is not added. A
// script that prints nothing therefore gives no rows, which the size check in ExpectFlashes
// reports if the reader did find flashes.
std::vector<Row> ParseRows(const std::string& text) {
    std::vector<Row> rows;
    std::istringstream in(text);
    Row row{};
    while (in >> row.time >> row.duration >> row.latitude >> row.longitude) rows.push_back(row);
    return rows;
}

// Compares the reader's flashes with the oracle's, value by value.
void ExpectFlashes(const TLightningFlashList& flashes, const std::vector<Row>& expected, double timeTolerance) {
    // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves only this
    // function; the calling test goes on.
    ASSERT_EQ(flashes.size(), expected.size());
    for (size_t i = 0; i < flashes.size(); ++i) {
        SCOPED_TRACE("flash " + std::to_string(i));
        const TLightningFlash& f = flashes[i];
        // A flash time is held as whole seconds plus a fraction, so the sum is compared and the
        // fraction is then held to the range from 0 up to but not including 1. Without that range
        // check, 100 + 1.5 would pass for 101.5.
        EXPECT_NEAR(static_cast<double>(f.time.GetTime()) + f.timeFraction, expected[i].time, timeTolerance);
        EXPECT_GE(f.timeFraction, 0.0);
        EXPECT_LT(f.timeFraction, 1.0);
        EXPECT_NEAR(f.duration, expected[i].duration, 1e-4);
        EXPECT_NEAR(f.latitude, expected[i].latitude, 1e-4);
        EXPECT_NEAR(f.longitude, expected[i].longitude, 1e-4);
    }
}

bool HaveTools() { return test::HaveProgram("ncgen") && test::HaveProgram("python3"); }

// Gives each test its own directory and output objects. Within one test, set and flashes are
// reused by successive Read calls, so later reads also show that old results are replaced.
class LightningReaders : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests need no check of their
        // own.
        if (!HaveTools()) GTEST_SKIP() << "ncgen or python3 missing";
    }
    // The name must differ for each file a test still needs, since a second call with the same
    // name writes to the same path. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    fs::path Glm(const test::GLMSpec& spec, const std::string& name = "glm.nc") {
        const fs::path path = dir / name;
        EXPECT_TRUE(test::MakeNetCDF(path, test::GLMCdl(spec)));
        return path;
    }
    fs::path Li(const test::LISpec& spec, const std::string& name = "li.nc") {
        const fs::path path = dir / name;
        EXPECT_TRUE(test::MakeNetCDF(path, test::LICdl(spec), "nc4"));
        return path;
    }

    test::TempDir dir;
    TLightningDataSet set;
    TLightningFlashList flashes;
};

TEST_F(LightningReaders, TheRealGLMFileReadsAsPythonNetCDF4ReadsIt) {
    const fs::path path = test::SharedDir() / "testdata/glm/OR_GLM-L2-LCFA_G16_s20181830433000_e20181830433200_c20181830433231.nc";
    // The real file is optional: without it only this test is skipped, and the generated files
    // still cover the reader.
    if (!fs::exists(path)) GTEST_SKIP() << "no real GLM file";
    CGLMFlashReader reader;
    ASSERT_TRUE(reader.Read(path.string(), 16, "GLM L2", &set, &flashes)) << reader.GetError();
    EXPECT_EQ(reader.GetDeclaredCount(), 302);
    EXPECT_EQ(reader.GetSkippedForQuality(), 10);
    EXPECT_EQ(reader.GetSkippedInvalid(), 0);
    // The product's 20 s: 2018-07-02 04:33:00 to 04:33:20 UTC.
    EXPECT_EQ(set.startTime.GetTime(), 1530505980);
    EXPECT_EQ(set.endTime.GetTime(), 1530506000);
    EXPECT_EQ(set.satellite, 16);
    EXPECT_EQ(set.source, "GLM L2");
    ExpectFlashes(flashes, ParseRows(test::PythonGLMFlashes(path)), 1e-3);
    for (const TLightningFlash& f : flashes) {
        // The lower limit leaves one second of room for a flash that begins just before the
        // product's start bound.
        EXPECT_GE(f.time.GetTime(), set.startTime.GetTime() - 1);
        EXPECT_LE(f.time.GetTime(), set.endTime.GetTime());
    }
}

TEST_F(LightningReaders, GLMOffsetsAreScaledFromTheFirstBoundWithoutUnits) {
    // First event 1.25 s, last 1.75 s, start bound 100.5 s.
    CGLMFlashReader reader;
    ASSERT_TRUE(reader.Read(Glm({}).string(), 3, "GLM", &set, &flashes)) << reader.GetError();
    // The bounds are 100.5 and 120.5; the data set's times keep only the whole seconds.
    EXPECT_EQ(set.startTime.GetTime(), kLightningEpoch + 100);  // 2000-01-01 12:01:40
    EXPECT_EQ(set.endTime.GetTime(), kLightningEpoch + 120);
    ASSERT_EQ(flashes.size(), 2u);  // the third ends before it starts
    // The half second of the start bound counts here: 100.5 + 5 x 0.25 = 101.75, which splits into
    // 101 and 0.75. The end is 100.5 + 7 x 0.25 = 102.25, hence the duration of 0.5.
    EXPECT_EQ(flashes[0].time.GetTime(), kLightningEpoch + 101);  // 12:01:41
    EXPECT_DOUBLE_EQ(flashes[0].timeFraction, 0.75);
    EXPECT_DOUBLE_EQ(flashes[0].duration, 0.5);
    EXPECT_DOUBLE_EQ(flashes[0].latitude, 10.5);
    // Both raw offsets are 8, so the flash lasts no time at all and is still kept.
    EXPECT_DOUBLE_EQ(flashes[1].duration, 0.0);
    EXPECT_DOUBLE_EQ(flashes[1].longitude, 100.125);

    test::GLMSpec flagged;
    // Any nonzero flag rejects a flash. The third one also ends before it starts, yet it is
    // counted under quality.
    flagged.quality = "1, 2, 3";
    ASSERT_TRUE(reader.Read(Glm(flagged, "flagged.nc").string(), 3, "GLM", &set, &flashes));
    EXPECT_TRUE(flashes.empty());
    EXPECT_EQ(reader.GetSkippedForQuality(), 3);
}

TEST_F(LightningReaders, LaterGLMFilesWithUnsignedOffsetsInSeconds) {
    // As later products store them: unsigned shorts counting seconds from the units' date;
    // 40000 and 65000 are above what a signed short holds.
    test::GLMSpec later;
    later.offsetAttributes =
        "_Unsigned = \"true\" ; scale_factor = 0.0003814756f ; add_offset = -5.f ; units = \"seconds since 2023-03-01 "
        "10:00:00.000\" ; _FillValue = -1s ;";
    later.first = "40000, 100, -1";  // -1: the fill value
    later.last = "65000, 200, 300";
    later.bounds = "730936800, 730936820";  // 2023-03-01 10:00:00 and :20 after the epoch
    const fs::path path = Glm(later);
    CGLMFlashReader reader;
    ASSERT_TRUE(reader.Read(path.string(), 16, "GLM", &set, &flashes)) << reader.GetError();
    // The bounds have no units attribute and count from kLightningEpoch, while the offsets count
    // from the date in their own units; both lead to the same instant here.
    EXPECT_EQ(set.startTime.GetTime(), 1677664800);
    // The third flash has a valid last offset, but a fill value in either one is enough to make it
    // invalid.
    EXPECT_EQ(reader.GetSkippedInvalid(), 1);
    ExpectFlashes(flashes, ParseRows(test::PythonGLMFlashes(path)), 1e-3);
    ASSERT_EQ(flashes.size(), 2u);
    // Taken as a signed short, 40000 would be -25536 and the flash would begin about 14.7 s before
    // the units' date. The duration would not reveal this, as both offsets would shift by the same
    // amount.
    EXPECT_EQ(flashes[0].time.GetTime(), 1677664800 + 10);  // 40000 x 0.000381 - 5 = 10.26 s
    // The raw difference is 25000, which gives about 9.54 s.
    EXPECT_GT(flashes[0].duration, 9.0);
}

TEST_F(LightningReaders, MTGLIFlashTimesCountFromTheirUnits) {
    const fs::path path = Li({});
    CMTGLIFlashReader reader;
    ASSERT_TRUE(reader.Read(path.string(), 70, "MTG-I1", &set, &flashes)) << reader.GetError();
    EXPECT_EQ(set.startTime.GetTime(), 1704110400);  // 2024-01-01 12:00:00
    EXPECT_EQ(set.endTime.GetTime(), 1704110430);
    EXPECT_EQ(set.source, "MTG-I1");
    // Duration -1 is skipped, 0 kept.
    ASSERT_EQ(flashes.size(), 2u);
    // This is the second flash of the file, as the one with duration -1 has already gone.
    EXPECT_EQ(flashes[0].duration, 0.0);
    EXPECT_DOUBLE_EQ(flashes[1].duration, 0.25);
    ExpectFlashes(flashes, ParseRows(test::PythonLIFlashes(path)), 1e-3);
    // 757425610.5 s after 2000-01-01 00:00:00 is 2024-01-01 12:00:10.5, not 12 hours later.
    EXPECT_EQ(flashes[0].time.GetTime(), 1704110410);
    // One half is exact in binary, so no tolerance is needed beyond that of the macro.
    EXPECT_DOUBLE_EQ(flashes[0].timeFraction, 0.5);

    test::LISpec noUnits;  // without units: the format's own epoch, 12:00
    noUnits.timeUnits.clear();
    ASSERT_TRUE(reader.Read(Li(noUnits, "nounits.nc").string(), 70, "MTG-I1", &set, &flashes));
    // The same raw number now counts from noon instead of midnight, so the flash falls 43200 s
    // later than in the file with units.
    EXPECT_EQ(flashes[0].time.GetTime(), kLightningEpoch + 757425610);
}

// Each spec below spoils one thing in an otherwise valid file, so the expected message can be tied
// to that fault.
TEST_F(LightningReaders, BadFilesFailWithTheirMessagesAndGiveNothing) {
    const fs::path glm = Glm({});
    // Products come as netCDF-4 files; cut short, HDF5 refuses them.
    const fs::path whole = dir / "whole.nc";
    ASSERT_TRUE(test::MakeNetCDF(whole, test::GLMCdl({}), "nc4"));
    const std::string cut = (dir / "cut.nc").string();
    {
        std::ifstream in(whole, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 100);
    }
    // A classic header that claims 822 million dimensions in 16 bytes.
    const std::string hostile = (dir / "hostile.nc").string();
    // The length is given because the text contains zero bytes; without it the string would end
    // after the first four characters.
    std::ofstream(hostile, std::ios::binary) << std::string("CDF\x01\0\0\0\0\0\0\0\x0a\x31\0\0\x01", 16);
    test::GLMSpec missing;
    missing.omit = "flash_lat";
    test::GLMSpec oversized;
    // The dimension stays at 3, so reading 10 values runs past its bound.
    oversized.count = 10;
    test::GLMSpec negative;
    negative.count = -3;
    test::GLMSpec noScale;
    noScale.offsetAttributes = "add_offset = 0.f ;";
    test::LISpec month13;
    month13.coverageStart = "20241301120000";
    test::LISpec short13;
    short13.coverageStart = "2024010112000";
    test::LISpec badEnd;
    badEnd.coverageEnd = "2024-01-01T12:00:30Z";
    test::LISpec noStart;
    noStart.coverageStart.clear();
    test::LISpec noLongitude;
    noLongitude.omit = "longitude";

    // The li flag picks the reader, and message is a part of the error text, not the whole of it.
    struct Case {
        const char* what;
        bool li;
        std::string path;
        std::string message;
    };
    // The files are written while this table is being built, which is why each has its own name. A
    // positive number in a message is a system error, a negative one comes from the netCDF
    // library. The cut file's entry fixes only the sign, leaving the exact code open.
    const Case cases[] = {
        {"missing file", false, (dir / "none.nc").string(), "Error 2 (No such file or directory) while opening file"},
        {"cut short", false, cut, "Error -"},
        {"hostile classic header", false, hostile, "Error -51 (NetCDF: Unknown file format) while opening file"},
        {"missing variable", false, Glm(missing, "missing.nc").string(), "(NetCDF: Variable not found) while reading from file"},
        {"count above its dimension", false, Glm(oversized, "oversized.nc").string(),
         "(NetCDF: Start+count exceeds dimension bound) while reading from file"},
        {"negative count", false, Glm(negative, "negative.nc").string(), "while reading from file"},
        {"offset without a scale", false, Glm(noScale, "noscale.nc").string(), "(NetCDF: Attribute not found) while reading"},
        {"month 13", true, Li(month13, "m13.nc").string(), "Invalid time coverage start for file"},
        {"13 characters", true, Li(short13, "c13.nc").string(), "Invalid time coverage start for file"},
        {"no start", true, Li(noStart, "nostart.nc").string(), "Invalid time coverage start for file"},
        {"end not in digits", true, Li(badEnd, "badend.nc").string(), "Invalid time coverage end for file"},
        {"no longitude", true, Li(noLongitude, "nolon.nc").string(), "(NetCDF: Variable not found) while reading from file"},
        {"a GLM file as LI", true, glm.string(), "(NetCDF: Invalid dimension ID or name) while reading from file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh readers for each case ensure that an error text left from the previous case cannot
        // satisfy the checks.
        CGLMFlashReader glmReader;
        CMTGLIFlashReader liReader;
        // The two readers are different types, so one side is cast to the base class to give the
        // conditional a common type; the other then converts by itself.
        CLightningFileReader& reader = c.li ? static_cast<CLightningFileReader&>(liReader) : glmReader;
        // The list starts with five flashes, so finding it empty afterwards proves that the failed
        // Read cleared it.
        flashes.assign(5, TLightningFlash());
        EXPECT_FALSE(reader.Read(c.path, 1, "x", &set, &flashes));
        EXPECT_NE(reader.GetError().find(c.message), std::string::npos) << reader.GetError();
        EXPECT_NE(reader.GetError().find("\"" + c.path + "\""), std::string::npos) << reader.GetError();
        EXPECT_TRUE(flashes.empty());
    }
}

// Works on plain texts without the fixture, so it runs even where ncgen and python3 are missing.
TEST(LightningTimes, CoverageTextsAndUnits) {
    struct Coverage {
        const char* text;
        bool ok;
        int64_t time;
    };
    // Fourteen digits are accepted, also with a fraction and Z after them. The refused texts
    // include the second before 1970, day 32, hour 24, minute 60, a date with separators and an
    // empty text.
    const Coverage coverages[] = {
        {"20240101120000", true, 1704110400},      {"19700101000000.000Z", true, 0},
        {"30001231235959", true, 32535215999},     {"19691231235959", false, 0},
        {"20240132000000", false, 0},              {"20240101240000", false, 0},
        {"20240101126000", false, 0},              {"2024-01-01T12:00", false, 0},
        {"", false, 0},
    };
    for (const Coverage& c : coverages) {
        SCOPED_TRACE(c.text);
        // No expected time is -1, so the case that expects 0 passes only if the parser really
        // writes its result.
        int64_t time = -1;
        EXPECT_EQ(CMTGLIFlashReader::ParseTimeCoverage(c.text, &time), c.ok);
        if (c.ok) {
            EXPECT_EQ(time, c.time);
        }
    }
    // perUnit is the number of seconds in one unit and base the reference date in seconds since
    // 1970. hasBase tells a missing date apart from a date whose base is 0.
    struct Units {
        const char* text;
        bool ok;
        double perUnit, base;
        bool hasBase;
    };
    // Both a space and a T may separate date and time, and a fraction of a second is kept in base.
    // Empty units count as seconds without a date, whereas days and an unreadable date are
    // refused.
    const Units units[] = {
        {"milliseconds since 2018-07-02 04:33:00.000", true, 1e-3, 1530505980.0, true},
        {"seconds since 2000-01-01 00:00:00.0", true, 1.0, 946684800.0, true},
        {"seconds since 2000-01-01T12:00:00.5Z", true, 1.0, 946728000.5, true},
        {"s", true, 1.0, 0.0, false},
        {"", true, 1.0, 0.0, false},
        {"days since 2000-01-01", false, 0, 0, false},
        {"seconds since yesterday", false, 0, 0, false},
    };
    for (const Units& u : units) {
        SCOPED_TRACE(u.text);
        double perUnit = 0, base = 0;
        bool hasBase = false;
        ASSERT_EQ(ParseTimeUnits(u.text, &perUnit, &base, &hasBase), u.ok);
        // After a refusal the outputs are not compared, so the zeros in those rows are only
        // fillers.
        if (!u.ok) continue;
        EXPECT_EQ(perUnit, u.perUnit);
        EXPECT_EQ(hasBase, u.hasBase);
        EXPECT_DOUBLE_EQ(base, u.base);
    }
    TLightningFlash flash;
    // 100.75 is exact in binary, which allows the fraction to be compared for equality.
    SplitFlashTime(100.75, &flash);
    EXPECT_EQ(flash.time.GetTime(), 100);
    EXPECT_EQ(flash.timeFraction, 0.75);
}

}  // namespace
}  // namespace halvarn
