/*
 * Checks that the netCDF lock nests as expected, leaves registered HDF5 filters usable, and keeps
 * threads from entering the library together. Helpers write one file through a filter registered
 * in this process and have ncgen make another with deflate. The tests take the lock, call these
 * helpers or the library directly, and release it again. A global counter of filter runs shows
 * that data really went through the filter.
 */
#include "foundation/netcdf_guard.h"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <netcdf.h>
#include <netcdf_filter.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "foundation/timed_lock.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

// A filter registered in-process, as the program registers its own at start-up: XORs the
// chunk bytes and counts how often it ran.
constexpr H5Z_filter_t kXorFilter = 256;  // HDF5's range for testing
std::atomic<int> g_filterRuns{0};

// HDF5 calls this both to write and to read; one body serves because XOR undoes itself: 0x0A
// becomes 0x50, then 0x0A again. It works in place and returns the unchanged size, as 0 would mean
// failure.
size_t XorFilter(unsigned, size_t, const unsigned[], size_t nbytes, size_t*, void** buf) {
    auto* p = static_cast<unsigned char*>(*buf);
    for (size_t i = 0; i < nbytes; ++i) p[i] ^= 0x5A;
    ++g_filterRuns;
    return nbytes;
}

void RegisterXorFilter() {
    // The two ones declare that the filter can both encode and decode.
    static const H5Z_class2_t cls = {H5Z_CLASS_T_VERS, kXorFilter, 1, 1, "test xor",
                                     nullptr, nullptr, XorFilter};
    ASSERT_GE(H5Zregister(&cls), 0);
}

// Writes a netCDF-4 file whose variable goes through the in-process filter.
void WriteFiltered(const std::string& path, const std::vector<int>& values) {
    int nc = -1, dim = -1, var = -1;
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &nc), NC_NOERR);
    ASSERT_EQ(nc_def_dim(nc, "x", values.size(), &dim), NC_NOERR);
    ASSERT_EQ(nc_def_var(nc, "v", NC_INT, 1, &dim, &var), NC_NOERR);
    // Filters need chunked storage, so chunking is set first. One chunk holds the whole variable.
    const size_t chunk = values.size();
    ASSERT_EQ(nc_def_var_chunking(nc, var, NC_CHUNKED, &chunk), NC_NOERR);
    ASSERT_EQ(nc_def_var_filter(nc, var, kXorFilter, 0, nullptr), NC_NOERR);
    ASSERT_EQ(nc_put_var_int(nc, var, values.data()), NC_NOERR);
    ASSERT_EQ(nc_close(nc), NC_NOERR);
}

std::vector<int> ReadInts(const std::string& path, const char* name, size_t count) {
    // The -1 filling makes a failed read show up in the comparison. Count must cover the whole
    // variable, because nc_get_var_int writes all of it.
    std::vector<int> out(count, -1);
    int nc = -1, var = -1;
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &nc), NC_NOERR);
    EXPECT_EQ(nc_inq_varid(nc, name, &var), NC_NOERR);
    EXPECT_EQ(nc_get_var_int(nc, var, out.data()), NC_NOERR);
    EXPECT_EQ(nc_close(nc), NC_NOERR);
    return out;
}

// A compressed netCDF-4 file made by the netCDF tools themselves.
std::string MakeNcgenFile(const test::TempDir& dir) {
    const std::string cdl = (dir / "t.cdl").string(), nc = (dir / "t.nc").string();
    // The temporary stream closes the file before ncgen, a separate process, opens it.
    std::ofstream(cdl) << "netcdf t {\ndimensions:\n  x = 8 ;\nvariables:\n  int v(x) ;\n"
                          "    v:_DeflateLevel = 4 ;\ndata:\n  v = 1, 2, 3, 4, 5, 6, 7, 8 ;\n}\n";
    EXPECT_EQ(test::RunCommand("ncgen -k nc4 -o '" + nc + "' '" + cdl + "'"), 0);
    return nc;
}

