// The JPEG-LS HDF5 filter: the fixtures read exactly through netCDF-C, what we encode reads
// back identical through ncdump and h5dump with the plugin, and damaged chunks fail the read.
#include "platform/jpegls_filter/jpegls_filter.h"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <netcdf.h>
#include <netcdf_filter.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "support/test_env.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;
using test::CommandOutput;

fs::path Fixture(const char* name) { return test::SharedDir() / "testdata" / "fci-jpegls" / name; }

// A shell prefix that sets the plugin folder for one command only; the trailing space separates it
// from the program name. The tools run as separate processes, so the filter registered in this one
// does not reach them.
std::string PluginEnv() { return "HDF5_PLUGIN_PATH=" + (test::BinaryDir() / "hdf5-plugins").string() + " "; }

// expected must cover the whole variable, because nc_get_var_ushort writes all of it into the
// buffer. A failed open returns an empty vector, but a later failure still returns one of the
// expected size, so callers have to look at status as well.
std::vector<uint16_t> ReadVariable(const fs::path& path, const char* name, size_t expected, int* status) {
    std::vector<uint16_t> values(expected);
    int ncid = -1, varid = -1;
    *status = nc_open(path.c_str(), NC_NOWRITE, &ncid);
    if (*status != NC_NOERR) return {};
    *status = nc_inq_varid(ncid, name, &varid);
    if (*status == NC_NOERR) *status = nc_get_var_ushort(ncid, varid, values.data());
    nc_close(ncid);
    return values;
}

// A netCDF-4 file with one 16-bit variable "counts" (rows x columns) in one chunk per
// chunkRows rows, compressed by our filter.
void WriteCounts(const fs::path& path, const std::vector<uint16_t>& values, size_t rows, size_t columns,
                 size_t chunkRows) {
    int ncid = -1, dims[2] = {}, varid = -1;
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "y", rows, &dims[0]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "x", columns, &dims[1]), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "counts", NC_USHORT, 2, dims, &varid), NC_NOERR);
    const size_t chunks[2] = {chunkRows, columns};
    ASSERT_EQ(nc_def_var_chunking(ncid, varid, NC_CHUNKED, chunks), NC_NOERR);
    // No parameters are passed here; the ones h5dump later shows in the file are filled in on the
    // way, from the element type and the chunk shape.
    ASSERT_EQ(nc_def_var_filter(ncid, varid, kJPEGLSFilterId, 0, nullptr), NC_NOERR);
    ASSERT_EQ(nc_put_var_ushort(ncid, varid, values.data()), NC_NOERR);
    // Chunks may still sit in HDF5's cache until now, so an encoding failure can first show up in
    // the result of the close.
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
}

// A ramp of period 97 in steps of 31, plus 0 to 4 of noise; the fixed seed makes it the same on
// each run. The highest value possible is 96 * 31 + 4 = 2980, so with the limits used in these
// tests (4096 and 65535) nothing wraps.
std::vector<uint16_t> Noise(size_t count, uint16_t limit, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint16_t> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<uint16_t>((i % 97) * 31 % limit + random() % 5) % limit;
    return values;
}

class JPEGLSFilter : public ::testing::Test {
protected:
    // Registers the filter with the HDF5 library of this process, which the netCDF and HDF5 calls
    // below depend on. A failed assertion here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(RegisterJPEGLSFilter()); }
};

TEST_F(JPEGLSFilter, FixturesReadExactlyThroughNetCDF) {
    // sample_ref.h5: 100 x 200 against its raw reference (ENVI unsigned 16-bit, little-endian).
    int status = 0;
    const std::vector<uint16_t> image = ReadVariable(Fixture("sample_ref.h5"), "image", 100 * 200, &status);
    ASSERT_EQ(status, NC_NOERR) << nc_strerror(status);
    std::ifstream raw(Fixture("sample_ref.raw"), std::ios::binary);
    std::vector<uint16_t> reference(100 * 200);
    // 100 x 200 samples of two bytes are 40000 bytes. They go straight into the uint16_t buffer,
    // so the comparison relies on a little-endian host.
    raw.read(reinterpret_cast<char*>(reference.data()), 40000);
    ASSERT_EQ(raw.gcount(), 40000);
    EXPECT_EQ(image, reference);

    // fcidecomp.h5: 60 x 30 counts; the plugin in h5dump is a second reader of the same chunk.
    const std::vector<uint16_t> counts =
        ReadVariable(Fixture("fcidecomp.h5"), "effective_radiance", 60 * 30, &status);
    ASSERT_EQ(status, NC_NOERR) << nc_strerror(status);
    int dumped = -1;
    // -y leaves out the array indices, which would otherwise be taken for values, and -w 0 lifts
    // the line width limit. Each token may end in a comma, where stoi stops: "123," gives 123.
    const std::string text = CommandOutput(PluginEnv() + "h5dump -d effective_radiance -w 0 -y " +
                                               Fixture("fcidecomp.h5").string() + " 2>&1",
                                           &dumped);
    ASSERT_EQ(dumped, 0) << text;
    const size_t data = text.find("DATA {");
    ASSERT_NE(data, std::string::npos) << text;
    std::istringstream in(text.substr(data + 6));
    std::vector<uint16_t> fromDump;
    std::string token;
    while (in >> token && token != "}") fromDump.push_back(static_cast<uint16_t>(std::stoi(token)));
    EXPECT_EQ(fromDump, counts);
}

