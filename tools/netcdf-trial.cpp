// halvarn-netcdf-trial FILE: writes the small netCDF-4 file on which the program tries its
// netCDF reader (foundation/netcdf_reader.h), made with the netCDF library at build time and
// kept beside the reader. Its variables are compressed as received files are (JPEG-LS, and
// deflate with shuffle), so that a reader without a filter it needs fails the trial instead of
// every received file.
#include <netcdf.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/jpegls_filter/jpegls_filter.h"

namespace {

bool Check(int status, const char* step) {
    if (status == NC_NOERR) return true;
    std::fprintf(stderr, "halvarn-netcdf-trial: %s: %s\n", step, nc_strerror(status));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: halvarn-netcdf-trial FILE\n");
        return 2;
    }
    if (!halvarn::RegisterJPEGLSFilter()) {
        std::fprintf(stderr, "halvarn-netcdf-trial: the JPEG-LS filter cannot be registered\n");
        return 1;
    }
    constexpr size_t kRows = 16, kColumns = 32;
    std::vector<uint16_t> counts(kRows * kColumns);
    std::vector<float> radiance(kRows * kColumns);
    for (size_t i = 0; i < counts.size(); ++i) {
        counts[i] = static_cast<uint16_t>((i * 37 + i / kColumns * 11) % 4096);
        radiance[i] = static_cast<float>(counts[i]) * 0.25f;
    }
    const std::string title = "Trial of the netCDF reader";
    int ncid = -1, dims[2] = {}, countsId = -1, radianceId = -1;
    const size_t chunks[2] = {kRows / 2, kColumns};
    const bool ok =
        Check(nc_create(argv[1], NC_NETCDF4 | NC_CLOBBER, &ncid), "create") &&
        Check(nc_put_att_text(ncid, NC_GLOBAL, "title", title.size(), title.c_str()), "title") &&
        Check(nc_def_dim(ncid, "y", kRows, &dims[0]), "y") && Check(nc_def_dim(ncid, "x", kColumns, &dims[1]), "x") &&
        Check(nc_def_var(ncid, "counts", NC_USHORT, 2, dims, &countsId), "counts") &&
        Check(nc_def_var_chunking(ncid, countsId, NC_CHUNKED, chunks), "counts chunks") &&
        Check(nc_def_var_filter(ncid, countsId, halvarn::kJPEGLSFilterId, 0, nullptr), "JPEG-LS") &&
        Check(nc_def_var(ncid, "radiance", NC_FLOAT, 2, dims, &radianceId), "radiance") &&
        Check(nc_def_var_chunking(ncid, radianceId, NC_CHUNKED, chunks), "radiance chunks") &&
        Check(nc_def_var_deflate(ncid, radianceId, 1, 1, 4), "deflate") &&
        Check(nc_put_var_ushort(ncid, countsId, counts.data()), "counts data") &&
        Check(nc_put_var_float(ncid, radianceId, radiance.data()), "radiance data");
    if (ncid >= 0 && !Check(nc_close(ncid), "close")) return 1;
    if (!ok) {
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
