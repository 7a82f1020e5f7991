// MTG LI files: everything the system files by, derived from the name alone.
#include "missions/mtg_li_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/time_ex.h"
#include "missions/mtg_names.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// A name of the EUMETCast form with the given product part and nominal (eighth "_" field) time.
std::string Name(const std::string& part, const char* time = "20250615000030") {
    // The time must stay in the eighth "_" field, so a part may hold no underscore. Hyphens inside
    // the part count even with nothing between them: "LI-2-LFL--FD--CHK" and "LI-2-----CHK" both
    // have CHK in seventh place, which is how a row can leave out product and coverage.
    return std::string("W_XX-EUMETSAT-Darmstadt,IMG+SAT,") + part + "_C_EUMT_20250615000118_L2PF_OPE_" + time +
           "_20250615000100_N__O_0001_0002.nc";
}

// A file object on an empty file of that name (Open records the file's time as the fallback).
struct NamedFile {
    explicit NamedFile(const std::string& name) {
        path = dir / name;
        // The stream is a temporary, closed at the end of this statement, so the byte is written
        // before Open looks at the file.
        std::ofstream(path).put('x');
        // gtest's ASSERT macros cannot be used in a constructor, so a failed open is recorded here
        // and the test body still runs.
        EXPECT_TRUE(file.Open(path.string(), false));
    }
    test::TempDir dir{"li"};
    std::filesystem::path path;
    CMTGLIFile file;
};

// Takes a non-const file because the enumeration moves a position kept inside it;
// GetFirstProductName starts it again, so repeated calls should agree.
std::vector<std::string> Products(CAcquiredFile& file) {
    std::vector<std::string> products;
    std::string product;
    // The limit of 10 turns an enumeration that does not end into a failed comparison instead of a
    // hang. The string is cleared before the next call, so a name left over from the last one
    // cannot pass as new.
    for (bool more = file.GetFirstProductName(&product, true); more && products.size() < 10;
         product.clear(), more = file.GetNextProductName(&product, true))
        products.push_back(product);
    return products;
}