TEST_F(JPEGLSFilter, EncodedFileReadsBackIdenticalThroughThePlugin) {
    test::TempDir dir("jls");
    // With chunks of 40 rows, 137 rows make three full chunks and one with 17 rows in use. HDF5
    // passes that one to the filter at full size too, so a single set of parameters fits them all.
    const size_t rows = 137, columns = 91;  // the last chunk is a part one
    const std::vector<uint16_t> values = Noise(rows * columns, 4096, 7);
    const fs::path path = dir / "counts.nc";
    WriteCounts(path, values, rows, columns, 40);

    int status = 0;
    EXPECT_EQ(ReadVariable(path, "counts", rows * columns, &status), values);
    EXPECT_EQ(status, NC_NOERR);

    // The parameters the files in use carry.
    const std::string header = CommandOutput(PluginEnv() + "h5dump -p -H " + path.string());
    EXPECT_NE(header.find("FILTER_ID 32018"), std::string::npos) << header;
    // Two bytes per element, 40 rows by 91 columns per chunk and 16 bits per sample, in the order
    // the direct encode and decode calls below use.
    EXPECT_NE(header.find("PARAMS { 2 1 40 91 16 1 0 0 0 0 0 0 0 }"), std::string::npos) << header;

    int dumped = -1;
    const std::string text = CommandOutput(PluginEnv() + "ncdump -v counts " + path.string() + " 2>&1", &dumped);
    ASSERT_EQ(dumped, 0) << text;
    // The search starts at "data:" because the header names the variable too. If "data:" is
    // absent, the inner find gives npos and so does the outer one, which the assertion catches.
    const size_t data = text.find("counts =", text.find("data:"));
    ASSERT_NE(data, std::string::npos) << text;
    std::string numbers = text.substr(data + 8);
    // With the punctuation blanked, the stream yields plain numbers until the text ends. ncdump
    // prints fill values as "_", which would stop the loop early, but Noise stays far below the
    // 65535 that marks them.
    for (char& c : numbers)
        if (c == ',' || c == ';' || c == '}') c = ' ';
    std::istringstream in(numbers);
    std::vector<uint16_t> fromDump;
    long value = 0;
    while (in >> value) fromDump.push_back(static_cast<uint16_t>(value));
    EXPECT_EQ(fromDump, values);
}

// Samples that code worse than raw (found by the fuzz target): the coder's first buffer is
// too small for them, and the chunk must still be written and read back.
TEST_F(JPEGLSFilter, SamplesThatCodeBadlyStillRoundTrip) {
    const struct {
        unsigned int element, rows, columns;
    } shapes[] = {{1, 217, 207}, {2, 31, 33}, {1, 1, 1}};
    for (const auto& s : shapes) {
        std::vector<uint8_t> samples(size_t{s.rows} * s.columns * s.element);
        std::mt19937 random(s.rows);
        // Two-byte samples get a random low byte under a constant high byte 0x46, so they spread
        // over 17920 to 18175. One-byte samples alternate between random and 0x46; as 207 columns
        // is odd, the pattern shifts by one in each row, and neighbours above and to the left
        // predict badly.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? 0x46 : static_cast<uint8_t>(random());
        const unsigned int params[kJPEGLSFilterParams] = {s.element, 1, s.rows, s.columns, 8 * s.element, 1};
        std::vector<uint8_t> stream, back;
        ASSERT_TRUE(EncodeJPEGLSChunk(samples.data(), samples.size(), params, kJPEGLSFilterParams, stream))
            << s.rows << "x" << s.columns;
        ASSERT_TRUE(DecodeJPEGLSChunk(stream.data(), stream.size(), params, kJPEGLSFilterParams, back));
        EXPECT_EQ(back, samples);
    }
}