TEST(NetCDFGuard, NestedAcquireIsNotCountedAndOneReleaseLeaves) {
    CNetCDFLock outer;
    // Both flags start opposite to what is expected first, so a call that leaves them alone is
    // noticed.
    bool acquired = false, released = true;
    EXPECT_TRUE(outer.Release(&released));  // never acquired: nothing to do
    EXPECT_FALSE(released);
    EXPECT_FALSE(outer.ReleaseOne());

    ASSERT_TRUE(outer.Acquire(&acquired, 0, 5));
    EXPECT_TRUE(acquired);
    {
        CNetCDFLock inner;
        ASSERT_TRUE(inner.Acquire(&acquired, 0, 5));
        // A nested Acquire succeeds but reports that it took nothing new, and the depth stays 1.
        EXPECT_FALSE(acquired);
        EXPECT_TRUE(CNetCDFLock::IsHeld());
        int depth = 0;
        NetCDFGuardLock().IsHeldByCurrentThread(&depth);
        EXPECT_EQ(depth, 1);
        // The holder is stateless: its destructor leaves whatever hold the thread has,
        // which is why code running under a caller's guard asks IsHeld instead.
    }
    // The inner holder's destructor has dropped the only hold, though outer is still in scope, so
    // outer has to acquire again.
    EXPECT_FALSE(CNetCDFLock::IsHeld());

    ASSERT_TRUE(outer.Acquire(&acquired, 0, 5));
    EXPECT_TRUE(acquired);
    bool otherGot = true;
    std::thread([&] {
        CNetCDFLock other;
        // This thread holds nothing, so it gives up after 50 ms, and its holder's destructor must
        // not end the first thread's hold. The ReleaseOne below confirms that by returning true.
        otherGot = other.Acquire(nullptr, 50, 5);
    }).join();
    EXPECT_FALSE(otherGot);
    EXPECT_TRUE(outer.ReleaseOne());
    EXPECT_FALSE(CNetCDFLock::IsHeld());
    // With nothing held, Release still succeeds and only its flag says so, whereas ReleaseOne
    // returns false.
    EXPECT_TRUE(outer.Release(&released));
    EXPECT_FALSE(released);
}

TEST(NetCDFGuard, FilterRegisteredAtStartStaysUsableAcrossReleases) {
    // Registered once only: if a release shut HDF5 down, the registration would be lost and the
    // later rounds would fail.
    RegisterXorFilter();
    test::TempDir dir;
    const std::string ncgenFile = MakeNcgenFile(dir);
    const std::string filtered = (dir / "filtered.nc").string();
    const std::vector<int> values{10, -20, 30, -40, 50, 60, 70, 80, 90, 100};

    {
        CNetCDFLock guard;
        bool acquired = false;
        ASSERT_TRUE(guard.Acquire(&acquired, 0, 5));
        WriteFiltered(filtered, values);
        ASSERT_TRUE(acquired);
        guard.ReleaseOne();
    }
    const int writes = g_filterRuns.load();
    EXPECT_GT(writes, 0);

    for (int round = 0; round < 3; ++round) {
        CNetCDFLock guard;
        bool acquired = false;
        ASSERT_TRUE(guard.Acquire(&acquired, 0, 5));
        ASSERT_TRUE(acquired);
        EXPECT_GT(H5Zfilter_avail(kXorFilter), 0) << "round " << round;
        // Covers HDF5's deflate filter beside the registered one.
        EXPECT_EQ(ReadInts(ncgenFile, "v", 8), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(ReadInts(filtered, "v", values.size()), values) << "round " << round;
        ASSERT_TRUE(guard.ReleaseOne());
    }
    // Each of the three rounds opens the file anew and must decode its single chunk at least once.
    EXPECT_GE(g_filterRuns.load(), writes + 3) << "reads must go through the filter";
}

TEST(NetCDFGuardThreads, ThreadsTakeTurnsReadingOneFile) {
    test::TempDir dir;
    const std::string ncgenFile = MakeNcgenFile(dir);
    std::atomic<int> good{0}, inside{0}, overlap{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                CNetCDFLock guard;
                // A failed Acquire skips the read, which the final count of good reads reveals.
                if (!guard.Acquire(nullptr, 0, 1)) continue;
                // fetch_add returns the count before this thread came in; anything but 0 means
                // another thread was inside too.
                if (inside.fetch_add(1) != 0) ++overlap;
                // The zeros ensure that an 8 in the last element was read from the file.
                int nc = -1, var = -1, v[8] = {};
                if (nc_open(ncgenFile.c_str(), NC_NOWRITE, &nc) == NC_NOERR) {
                    if (nc_inq_varid(nc, "v", &var) == NC_NOERR &&
                        nc_get_var_int(nc, var, v) == NC_NOERR && v[7] == 8)
                        ++good;
                    nc_close(nc);
                }
                // Must come before guard goes out of scope, or the next thread could enter and
                // count a false overlap.
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlap.load(), 0);
    // Six threads with ten reads each.
    EXPECT_EQ(good.load(), 60);
}

}  // namespace
}  // namespace halvarn
