// MTG FCI files: everything the system files by, derived from the name alone.
#include "missions/mtg_fci_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/time_ex.h"
#include "missions/mtg_names.h"
#include "platform/wildcard.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// Builds product file names, puts a small real file under each one and compares what CMTGFCIFile
// answers with literal expectations. Name assembles the text, and NamedFile creates and opens the
// file, which has to happen before the queries. The table test takes its rows through wildcard
// matching, classification, product enumeration, segments, time and base name; the second test
// covers spacecraft codes, per-channel values and the free lookup functions. Cases share no state,
// as a NamedFile has its own directory and file object.
constexpr const char* kFCIPattern = "W_XX-EUMETSAT-Darmstadt,IMG+SAT,MTI?+FCI-*.*";
constexpr const char* kLIPattern = "W_XX-EUMETSAT-Darmstadt,IMG+SAT,MTI?+LI-*.*";

// A name of the EUMETCast form with the given product part, the nominal (eighth "_" field)
// time and the last field.
std::string Name(const std::string& part, const char* time = "20240101120937", const char* last = "0001.nc") {
    // The part must hold no underscore, or the time would leave its eighth place. The two fixed
    // times lie just after 12:10 while the default nominal time is 12:09:37, so reading the wrong
    // field gives another repeat cycle: 12:10 instead of 12:00 for a full disc.
    return std::string("W_XX-EUMETSAT-Darmstadt,IMG+SAT,") + part + "_C_EUMT_20240101121012_IDPFI_OPE_" + time +
           "_20240101121017_N__O_0073_" + last;
}

// A file object on an empty file of that name (Open records the file's time as the fallback).
struct NamedFile {
    explicit NamedFile(const std::string& name) {
        path = dir / name;
        std::ofstream(path).put('x');
        EXPECT_TRUE(file.Open(path.string(), false));
    }
    // Members are built in this order and destroyed in reverse: the directory exists before the
    // constructor forms path, and file is gone before dir is.
    test::TempDir dir{"fci"};
    std::filesystem::path path;
    CMTGFCIFile file;
};

