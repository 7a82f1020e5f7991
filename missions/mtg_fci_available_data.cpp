#include "missions/mtg_fci_available_data.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "foundation/netcdf_file.h"
#include "foundation/netcdf_guard.h"
#include "missions/mtg_fci_navigation.h"
#include "missions/mtg_fci_netcdf.h"
#include "navigation/navigation.h"
#include "layers/layer.h"
#include "platform/format.h"
#include "platform/image_kit/dib_bitmap.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

constexpr int32_t kImageData = 0;

// The counts of one channel of a chunk, as read: x columns by y rows.
struct ChunkCounts {
    std::vector<uint16_t> values;
    int bits = 0;
};

}  // namespace

CMTGFCIAvailableData::CMTGFCIAvailableData(const std::string& folder) : CAvailableData("MTG FCI", folder, true) {}

std::string CMTGFCIAvailableData::SharedPreviewName(CAcquiredFile* file, CAvailableDataProduct* product,
                                                    std::string CAvailableDataProduct::*path) {
    CAvailableDataProduct* node = nullptr;
    if (!file || !product || file->GetTypeCode(true) != kImageData || !FindProductOfFile(file, *product, &node) ||
        !node || (node->*path).empty())
        return {};
    const std::string& stored = node->*path;
    const size_t cut = stored.find_last_of("/\\:");
    return cut == std::string::npos ? stored : stored.substr(cut + 1);
}

std::string CMTGFCIAvailableData::GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) {
    const std::string shared = SharedPreviewName(file, product, &CAvailableDataProduct::m_strPreviewImagePath);
    return shared.empty() ? CAvailableData::GetPreviewImagePath(file, product, stamp) : shared;
}

std::string CMTGFCIAvailableData::GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                           bool stamp) {
    const std::string shared = SharedPreviewName(file, product, &CAvailableDataProduct::m_strPreviewNavigationPath);
    return shared.empty() ? CAvailableData::GetPreviewNavigationPath(file, product, stamp) : shared;
}

std::string CMTGFCIAvailableData::GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                        bool stamp) {
    const std::string shared = SharedPreviewName(file, product, &CAvailableDataProduct::m_strPreviewOverlayPath);
    return shared.empty() ? CAvailableData::GetPreviewOverlayPath(file, product, stamp) : shared;
}

bool CMTGFCIAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product,
                                         int flag, int* carried) {
    bool result = carried && *carried;
    if (file) {
        if (file->GetTypeCode(true) != kImageData && !flag) return SkipUnsupportedPreview(file, product);
        if (file->IsImage(true)) {
            int in = result ? 1 : 0;
            if (CAvailableData::UpdatePreview(file, navigation, product, flag, &in))
                result = DrawSegment(file, navigation, product);
        }
    }
    return FinishPreviewUpdate(product, result);
}

CNavigation* CMTGFCIAvailableData::CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product || file->GetTypeCode(true) != kImageData) return nullptr;
    std::unique_ptr<CNavigation> navigation = CNavigation::CreateByType(CNavigation::kTypeMTGFCI);
    if (!navigation || !navigation->Initialise(file, product, this)) return nullptr;
    return navigation.release();
}

bool CMTGFCIAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product) return false;
    product->m_pNavigation.reset(CreateNavigation(file, product));
    if (!product->m_pNavigation) return true;
    if (auto* fci = dynamic_cast<CMTGFCINavigation*>(product->m_pNavigation.get())) {
        // The preview spans the channel's whole image of this coverage.
        fci->SetRows(1, file->GetImageLines(product->m_strName, true));
        if (CAvailableData::ScalePreview(file, product)) return true;
    }
    product->m_pNavigation.reset();
    DeletePreviewBitmap();
    return false;
}