// A dataset of 60 x 30 16-bit values in one chunk whose stored bytes are given.
bool ReadWithStoredChunk(const fs::path& path, const std::vector<uint8_t>& chunk) {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[2] = {60, 30};
    const hid_t space = H5Screate_simple(2, dims, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 2, dims);
    H5Pset_filter(dcpl, kJPEGLSFilterId, H5Z_FLAG_MANDATORY, 0, nullptr);
    const hid_t set = H5Dcreate2(file, "counts", H5T_STD_U16LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    const hsize_t origin[2] = {0, 0};
    // Stores the bytes as they are, without running the filter. The filter mask 0 records that no
    // filter was skipped, so the read below has to decode them.
    H5Dwrite_chunk(set, H5P_DEFAULT, 0, origin, chunk.size(), chunk.data());
    // The 64 values after the chunk's 1800 are guards: they must still hold 0xBEEF after the read,
    // whether it succeeds or fails.
    std::vector<uint16_t> out(60 * 30 + 64, 0xBEEF);
    herr_t read = -1;
    // Most callers expect this read to fail, so HDF5's automatic printing of the error stack is
    // switched off around it.
    H5E_BEGIN_TRY { read = H5Dread(set, H5T_NATIVE_USHORT, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()); }
    H5E_END_TRY;
    for (size_t i = 60 * 30; i < out.size(); ++i) EXPECT_EQ(out[i], 0xBEEF) << "written past the chunk";
    H5Dclose(set);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Fclose(file);
    return read >= 0;
}

TEST_F(JPEGLSFilter, DamagedChunksFailTheReadCleanly) {
    const unsigned int params[kJPEGLSFilterParams] = {2, 1, 60, 30, 16, 1};
    const std::vector<uint16_t> values = Noise(60 * 30, 65535, 3);
    std::vector<uint8_t> good;
    ASSERT_TRUE(EncodeJPEGLSChunk(reinterpret_cast<const uint8_t*>(values.data()), values.size() * 2, params,
                                  kJPEGLSFilterParams, good));
    const unsigned int smallParams[kJPEGLSFilterParams] = {2, 1, 10, 30, 16, 1};
    std::vector<uint8_t> smaller;
    ASSERT_TRUE(EncodeJPEGLSChunk(reinterpret_cast<const uint8_t*>(values.data()), 10 * 30 * 2, smallParams,
                                  kJPEGLSFilterParams, smaller));
    // 60 x 60 one-byte samples take 3600 bytes, exactly as many as 60 x 30 two-byte ones. A check
    // of the decoded size alone would let this stream through; the sample format has to be
    // compared too.
    const unsigned int byteParams[kJPEGLSFilterParams] = {1, 1, 60, 60, 8, 1};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeJPEGLSChunk(reinterpret_cast<const uint8_t*>(values.data()), 60 * 60, byteParams,
                                  kJPEGLSFilterParams, bytes));

    std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 30);
    std::vector<uint8_t> flipped = good;
    // The first 40 bytes stay intact, then every seventh byte is changed; XOR with a nonzero value
    // never leaves a byte as it was.
    for (size_t i = 40; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
    std::vector<uint8_t> garbage(good.size());
    std::mt19937 random(11);
    for (auto& b : garbage) b = static_cast<uint8_t>(random());

    test::TempDir dir("jls");
    // The control case: the undamaged chunk reads through the same helper, so the failures below
    // come from the chunk's content.
    EXPECT_TRUE(ReadWithStoredChunk(dir / "good.h5", good));
    const struct {
        const char* what;
        const std::vector<uint8_t>& chunk;
    } cases[] = {
        {"cut in half", cut},       {"header only", headerOnly}, {"damaged bytes", flipped},
        {"fewer rows", smaller},    {"8-bit samples", bytes},    {"not JPEG-LS", garbage},
    };
    // Each chunk is tried through HDF5 and by a direct call, which must also leave its output
    // empty on failure. bad.h5 is truncated and written anew each time.
    for (const auto& c : cases) {
        EXPECT_FALSE(ReadWithStoredChunk(dir / "bad.h5", c.chunk)) << c.what;
        std::vector<uint8_t> out;
        EXPECT_FALSE(DecodeJPEGLSChunk(c.chunk.data(), c.chunk.size(), params, kJPEGLSFilterParams, out)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
    // Parameters that describe no chunk refuse even a good stream.
    std::vector<uint8_t> out;
    // One column more than the stream has, four-byte elements, and a 3 where the accepted sets
    // have a 1.
    const unsigned int bad[][6] = {{2, 1, 60, 31, 16, 1}, {4, 1, 60, 30, 32, 1}, {2, 3, 60, 30, 16, 1}};
    for (const auto& p : bad) EXPECT_FALSE(DecodeJPEGLSChunk(good.data(), good.size(), p, 6, out));
    // The values are right but the count of 4 ends after the columns, leaving out the bits per
    // sample.
    EXPECT_FALSE(DecodeJPEGLSChunk(good.data(), good.size(), params, 4, out));
}

}  // namespace
}  // namespace halvarn
