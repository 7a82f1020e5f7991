/*
 * Makes the previews of a file after sorting it by type code and service code: text and XML become
 * a text copy, pictures a shrunk copy, ABI radiances a drawn image. UpdatePreview takes that
 * decision, and the three path getters repeat the same type tests so that names and contents
 * agree. For ABI radiances, ScalePreview first hangs the navigation from CreateNavigation on the
 * product. DrawSegment then relies on it and on the preview bitmap to find the source count behind
 * each preview pixel.
 */
#include "missions/eumetcast_saf_available_data.h"

#include <netcdf.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "foundation/netcdf_file.h"
#include "foundation/netcdf_guard.h"
#include "foundation/netcdf_reader.h"
#include "navigation/goes_abi_navigation.h"
#include "layers/layer.h"
#include "platform/format.h"
#include "platform/image_kit/dib_bitmap.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

// These repeat the numbers that CEUMETCastSAFFile returns from GetTypeCode and GetServiceCode, so
// a renumbering there has to be made here too.
constexpr int32_t kText = 0, kXML = 5, kNetCDF = 6, kRaster = 7;
constexpr int32_t kABILevel1b = 2;

// Both tests are needed: the type alone would let in the level 2 netCDF products, and the service
// alone an ABI name with another extension. A null file gives false, so callers may pass theirs
// untested.
bool IsABIRadiance(CAcquiredFile* file) {
    return file && file->GetTypeCode(true) == kNetCDF && file->GetServiceCode(true) == kABILevel1b;
}

}  // namespace

CEUMETCastSAFAvailableData::CEUMETCastSAFAvailableData() : CAvailableData("Other", true) {}

CEUMETCastSAFAvailableData::CEUMETCastSAFAvailableData(const std::string& folder)
    : CAvailableData("Other", folder, true) {}

// Delegating to the default constructor gives the base its "Other" set-up before the other
// object's state is copied over it.
CEUMETCastSAFAvailableData::CEUMETCastSAFAvailableData(const CEUMETCastSAFAvailableData& other)
    : CEUMETCastSAFAvailableData() {
    CopyFrom(other);
}

CEUMETCastSAFAvailableData& CEUMETCastSAFAvailableData::operator=(const CEUMETCastSAFAvailableData& other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

std::string CEUMETCastSAFAvailableData::GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                            bool stamp) {
    if (!file) return {};
    const int32_t type = file->GetTypeCode(true);
    if (type == kText || type == kXML) {
        const std::string base = CAvailableData::GetPreviewImagePath(file, product, stamp);
        // An empty path means that there is no preview; with ".txt" added it would pass for a real
        // path.
        return base.empty() ? base : base + ".txt";
    }
    if (type == kRaster || IsABIRadiance(file)) return CAvailableData::GetPreviewImagePath(file, product, stamp);
    return {};
}

std::string CEUMETCastSAFAvailableData::GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                                 bool stamp) {
    return IsABIRadiance(file) ? CAvailableData::GetPreviewNavigationPath(file, product, stamp) : std::string();
}

std::string CEUMETCastSAFAvailableData::GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                              bool stamp) {
    return IsABIRadiance(file) ? CAvailableData::GetPreviewOverlayPath(file, product, stamp) : std::string();
}