TEST(MTGLIFile, NamesTable) {
    const struct Row {
        std::string part;
        const char* time;
        // "LI L2" needs both the instrument and the level: the LI-1B and FCI-2 rows give "Unknown"
        // here, yet their type, coverage and product are still read.
        const char* source;
        // BODY gives 0, TRAIL 1 and the unchunked "x-x" 2, provided the container is NC4E; the
        // BUFR row gives -1 although it is a body.
        int type;
        const char* typeName;
        const char* subtype;
        // Only FD has a service in these rows. For Q4 the code is -1 while the subtype shows the
        // raw "Q4"; with no coverage both are unknown.
        int service;
        const char* serviceName;
        // A code the class knows gives its description, an unknown one such as XYZ is used as it
        // stands, and an empty one gives "Unknown".
        const char* product;
        // MTI1 to MTI4 map to 68 to 71, MTI1 also in lower case, and MTI5 maps to -1.
        int spacecraft;
        int64_t expectedTime;  // 0: the file's own time
    } rows[] = {
        {"MTI1+LI-2-LFL--FD--CHK-BODY--ARC-NC4E", "20250615120000", "LI L2", 0, "Lightning data", "Full disc", 0,
         "FDSS", "Lightning flashes", 68, UTCSecondsFromDate(2025, 6, 15, 12, 0, 0)},
        {"MTI1+LI-2-LFL--FD--CHK-TRAIL--ARC-NC4E", "20250615120000", "LI L2", 1, "Repeat cycle trailer", "Full disc",
         0, "FDSS", "Lightning flashes", 68, UTCSecondsFromDate(2025, 6, 15, 12, 0, 0)},
        {"MTI2+LI-2-LEF--FD--x-x--ARC-NC4E", "20250615120000", "LI L2", 2, "NetCDF data", "Full disc", 0, "FDSS",
         "Filtered lightning events", 69, UTCSecondsFromDate(2025, 6, 15, 12, 0, 0)},
        {"MTI3+LI-2-LGR--FD--CHK-BODY---BUFR", "20250615120000", "LI L2", -1, "Unknown", "Full disc", 0, "FDSS",
         "Lightning groups", 70, UTCSecondsFromDate(2025, 6, 15, 12, 0, 0)},
        // Not rounded to a repeat cycle.
        {"MTI4+LI-2-AF--FD--CHK-BODY---NC4E", "20250615120030", "LI L2", 0, "Lightning data", "Full disc", 0, "FDSS",
         "Accumulated flashes", 71, UTCSecondsFromDate(2025, 6, 15, 12, 0, 30)},
        {"mti1+li-2-afa--fd--chk-body---nc4e", "20250615235959", "LI L2", 0, "Lightning data", "Full disc", 0, "FDSS",
         "Accumulated flash area", 68, UTCSecondsFromDate(2025, 6, 15, 23, 59, 59)},
        {"MTI1+LI-2-AFR--Q4--CHK-BODY---NC4E", "20240229000000", "LI L2", 0, "Lightning data", "Q4", -1, "Unknown",
         "Accumulated flash radiance", 68, UTCSecondsFromDate(2024, 2, 29, 0, 0, 0)},
        // An unknown product code names the product; other levels and instruments are no LI L2.
        {"MTI5+LI-1B-XYZ--FD--CHK-BODY---NC4E", "20250615120000", "Unknown", 0, "Lightning data", "Full disc", 0,
         "FDSS", "XYZ", -1, UTCSecondsFromDate(2025, 6, 15, 12, 0, 0)},
        {"MTI1+FCI-2-AF--FD--CHK-BODY---NC4E", "20250615120000", "Unknown", 0, "Lightning data", "Full disc", 0,
         "FDSS", "Accumulated flashes", 68, UTCSecondsFromDate(2025, 6, 15, 12, 0, 0)},
        // No coverage, no product code; times that are no date keep the file's time: a day
        // beyond its month, month 13, hour 24, minute 60, second 60, a year before 1970.
        {"MTI1+LI-2-----CHK-BODY---NC4E", "20250230120000", "LI L2", 0, "Lightning data", "Unknown", -1, "Unknown",
         "Unknown", 68, 0},
        {"MTI1+LI-2-AF--FD--CHK-BODY---NC4E", "20250431120000", "LI L2", 0, "Lightning data", "Full disc", 0, "FDSS",
         "Accumulated flashes", 68, 0},
        {"MTI1+LI-2-AF--FD--CHK-BODY---NC4E", "20230229120000", "LI L2", 0, "Lightning data", "Full disc", 0, "FDSS",
         "Accumulated flashes", 68, 0},
        {"MTI1+LI-2-AF--FD--CHK-BODY---NC4E", "20251301120000", "LI L2", 0, "Lightning data", "Full disc", 0, "FDSS",
         "Accumulated flashes", 68, 0},
        {"MTI1+LI-2-AF--FD--CHK-BODY---NC4E", "20250615240000", "LI L2", 0, "Lightning data", "Full disc", 0, "FDSS",
         "Accumulated flashes", 68, 0},
        {"MTI1+LI-2-AF--FD--CHK-BODY---NC4E", "20250615126000", "LI L2", 0, "Lightning data", "Full disc", 0, "FDSS",
         "Accumulated flashes", 68, 0},
        {"MTI1+LI-2-AF--FD--CHK-BODY---NC4E", "20250615120060", "LI L2", 0, "Lightning data", "Full disc", 0, "FDSS",
         "Accumulated flashes", 68, 0},
        {"MTI1+LI-2-AF--FD--CHK-BODY---NC4E", "19691231235959", "LI L2", 0, "Lightning data", "Full disc", 0, "FDSS",
         "Accumulated flashes", 68, 0},
        {"MTI1+LI-2-AF--FD--CHK-BODY---NC4E", "2025", "LI L2", 0, "Lightning data", "Full disc", 0, "FDSS",
         "Accumulated flashes", 68, 0},
    };
    for (const Row& row : rows) {
        const std::string name = Name(row.part, row.time);
        SCOPED_TRACE(name);
        NamedFile f(name);
        CMTGLIFile& file = f.file;
        EXPECT_EQ(file.GetClassCode(), CAcquiredFile::kMTGLIFile);
        EXPECT_EQ(file.GetSourceName(true), row.source);
        EXPECT_EQ(file.GetTypeCode(true), row.type);
        EXPECT_EQ(file.GetTypeName(false, false, true), row.typeName);
        EXPECT_EQ(file.GetSubtypeName(true), row.subtype);
        EXPECT_EQ(file.GetServiceCode(true), row.service);
        EXPECT_EQ(file.GetServiceName(true), row.serviceName);
        EXPECT_EQ(Products(file), std::vector<std::string>{row.product});
        EXPECT_EQ(file.GetSpacecraftCode(true), row.spacecraft);
        const int64_t fileTime = file.GetTimeStamp();
        // An impossible time falls back as a whole instead of being carried over: 20230229 gives
        // the file's time since 2023 has no leap day, while 20240229 is taken as it stands. The
        // row before 1970 would be second -1 and is refused too.
        EXPECT_EQ(file.GetTime(true), row.expectedTime ? row.expectedTime : fileTime);
        // A single segment of no image, under its own name.
        EXPECT_EQ(file.GetSegmentNumber(true), 1);
        EXPECT_EQ(file.GetSegmentCount(true), 1);
        EXPECT_FALSE(file.IsImage(true));
        EXPECT_EQ(file.GetImageBaseName(false, true), name);
        EXPECT_EQ(file.GetCanonicalName(false, false, true), name);
    }
}