bool CMTGFCIAvailableData::DrawSegment(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product) {
    if (!CheckPreviewNavigation(file, navigation, product)) return false;
    CDibBitmap* bitmap = GetPreviewBitmap();
    CNavigation* preview = product->m_pNavigation.get();
    const std::string& channel = product->m_strName;

    ChunkCounts counts;
    {
        CNetCDFLock lock;
        if (!lock.Acquire(nullptr, 0, 5)) return false;
        CNetCDFFile nc;
        MTGFCIGroups groups;
        int varid = -1, xDim = -1, yDim = -1;
        unsigned short range[2] = {};
        size_t rangeLength = 0, x = 0, y = 0;
        if (nc.Open(file->GetCanonicalName(false, true, true)) != NC_NOERR ||
            !FindMTGFCIChannelGroups(nc.Id(), channel, &groups) ||
            nc_inq_varid(groups.measured, "effective_radiance", &varid) != NC_NOERR ||
            nc_inq_attlen(groups.measured, varid, "valid_cold_range", &rangeLength) != NC_NOERR || rangeLength != 2 ||
            nc_get_att_ushort(groups.measured, varid, "valid_cold_range", range) != NC_NOERR || range[1] == 0 ||
            nc_inq_dimid(groups.measured, "x", &xDim) != NC_NOERR || nc_inq_dimlen(groups.measured, xDim, &x) != NC_NOERR ||
            nc_inq_dimid(groups.measured, "y", &yDim) != NC_NOERR || nc_inq_dimlen(groups.measured, yDim, &y) != NC_NOERR)
            return false;
        // The variable must be the chunk the dimensions describe, and no larger than the
        // channel's whole image: the sizes come from outside.
        int dims = 0, dimIds[NC_MAX_VAR_DIMS] = {};
        const auto columns = static_cast<size_t>(std::max(0, file->GetColumns(channel, true)));
        const auto lines = static_cast<size_t>(std::max(0, file->GetImageLines(channel, true)));
        if (nc_inq_varndims(groups.measured, varid, &dims) != NC_NOERR || dims != 2 ||
            nc_inq_vardimid(groups.measured, varid, dimIds) != NC_NOERR || dimIds[0] != yDim || dimIds[1] != xDim)
            return false;
        if (x == 0 || y == 0 || x > columns || y > lines) {
            Log(StrFormat("!!! Chunk \"%s\" of %s is %zu x %zu pixels, larger than the channel's %zu x %zu: not drawn",
                          file->GetName().c_str(), channel.c_str(), x, y, columns, lines));
            return false;
        }
        counts.bits = static_cast<int>(std::log(static_cast<double>(range[1])) / std::log(2.0) + 0.5);
        try {
            counts.values.resize(x * y);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (nc_get_var_ushort(groups.measured, varid, counts.values.data()) != NC_NOERR) return false;
    }

    // The preview rows this chunk covers.
    int top[2] = {}, bottom[2] = {}, first[2] = {}, last[2] = {};
    if (!navigation->DisplayToNative(0, 0, top) || !navigation->DisplayToNative(0, navigation->GetDisplayHeight(), bottom))
        return false;
    preview->NativeToDisplayInt(top[0], top[1], first);
    preview->NativeToDisplayInt(bottom[0], bottom[1], last);
    const int firstLine = std::max(0, first[1]);
    const int lastLine = std::min(last[1], bitmap->Height() - 1);
    const int shift = std::clamp(counts.bits - bitmap->BitsPerPixel(), 0, 16);
    const bool thermal = file->IsThermalChannel(channel, true);
    const auto available = static_cast<int64_t>(counts.values.size());
    for (int line = firstLine; line <= lastLine; ++line) {
        uint8_t* row = bitmap->Row(line);
        if (!row) continue;
        for (int column = 0; column < bitmap->Width(); ++column) {
            int native[2];
            int64_t index = -1;
            if (!preview->DisplayToNative(column, line, native) ||
                !navigation->PixelToIndex(native[0], native[1], &index) || index < 0 || index >= available)
                continue;
            auto value = static_cast<uint8_t>(counts.values[static_cast<size_t>(index)] >> shift);
            row[column] = thermal ? static_cast<uint8_t>(255 - value) : value;
        }
    }
    SavePreview(product);
    return true;
}

}  // namespace halvarn