// The outcome starts as the caller's carried value and stays so unless a branch replaces it. Each
// base call gets a copy in "in", so what the base writes there does not reach the caller; the
// return value is the answer.
bool CEUMETCastSAFAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* navigation,
                                               CAvailableDataProduct* product, int flag, int* carried) {
    bool result = carried && *carried;
    if (file) {
        const int32_t type = file->GetTypeCode(true);
        if (type == kText || type == kXML) {
            int in = result ? 1 : 0;
            result = CAvailableData::UpdatePreview(file, navigation, product, 1, &in) && WriteTextPreview(file, product);
        } else if (type == kRaster) {
            // Pictures leave from inside this branch and so bypass both DrawSegment and
            // FinishPreviewUpdate.
            int in = result ? 1 : 0;
            if (!CAvailableData::UpdatePreview(file, navigation, product, 1, &in)) return false;
            return PaintPreview(file, product);
        } else {
            // Radiances are drawn whatever flag the caller passed. Other types stop at the skip
            // below when the flag is zero, and go on with the caller's flag when it is not.
            if (IsABIRadiance(file)) flag = 1;
            if (!flag) return SkipUnsupportedPreview(file, product);
        }
        // Text and XML do not count as images in CEUMETCastSAFFile, so their result passes this
        // block untouched. For the rest, a refusal by the base keeps the carried result, while a
        // DrawSegment that ran decides it.
        if (file->IsImage(true)) {
            int in = result ? 1 : 0;
            if (CAvailableData::UpdatePreview(file, navigation, product, flag, &in))
                result = DrawSegment(file, navigation, product);
        }
    }
    return FinishPreviewUpdate(file, product, result);
}

// The caller owns the returned navigation. Null covers a missing product, a file that is not an
// ABI radiance and a failed initialisation alike.
CNavigation* CEUMETCastSAFAvailableData::CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!product || !IsABIRadiance(file)) return nullptr;
    std::unique_ptr<CNavigation> navigation = CNavigation::CreateByType(CNavigation::kTypeGOESABI);
    if (!navigation || !navigation->Initialise(file, product, this)) return nullptr;
    // The comparison is strict: a file dated exactly at the correction time keeps its own grid.
    // Just the four scale and offset values are replaced; the rest of the grid stays as Initialise
    // left it.
    if (file->GetTime(true) < kGridCorrectionTime) {
        if (auto* abi = dynamic_cast<CGOESABINavigation*>(navigation.get())) {
            TABIFixedGrid grid = abi->GetGrid();
            grid.xScale = kOldColumnScale;
            grid.xOffset = kOldColumnOffset;
            grid.yScale = kOldLineScale;
            grid.yOffset = kOldLineOffset;
            abi->SetGrid(grid);
        }
    }
    return navigation.release();
}

// The old preview goes first, and the new navigation is in place before the base scales. A file
// without navigation returns true, since that is no failure. When the base fails, the product's
// preview and the bitmap are both dropped, so that no half-made state remains.
bool CEUMETCastSAFAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!product) return false;
    product->DeletePreview();
    product->m_pNavigation.reset(CreateNavigation(file, product));
    if (!product->m_pNavigation) return true;
    if (CAvailableData::ScalePreview(file, product)) return true;
    product->DeletePreview();
    DeletePreviewBitmap();
    return false;
}

