/*
 * Checks what a netCDF file declares about "Rad" and then delivers its counts through one reused
 * row buffer. Open works on a local file object and moves it into the members only when every
 * check and the buffer's allocation have succeeded, so a failed Open leaves the reader closed. The
 * buffer's size doubles as the row length that ReadRow requests. Failures travel as netCDF status
 * codes, which Message turns into text.
 */
#include "outputs/abi_radiance_rows.h"

#include <netcdf.h>

#include <new>

#include "foundation/netcdf_file.h"
#include "missions/eumetcast_saf_available_data.h"
#include "platform/format.h"

namespace halvarn {

// Defined here, like the destructor, because the header only declares CNetCDFFile and unique_ptr
// needs the complete type to delete it.
CABIRadianceRows::CABIRadianceRows() = default;

CABIRadianceRows::~CABIRadianceRows() = default;

std::string CABIRadianceRows::Message(int status, const char* during, const std::string& path) {
    return NetCDFFailureText(status, during, path);
}

void CABIRadianceRows::Close() {
    file_.reset();
    radiance_ = -1;
    bitDepth_ = 0;
    sixteenBits_ = false;
    row_.clear();
    row_.shrink_to_fit();
}

int CABIRadianceRows::Open(const std::string& path, bool* opened) {
    Close();
    if (opened) *opened = false;
    auto file = std::make_unique<CNetCDFFile>();
    if (const int status = file->Open(path); status != NC_NOERR) return status;
    if (opened) *opened = true;
    const int id = file->Id();
    int radiance = -1, xDim = -1, dims = 0, dimIds[NC_MAX_VAR_DIMS] = {};
    unsigned char depth = 0;
    size_t columns = 0;
    // From here the first failure sticks in status and skips the remaining queries.
    int status = nc_inq_varid(id, "Rad", &radiance);
    size_t depthValues = 0;
    if (status == NC_NOERR) status = nc_inq_attlen(id, radiance, "sensor_band_bit_depth", &depthValues);
    // The library writes every value of the attribute: one is all the depth holds.
    if (status == NC_NOERR && depthValues != 1) status = NC_EBADTYPE;
    if (status == NC_NOERR) status = nc_get_att_uchar(id, radiance, "sensor_band_bit_depth", &depth);
    if (status == NC_NOERR) status = nc_inq_dimid(id, "x", &xDim);
    if (status == NC_NOERR) status = nc_inq_dimlen(id, xDim, &columns);
    nc_type type = NC_NAT;
    if (status == NC_NOERR) status = nc_inq_vartype(id, radiance, &type);
    if (status == NC_NOERR) status = nc_inq_varndims(id, radiance, &dims);
    if (status == NC_NOERR && (dims != 2)) status = NC_EBADDIM;
    if (status == NC_NOERR) status = nc_inq_vardimid(id, radiance, dimIds);
    // ReadRow asks for {row, 0}, which is a row only if "x" is the second dimension.
    if (status == NC_NOERR && dimIds[1] != xDim) status = NC_EBADDIM;
    if (status == NC_NOERR && (depth < 1 || depth > 16)) status = NC_ERANGE;
    if (status == NC_NOERR && (columns == 0 || columns > CEUMETCastSAFAvailableData::kMaxColumns)) status = NC_EEDGE;
    if (status != NC_NOERR) return status;
    try {
        row_.assign(columns, 0);
    } catch (const std::bad_alloc&) {
        return NC_ENOMEM;
    }
    file_ = std::move(file);
    radiance_ = radiance;
    bitDepth_ = depth;
    sixteenBits_ = type == NC_SHORT || type == NC_USHORT;
    return NC_NOERR;
}

int CABIRadianceRows::ReadRow(size_t row) {
    // Also the answer after a failed Open, which leaves file_ empty.
    if (!file_) return NC_EBADID;
    const size_t start[2] = {row, 0}, count[2] = {1, row_.size()};
    // 16-bit counts are taken as stored: "Rad" is signed with "_Unsigned", and a conversion
    // would refuse counts above 32767 of either type.
    if (sixteenBits_) return nc_get_vara(file_->Id(), radiance_, start, count, row_.data());
    // Other stored types are converted by the library, which reports NC_ERANGE for values that
    // don't fit a short.
    return nc_get_vara_short(file_->Id(), radiance_, start, count, reinterpret_cast<short*>(row_.data()));
}

}  // namespace halvarn