TEST(MTGLIFile, CodesNamesCopiesAndNamesWithoutTheStructure) {
    NamedFile lfl(Name("MTI1+LI-2-LFL--FD--CHK-BODY--ARC-NC4E"));
    EXPECT_EQ(lfl.file.GetSpacecraftName(true), "MTG-I1");
    EXPECT_EQ(lfl.file.GetTypeName(true, false, true), "Lightning data (0)");
    EXPECT_FALSE(lfl.file.IsOpen()) << "the handle is closed once opened";
    // Enumerated again, still the one name.
    EXPECT_EQ(Products(lfl.file), std::vector<std::string>{"Lightning flashes"});
    EXPECT_EQ(Products(lfl.file), std::vector<std::string>{"Lightning flashes"});
    const CMTGLIFile copy(lfl.file);
    EXPECT_EQ(copy.GetClassCode(), CAcquiredFile::kMTGLIFile);
    EXPECT_EQ(copy.GetName(), lfl.file.GetName());

    EXPECT_EQ(MTGLIFileTypeName(-1, true), "Unknown");
    // Codes 0 to 2 have names. An unknown code such as 3 keeps its number when asked for, but -1
    // does not.
    EXPECT_EQ(MTGLIFileTypeName(3, true), "Unknown (3)");
    EXPECT_EQ(MTGLIFileTypeName(2, true), "NetCDF data (2)");
    EXPECT_EQ(MTGLIServiceName(1), "Unknown");

    // The names fail at different points: the first has no "_", the second ends before the eighth
    // field, and the third has a valid time there but "a" where the product part belongs.
    for (const char* name : {"notes.txt", "W_XX_only", "W_a_b_c_d_e_f_20250615120000_x.nc"}) {
        SCOPED_TRACE(name);
        NamedFile plain(name);
        EXPECT_EQ(plain.file.GetSourceName(true), "Unknown");
        EXPECT_EQ(plain.file.GetTypeCode(true), -1);
        EXPECT_EQ(plain.file.GetSubtypeName(true), "Unknown");
        EXPECT_EQ(plain.file.GetServiceCode(true), -1);
        EXPECT_EQ(plain.file.GetSpacecraftCode(true), -1);
        EXPECT_EQ(Products(plain.file), std::vector<std::string>{"Unknown"});
    }
    // Without the product part the name's time still counts.
    NamedFile timed("W_a_b_c_d_e_f_20250615120000_x.nc");
    EXPECT_EQ(timed.file.GetTime(true), UTCSecondsFromDate(2025, 6, 15, 12, 0, 0));
}

TEST(MTGLIFile, RealFilesOfTheLightningImager) {
    // Rows stand in the order of the sorted file names, since nothing in them names the file. The
    // third is a trailer and carries 00:00:00, while the bodies carry 00:00:30 or 00:01:00.
    const struct {
        const char* product;
        int type;
        int64_t time;
    } expected[] = {
        {"Accumulated flashes", 0, UTCSecondsFromDate(2025, 6, 15, 0, 0, 30)},
        {"Accumulated flashes", 0, UTCSecondsFromDate(2025, 6, 15, 0, 1, 0)},
        {"Accumulated flashes", 1, UTCSecondsFromDate(2025, 6, 15, 0, 0, 0)},
        {"Accumulated flash area", 0, UTCSecondsFromDate(2025, 6, 15, 0, 0, 30)},
        {"Accumulated flash radiance", 0, UTCSecondsFromDate(2025, 6, 15, 0, 0, 30)},
    };
    std::vector<std::filesystem::path> files;
    // Takes in whatever the folder holds, so adding a file there needs a row above in its sorted
    // place.
    for (const auto& entry : std::filesystem::directory_iterator(test::SharedDir() / "testdata/mtg-li"))
        files.push_back(entry.path());
    // The order of directory_iterator is unspecified; without the sort, files could be paired with
    // the wrong rows.
    std::sort(files.begin(), files.end());
    // Has to be fatal: with more files than rows, expected[i] would read past the array.
    ASSERT_EQ(files.size(), std::size(expected));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        CMTGLIFile file;
        ASSERT_TRUE(file.Open(files[i].string(), false));
        EXPECT_EQ(file.GetSourceName(true), "LI L2");
        EXPECT_EQ(file.GetTypeCode(true), expected[i].type);
        EXPECT_EQ(file.GetSubtypeName(true), "Full disc");
        EXPECT_EQ(file.GetSpacecraftCode(true), 68);
        EXPECT_EQ(Products(file), std::vector<std::string>{expected[i].product});
        EXPECT_EQ(file.GetTime(true), expected[i].time);
    }
}

}  // namespace
}  // namespace halvarn
