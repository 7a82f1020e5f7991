/*
 * Turns one level 1b file into pixels that can be asked for by line and column. The opener has
 * CABIPixelSource open the path: ReadRadiances checks the file and copies the whole count array
 * into memory, then the same path is opened again as an acquired file, from which navigation and
 * calibration are set up. A three-way result separates a file of another kind, which gives neither
 * a source nor a message, from one that fails, which gives a message. Count answers from memory,
 * without the netCDF library.
 */
#include "missions/goes_abi_pixel_source.h"

#include <netcdf.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/netcdf_file.h"
#include "foundation/netcdf_guard.h"
#include "foundation/netcdf_reader.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

constexpr int kABICalibration = 27;
// The guard is shared with the ingest threads; a tool waits a little longer for it.
constexpr uint64_t kGuardTimeoutMs = 60000;

enum class Read { kNotMine, kFailed, kRead };

struct TRadiances {
    std::vector<uint16_t> counts;
    size_t lines = 0, columns = 0;
    int bits = 0;
    // 0 stands for an unknown band; Describe then leaves the number out.
    int band = 0;
};

// A netCDF-4 (HDF5) or classic netCDF file by its first bytes.
bool LooksLikeNetCDF(const std::string& path) {
    char magic[8] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    // The HDF5 signature needs all eight bytes, the classic one just its first three, as the
    // fourth byte there is a format version. A shorter file matches neither.
    return (got == 8 && std::memcmp(magic, "\x89HDF\r\n\x1a\n", 8) == 0) || (got >= 3 && std::memcmp(magic, "CDF", 3) == 0);
}

Read ReadRadiances(const std::string& path, TRadiances* out, std::string* problem) {
    // Parsed first by the reader process: a damaged file fails here, not in this process.
    if (!LooksLikeNetCDF(path)) return Read::kNotMine;
    if (std::string why; !VetNetCDFFile(path, &why)) {
        *problem = "cannot be read: " + why;
        return Read::kFailed;
    }
    // Declared before the file object, so it is destroyed after it: the guard is still held while
    // the file goes away, on the early returns too.
    CNetCDFLock lock;
    if (!lock.Acquire(nullptr, kGuardTimeoutMs, 5)) {
        *problem = "the netCDF library stayed busy";
        return Read::kFailed;
    }
    CNetCDFFile file;
    if (file.Open(path) != NC_NOERR) return Read::kNotMine;
    const int ncid = file.Id();
    int rad = -1, projection = -1, dimensions = 0;
    nc_type type = NC_NAT;
    // A netCDF file without these two variables is some other product, so it is passed over
    // without a message.
    if (nc_inq_varid(ncid, "Rad", &rad) != NC_NOERR || nc_inq_varid(ncid, "goes_imager_projection", &projection) != NC_NOERR)
        return Read::kNotMine;
    int dims[2] = {};
    // The order matters: nc_inq_vardimid writes one id per dimension, so the rank must be known to
    // be 2 before the two-element array is filled.
    if (nc_inq_varndims(ncid, rad, &dimensions) != NC_NOERR || dimensions != 2 || nc_inq_vartype(ncid, rad, &type) != NC_NOERR ||
        type != NC_SHORT || nc_inq_vardimid(ncid, rad, dims) != NC_NOERR ||
        nc_inq_dimlen(ncid, dims[0], &out->lines) != NC_NOERR || nc_inq_dimlen(ncid, dims[1], &out->columns) != NC_NOERR) {
        *problem = "its \"Rad\" array is not a two-dimensional array of counts";
        return Read::kFailed;
    }
    // Within what a full disc of the finest band holds.
    constexpr size_t kMaxSide = 1u << 15;
    // At the limit the array has 32768 x 32768 = 2^30 counts, so the product below cannot overflow
    // size_t.
    if (out->lines == 0 || out->columns == 0 || out->lines > kMaxSide || out->columns > kMaxSide) {
        *problem = "its \"Rad\" array has no plausible size";
        return Read::kFailed;
    }
    std::vector<short> values(out->lines * out->columns);
    if (nc_get_var_short(ncid, rad, values.data()) != NC_NOERR) {
        *problem = "its \"Rad\" array cannot be read";
        return Read::kFailed;
    }
    // The counts are unsigned (the array says so with "_Unsigned"): the stored 16 bits as they are.
    out->counts.resize(values.size());
    // The conversion keeps the bit pattern: a stored -1 becomes 65535, a stored 5 stays 5.
    for (size_t k = 0; k < values.size(); ++k) out->counts[k] = static_cast<uint16_t>(values[k]);
    unsigned char bits = 0;
    // The library writes as many values as the attribute holds, so it must be known to have one
    // before it is read into a single byte. A missing or out-of-range depth falls back to 16 bits.
    if (HasOneValue(ncid, rad, "sensor_band_bit_depth") &&
        nc_get_att_uchar(ncid, rad, "sensor_band_bit_depth", &bits) == NC_NOERR && bits > 0 && bits <= 16)
        out->bits = bits;
    else out->bits = 16;
    int band = -1;
    unsigned char id = 0;
    // One zero index for as many dimensions as a variable may have, so the first band id is read
    // whatever the rank of "band_id".
    const size_t origin[NC_MAX_VAR_DIMS] = {};
    if (nc_inq_varid(ncid, "band_id", &band) == NC_NOERR && nc_get_var1_uchar(ncid, band, origin, &id) == NC_NOERR)
        out->band = id;
    return Read::kRead;
}

