// The GOES ABI radiance row reader on ncgen-made files: rows of "Rad" as stored, and the
// descriptions it refuses before sizing a buffer or shifting by the bit depth.
#include "outputs/abi_radiance_rows.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/netcdf_guard.h"
#include "outputs/lightning_fixtures.h"
#include "platform/format.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

// Generates small netCDF files and checks which of them the radiance row reader accepts, with what
// status it refuses the others and which values it reads. Cdl builds the text description of a
// grid with three rows, its values rising in steps of 7 up to a last one of 65535, which needs all
// 16 bits unsigned. One table varies dimension order, width and bit depth; its two cases with
// empty text stand for bytes written directly. The netCDF lock is taken before the first file is
// made and held throughout.
std::string Cdl(const std::string& dims, int x, const std::string& depth) {
    std::string values;
    for (int i = 0; i < 3 * x; ++i) values += (i ? ", " : "") + std::to_string(i == 3 * x - 1 ? 65535 : i * 7);
    return StrFormat("netcdf abi {\ndimensions:\n  y = 3 ;\n  x = %d ;\nvariables:\n  ushort Rad(%s) ;\n%s"
                     "data:\n  Rad = %s ;\n}\n",
                     x, dims.c_str(), depth.empty() ? "" : ("    Rad:sensor_band_bit_depth = " + depth + " ;\n").c_str(),
                     values.c_str());
}

// A classic file (found by the fuzz target) whose variable "Rad" has type 0.
const char kUntypedVariable[] =
    "\x43\x44\x46\x01\x00\x00\x00\x00\x00\x00\x00\x0a\x00\x00\x00\x02\x00\x00\x00\x01\x79\x00\x00\x00"
    "\x00\x00\x00\x03\x00\x00\x00\x01\x78\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x0b\x00\x00\x00\x01\x00\x00\x00\x03\x52\x61\x64\x00\x00\x00\x00\x02\x00\x00\x00\x00"
    "\x00\x00\x00\x01\x00\x00\x00\x0c\x00\x00\x00\x02\x00\x00\x00\x09\x5f\x55\x6e\x73\x69\x67\x6e\x65"
    "\x64\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x04\x74\x72\x75\x65\x00\x00\x00\x15\x73\x65\x6e\x73"
    "\x6f\x72\x5f\x62\x61\x6e\x64\x5f\x62\x69\x74\x5f\x64\x65\x70\x74\x68\x00\x00\x00\x00\x00\x00\x01"
    "\x00\x00\x00\x01\x00\x00\x00\x03\x00\x00\x00\x0c\x00\x00\x00\x18\x00\x00\x00\xa4\x00\x00\x00\x01"
    "\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00\x07\x00\x08\x00\x09\x00\x0a\x0f\xff";

TEST(ABIRadianceRows, ReadsRowsAndRefusesWhatItCannotTrust) {
    if (!test::HaveProgram("ncgen")) GTEST_SKIP() << "ncgen missing";
    test::TempDir dir;
    CNetCDFLock lock;
    // The netCDF C library is not thread-safe, so the test goes no further without the lock.
    ASSERT_TRUE(lock.Acquire(nullptr, 0, 5));
    const struct Case {
        const char* what;
        std::string cdl;
        int status;
        // Tells whether the file itself opens, even if Rad is refused afterwards: a bit depth of
        // 17 gives NC_ERANGE with true, plain text NC_ENOTNC with false.
        bool opened;
    } cases[] = {
        {"a 12-bit grid of 4 columns", Cdl("y, x", 4, "12UB"), NC_NOERR, true},
        {"no bit depth", Cdl("y, x", 4, ""), NC_ENOTATT, true},
        {"bit depth 0", Cdl("y, x", 4, "0UB"), NC_ERANGE, true},
        {"bit depth 17", Cdl("y, x", 4, "17UB"), NC_ERANGE, true},
        {"a bit depth of two values", Cdl("y, x", 4, "12UB, 12UB"), NC_EBADTYPE, true},
        {"rows along y", Cdl("x, y", 4, "12UB"), NC_EBADDIM, true},
        {"rows longer than any ABI row", Cdl("y, x", 65537, "12UB"), NC_EEDGE, true},
        {"not a netCDF file", "", NC_ENOTNC, false},
        {"a classic header whose Rad has no type (the library divided by its size)", "", NC_ENOTNC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir / "abi.nc";
        fs::remove(path);
        // Both raw cases have an empty description, and the words "no type" in the case's name
        // choose between them; they must stay if the name is reworded.
        if (c.cdl.empty() && std::string(c.what).find("no type") != std::string::npos) {
            // The bytes contain zeros, so the length comes from the array, less the terminator of
            // the literal.
            std::ofstream(path, std::ios::binary).write(kUntypedVariable, sizeof kUntypedVariable - 1);
        } else if (c.cdl.empty()) {
            std::ofstream(path) << "not netCDF at all";
        } else {
            ASSERT_TRUE(test::MakeNetCDF(path, c.cdl, "nc4"));
        }
        CABIRadianceRows rows;
        // Starts as the opposite of the expected value, so the check below fails unless Open sets
        // it, on failure too.
        bool opened = !c.opened;
        EXPECT_EQ(rows.Open(path.string(), &opened), c.status);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(rows.IsOpen(), c.status == NC_NOERR);
        if (c.status != NC_NOERR) {
            // After a refused Open the object holds no file, and reading gives an error status.
            EXPECT_EQ(rows.ReadRow(0), NC_EBADID);
            continue;
        }
        EXPECT_EQ(rows.BitDepth(), 12);
        ASSERT_EQ(rows.RowLength(), 4u);
        ASSERT_EQ(rows.ReadRow(2), NC_NOERR);
        // Row 2 starts at value 2 * 4 = 8, hence 8 * 7 = 56, then 63 and 70; the twelfth value is
        // the 65535 that Cdl puts last.
        EXPECT_EQ(std::vector<uint16_t>(rows.Row(), rows.Row() + 4), (std::vector<uint16_t>{56, 63, 70, 65535}));
        EXPECT_NE(rows.ReadRow(3), NC_NOERR);  // past the last row
    }
    EXPECT_EQ(CABIRadianceRows::Message(NC_ENOTVAR, "reading from", "/a/b.nc"),
              StrFormat("NetCDF error %d (%s) while reading from file \"/a/b.nc\"", NC_ENOTVAR, nc_strerror(NC_ENOTVAR)));
}

}  // namespace
}  // namespace halvarn