// Walks the preview's pixels rather than the file's, so a shrunk preview has no holes: the
// preview's navigation turns a pixel into native coordinates, and the file's navigation turns
// those into a source column and line.
bool CEUMETCastSAFAvailableData::DrawSegment(CAcquiredFile* file, CNavigation* navigation,
                                             CAvailableDataProduct* product) {
    if (!CheckPreviewNavigation(file, navigation, product) || file->GetServiceCode(true) != kABILevel1b) return false;
    CDibBitmap* bitmap = GetPreviewBitmap();
    CNavigation* preview = product->m_pNavigation.get();

    if (!VetNetCDFFile(file->GetCanonicalName(false, true, true))) return false;
    // The netCDF C library is not thread-safe, hence the lock. It is declared before nc and
    // therefore destroyed after it, so nc is still under the lock when its destructor runs.
    CNetCDFLock lock;
    if (!lock.Acquire(nullptr, 0, 5)) return false;
    CNetCDFFile nc;
    int rad = -1, xDim = -1, bandVar = -1, dims = 0, dimIds[NC_MAX_VAR_DIMS] = {};
    nc_type type = NC_NAT;
    unsigned char depth = 0, band = 0;
    size_t columns = 0;
    // An all-zero index with room for the largest number of dimensions reads the first element of
    // "band_id", whether that is a scalar or an array.
    const size_t first[NC_MAX_VAR_DIMS] = {};
    // The order matters, as later calls use the ids found by earlier ones. HasOneValue comes
    // before the attribute is read because netCDF writes every value of an attribute, and depth
    // has room for one byte.
    if (nc.Open(file->GetCanonicalName(false, true, true)) != NC_NOERR ||
        nc_inq_varid(nc.Id(), "Rad", &rad) != NC_NOERR ||
        !HasOneValue(nc.Id(), rad, "sensor_band_bit_depth") ||
        nc_get_att_uchar(nc.Id(), rad, "sensor_band_bit_depth", &depth) != NC_NOERR ||
        nc_inq_dimid(nc.Id(), "x", &xDim) != NC_NOERR || nc_inq_dimlen(nc.Id(), xDim, &columns) != NC_NOERR ||
        nc_inq_varid(nc.Id(), "band_id", &bandVar) != NC_NOERR ||
        nc_get_var1_uchar(nc.Id(), bandVar, first, &band) != NC_NOERR)
        return false;
    // Rows are read as "Rad"[line][0..columns): only a two-dimensional array of 16-bit counts
    // over x has them.
    if (nc_inq_varndims(nc.Id(), rad, &dims) != NC_NOERR || dims != 2 ||
        nc_inq_vardimid(nc.Id(), rad, dimIds) != NC_NOERR || dimIds[1] != xDim ||
        nc_inq_vartype(nc.Id(), rad, &type) != NC_NOERR || (type != NC_SHORT && type != NC_USHORT)) {
        Log(StrFormat("!!! \"Rad\" of \"%s\" is not a two-dimensional array of counts: no preview",
                      file->GetName().c_str()));
        return false;
    }
    // The row length comes from outside: bounded before the row is allocated.
    if (columns == 0 || columns > kMaxColumns) return false;
    std::vector<int16_t> row;
    try {
        row.resize(columns);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const bool invert = band >= 7 && band <= 16;
    // Keeps the top bits of a count: 12 bits into an 8-bit preview shift by 4, so 4095 becomes
    // 255. A depth below the bitmap's gives 0 rather than a negative shift, which would be
    // undefined.
    const int shift = std::clamp(static_cast<int>(depth) - bitmap->BitsPerPixel(), 0, 16);
    for (int line = 0; line < bitmap->Height(); ++line) {
        uint8_t* out = bitmap->Row(line);
        if (!out) continue;
        // One source row serves a whole preview line. It is read at the first pixel that both
        // navigations can convert, and the pixels after it supply just their column.
        bool read = false;
        for (int column = 0; column < bitmap->Width(); ++column) {
            int native[2], pixel[2];
            if (!preview->DisplayToNative(column, line, native) ||
                !navigation->NativeToDisplayInt(native[0], native[1], pixel))
                continue;
            if (!read) {
                // The line is raised to 0 because a negative one would turn into a huge size_t;
                // the test below then leaves such a preview line undrawn.
                const size_t start[2] = {static_cast<size_t>(std::max(0, pixel[1])), 0}, count[2] = {1, columns};
                // A row that cannot be read leaves the preview undrawn: it is not saved.
                if (pixel[1] < 0) break;
                if (nc_get_vara_short(nc.Id(), rad, start, count, row.data()) != NC_NOERR) return false;
                read = true;
            }
            // The column is the navigation's, not the row's: outside the row it is skipped.
            if (pixel[0] < 0 || static_cast<size_t>(pixel[0]) >= columns) continue;
            // With shift 4 a count of 3000 gives 187, and 68 when inverted. Inverting makes cold,
            // high cloud bright in the emissive bands.
            const auto value = static_cast<uint8_t>(row[static_cast<size_t>(pixel[0])] >> shift);
            out[column] = invert ? static_cast<uint8_t>(~value) : value;
        }
    }
    row = {};
    SavePreview(product);
    return true;
}

}  // namespace halvarn