TEST(MTGFCIFile, NamesTable) {
    // Times are cut down to the start of the repeat cycle, whose length follows the coverage. For
    // 12:09:37 a ten-minute full disc cycle gives 12:00:00, and a 2.5-minute Q4 cycle gives
    // 12:07:30, since the next one would start at 12:10:00.
    const int64_t fd = UTCSecondsFromDate(2024, 1, 1, 12, 0, 0), q4 = UTCSecondsFromDate(2024, 1, 1, 12, 7, 30);
    const struct Row {
        std::string part;
        const char* time;
        const char* last;
        int type;
        const char* typeName;
        const char* subtype;
        const char* service;
        int dataType;
        size_t products;
        const char* firstProduct;
        // For image chunks the number comes from the last field: 0007 under Q4 is segment 7 of 10,
        // and a full disc has 40. A trailer numbered 0041 lies past those 40 and counts as 1 of 1.
        int segment, segments;
        int64_t expectedTime;  // 0: the file's own time
        const char* baseEnd;   // end of the image base name
    } rows[] = {
        {"MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-BODY--DIS-NC4E", "20240101120937", "0001.nc", 0, "Image data", "Full disc",
         "FDSS", 23, 16, "VIS_04", 1, 40, fd, "_N__O_0073.nc"},
        {"MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-BODY---NC4E", "20240101120937", "0040.nc", 0, "Image data", "Full disc",
         "FDSS", 23, 16, "VIS_04", 40, 40, fd, "_0073.nc"},
        {"MTI1+FCI-1C-RRAD-FDHSI-Q4--CHK-BODY---NC4E", "20240101120937", "0007.nc", 0, "Image data", "Europe",
         "RSS", 23, 16, "VIS_04", 7, 10, q4, "_0073.nc"},
        {"MTI2+FCI-1C-RRAD-HRFI-FD--CHK-BODY---NC4E", "20240101120937", "0003.nc", 0, "Image data", "Full disc",
         "FDSS", 23, 4, "VIS_06_HR", 3, 40, fd, "_0073.nc"},
        {"MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-TRAIL---NC4E", "20240101120937", "0041.nc", 1, "Repeat cycle trailer",
         "Full disc", "FDSS", 23, 16, "VIS_04", 1, 1, fd, "_0073.nc"},
        {"MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-TRAIL--DIS-NC4E", "20240101120937", "0041.nc", 1, "Repeat cycle trailer",
         "Full disc", "FDSS", 23, 16, "VIS_04", 1, 1, fd, "_0073.nc"},
        {"MTI1+FCI-2-CLM-FDHSI-FD--x-x---NC4E", "20240101120937", "0001.nc", 2, "NetCDF data", "Full disc", "FDSS", 23,
         1, "CLM", 1, 1, fd, "_0073.nc"},
        {"MTI1+FCI-2-AMV-FDHSI-FD--x-x---BUFR", "20240101120937", "0001.bin", 3, "BUFR data", "Full disc", "FDSS", 23,
         1, "AMV", 1, 1, fd, "_0073.bin"},
        {"MTI1+FCI-2-GII-FDHSI-Q4--x-x---GRIB", "20240101120937", "0001.bin", 4, "GRIB data", "Europe", "RSS", 23, 1,
         "GII", 1, 1, q4, "_0073.bin"},
        {"MTI1+FCI-2-ASR-FDHSI-XX--x-x---CAP", "20240101120937", "0001.bin", 5, "CAP data", "XX", "Unknown", -1, 1,
         "ASR", 1, 1, UTCSecondsFromDate(2024, 1, 1, 12, 9, 37), "_0073.bin"},
        // No product code: the unknown product, never an empty name.
        {"MTI1+FCI-2--FDHSI-FD--x-x---NC4E", "20240101120937", "0001.nc", 2, "NetCDF data", "Full disc", "FDSS", 23,
         1, "Unknown", 1, 1, fd, "_0073.nc"},
        // Unknown container, no coverage, a time that is no date (a day beyond its month).
        {"MTI1+FCI-1C-RRAD-FDHSI---CHK-BODY---ZIP", "20240230120937", "0001.nc", -1, "Unknown", "Unknown", "Unknown",
         -1, 1, "Unknown", 1, 1, 0, "_0073.nc"},
        {"MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-BODY---NC4E", "20241301120937", "0002.nc", 0, "Image data", "Full disc",
         "FDSS", 23, 16, "VIS_04", 2, 40, 0, "_0073.nc"},
    };
    for (const Row& row : rows) {
        const std::string name = Name(row.part, row.time, row.last);
        SCOPED_TRACE(name);
        EXPECT_TRUE(MatchWildcard(kFCIPattern, name));
        EXPECT_FALSE(MatchWildcard(kLIPattern, name));
        NamedFile f(name);
        CMTGFCIFile& file = f.file;
        EXPECT_EQ(file.GetTypeCode(true), row.type);
        EXPECT_EQ(file.GetTypeName(false, false, true), row.typeName);
        EXPECT_EQ(file.GetSubtypeName(true), row.subtype);
        EXPECT_EQ(file.GetServiceName(true), row.service);
        EXPECT_EQ(file.GetDataType(true), row.dataType);
        std::vector<std::string> products;
        std::string product;
        // The position in the list is held by the file object, not by the string, which is cleared
        // before the next call. A call that returned true without writing a name would then show
        // up as an empty entry, not as a repeat.
        for (bool more = file.GetFirstProductName(&product, true); more;
             product.clear(), more = file.GetNextProductName(&product, true))
            products.push_back(product);
        ASSERT_EQ(products.size(), row.products);
        EXPECT_EQ(products.front(), row.firstProduct);
        EXPECT_EQ(file.GetSegmentNumber(true), row.segment);
        EXPECT_EQ(file.GetSegmentCount(true), row.segments);
        EXPECT_EQ(file.GetLastSegmentNumber(true), row.segments);
        EXPECT_EQ(file.IsImage(true), row.type == 0);
        const int64_t fileTime = file.GetTimeStamp();
        // February 30 and month 13 are refused rather than carried over into the next month or
        // year, which leaves the timestamp that Open recorded.
        EXPECT_EQ(file.GetTime(true), row.expectedTime ? row.expectedTime : fileTime);
        const std::string base = file.GetImageBaseName(false, true);
        // Dropping the last "_" field gives the chunks of one repeat cycle a common name:
        // "_0073_0040.nc" becomes "_0073.nc". The literal ending checked next guards against this
        // expression and the class being wrong in the same way.
        EXPECT_EQ(base, name.substr(0, name.rfind('_')) + name.substr(name.rfind('.')));
        EXPECT_EQ(base.substr(base.size() - std::string(row.baseEnd).size()), row.baseEnd);
        EXPECT_EQ(file.GetImageBaseName(true, true), (f.dir / base).string());
    }
}

