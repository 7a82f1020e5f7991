// Feeds netCDF files to the GOES ABI radiance row reader of the Tolma image output. Only
// classic netCDF files (their "CDF" signature) are read: HDF5's own parser is not what this
// target tests. Whatever the file declares, the reader must refuse it cleanly or give a row
// within its bounds and a bit depth of 1 to 16, and any row index must read or fail cleanly.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/netcdf_guard.h"
#include "foundation/netcdf_reader.h"
#include "missions/eumetcast_saf_available_data.h"
#include "outputs/abi_radiance_rows.h"

namespace {

const std::string& Path() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_abi_rowsXXXXXX";
        if (!::mkdtemp(name)) std::abort();
        return std::string(name) + "/radiances.nc";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || std::memcmp(data, "CDF", 3) != 0) return 0;
    std::FILE* f = std::fopen(Path().c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    halvarn::TrustNetCDFFilesInThisProcess();  // this target is the reader here
    halvarn::CNetCDFLock lock;
    if (!lock.Acquire(nullptr, 0, 5)) std::abort();
    halvarn::CABIRadianceRows rows;
    if (rows.Open(Path()) != 0) {
        if (rows.IsOpen()) std::abort();
        return 0;
    }
    if (rows.RowLength() == 0 || rows.RowLength() > halvarn::CEUMETCastSAFAvailableData::kMaxColumns ||
        rows.BitDepth() < 1 || rows.BitDepth() > 16)
        std::abort();
    for (size_t row : {size_t{0}, size_t{1}, size_t{7}, size_t{1} << 20}) rows.ReadRow(row);
    return 0;
}