class CABIPixelSource : public CPixelSource {
public:
    Read Open(const std::string& path, std::string* problem) {
        const Read read = ReadRadiances(path, &rad_, problem);
        if (read != Read::kRead) return read;
        // The class the program files these files with (a plain file of the "other" service
        // until one of its own is entered).
        file_.reset(CreateAcquiredFile(CAcquiredFile::kEUMETCastSAFFile));
        // The false is deleteOnClose: looking at a file must not remove it.
        if (!file_ || !file_->Open(path, false)) {
            *problem = "cannot be read";
            return Read::kFailed;
        }
        navigation_ = CNavigation::CreateByType(CNavigation::kTypeGOESABI);
        // Navigation is optional: where it cannot be set up from the file it is dropped, and the
        // source still opens with its counts.
        if (navigation_ && !navigation_->Initialise(file_.get(), nullptr, nullptr)) navigation_.reset();
        calibration_.reset(file_->CreateCalibration(true));
        // The file's own choice comes first and the ABI calibration stands in for it. Either is
        // dropped if it cannot be initialised from the file, which leaves plain counts.
        if (!calibration_) calibration_.reset(CCalibration::CreateByType(kABICalibration));
        if (calibration_ && !calibration_->InitialiseFromFile(file_.get())) calibration_.reset();
        return Read::kRead;
    }

    std::string Describe() const override {
        return rad_.band > 0 ? "ABI band " + std::to_string(rad_.band) + " radiances" : std::string("ABI radiances");
    }
    int64_t Lines() const override { return static_cast<int64_t>(rad_.lines); }
    int64_t Columns() const override { return static_cast<int64_t>(rad_.columns); }
    int Bits() const override { return rad_.bits; }
    bool Count(int64_t line, int64_t column, uint32_t* count) const override {
        if (line < 1 || line > Lines() || column < 1 || column > Columns()) return false;
        *count = rad_.counts[static_cast<size_t>(line - 1) * rad_.columns + static_cast<size_t>(column - 1)];
        return true;
    }

private:
    TRadiances rad_;
    std::unique_ptr<CAcquiredFile> file_;
};

}  // namespace

PixelSourceOpener ABILevel1bPixelSourceOpener() {
    return [](const std::string& path, std::string* problem) -> std::unique_ptr<CPixelSource> {
        auto source = std::make_unique<CABIPixelSource>();
        std::string why;
        switch (source->Open(path, &why)) {
        case Read::kRead: return source;
        // The message is handed over in this case alone; for a file of another kind *problem keeps
        // what it held.
        case Read::kFailed: *problem = why; return nullptr;
        case Read::kNotMine: return nullptr;
        }
        return nullptr;
    };
}

}  // namespace halvarn