TEST(MTGFCIFile, ChannelsSpacecraftAndCodes) {
    NamedFile fd(Name("MTI3+FCI-1C-RRAD-HRFI-FD--CHK-BODY---NC4E"));
    EXPECT_EQ(fd.file.GetSpacecraftCode(true), 70);
    EXPECT_EQ(fd.file.GetSpacecraftName(true), "MTG-I3");
    EXPECT_EQ(fd.file.GetSourceName(true), "FCI L1c");
    EXPECT_EQ(fd.file.GetColumns("VIS_06_HR", true), 22272);
    EXPECT_EQ(fd.file.GetImageLines("vis_06_hr", true), 22272);
    EXPECT_EQ(fd.file.GetImageLines("IR_38_HR", true), 11136);
    EXPECT_TRUE(fd.file.IsLineOrderReversed(true));
    EXPECT_EQ(fd.file.GetTypeName(true, false, true), "Image data (0)");

    // Q4 cuts lines, not columns: VIS_06 keeps 11136 columns but has 3280 lines. The HR count of
    // 6558 is not twice that, which would be 6560, so it cannot be had by doubling.
    NamedFile q4(Name("MTI1+FCI-1C-RRAD-FDHSI-Q4--CHK-BODY---NC4E"));
    const struct {
        const char* channel;
        // As the rows show, 0 is visible, 1 infrared, 2 near infrared and 3 water vapour, with
        // infrared and water vapour counted as thermal. An unknown or empty channel name gives -1,
        // zeros and false.
        int kind;
        double wavelength;
        int columns, lines;
        bool thermal;
    } channels[] = {
        {"vis_06", 0, 0.64, 11136, 3280, false}, {"NIR_16", 2, 1.61, 11136, 3280, false},
        {"IR_38", 1, 3.8, 5568, 1640, true},     {"wv_73", 3, 7.3, 5568, 1640, true},
        {"VIS_06_HR", 0, 0.64, 22272, 6558, false}, {"HRV", -1, 0.0, 0, 0, false},
        {"", -1, 0.0, 0, 0, false},
    };
    for (const auto& c : channels) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(q4.file.GetChannelKind(c.channel, true), c.kind);
        EXPECT_DOUBLE_EQ(q4.file.GetWavelength(c.channel, true), c.wavelength);
        EXPECT_EQ(q4.file.GetColumns(c.channel, true), c.columns);
        EXPECT_EQ(q4.file.GetImageLines(c.channel, true), c.lines);
        EXPECT_EQ(q4.file.IsThermalChannel(c.channel, true), c.thermal);
    }

    // Per-channel values belong to image chunks only.
    NamedFile trailer(Name("MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-TRAIL---NC4E"));
    // IR_105 is a real channel, so these fallbacks come from the file being a trailer and not from
    // a failed name lookup.
    EXPECT_EQ(trailer.file.GetChannelKind("IR_105", true), -1);
    EXPECT_EQ(trailer.file.GetColumns("IR_105", true), 0);
    EXPECT_FALSE(trailer.file.IsThermalChannel("IR_105", true));

    NamedFile other(Name("MTI5+FCI-2-CLM-FDHSI-FD--x-x---NC4E"));
    EXPECT_EQ(other.file.GetSpacecraftCode(true), -1);
    EXPECT_EQ(other.file.GetSpacecraftName(true), "");
    EXPECT_EQ(other.file.GetSourceName(true), "FCI L2");
    EXPECT_EQ(MTGFCIFileTypeName(7, true), "Unknown (7)");
    EXPECT_EQ(MTGFCIFileTypeName(-1, true), "Unknown");
    // Index 15 is the last of the 16 channels; one past it gives an empty name.
    EXPECT_EQ(MTGFCIChannelName(15), "IR_133");
    EXPECT_EQ(MTGFCIChannelName(16), "");
    EXPECT_EQ(MTGFCIHRChannelName(3), "IR_105_HR");

    // A name without the structure keeps the unknown values; the LI form is not an FCI name.
    NamedFile plain("notes.txt");
    EXPECT_EQ(plain.file.GetTypeCode(true), -1);
    EXPECT_EQ(plain.file.GetSegmentNumber(true), 1);
    EXPECT_EQ(plain.file.GetImageBaseName(false, true), "notes.txt");
    const std::string li = "W_XX-EUMETSAT-Darmstadt,IMG+SAT,MTI1+LI-2-AF--FD--CHK-BODY---NC4E_C_EUMT_"
                           "20250615000118_L2PF_OPE_20250615000030_20250615000100_N__O_0001_0002.nc";
    EXPECT_TRUE(MatchWildcard(kLIPattern, li));
    EXPECT_FALSE(MatchWildcard(kFCIPattern, li));
}

}  // namespace
}  // namespace halvarn
