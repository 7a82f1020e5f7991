/*
 * Builds the previews of xRIT files: image segments are drawn into one preview bitmap, text files
 * get a text preview, and other types are skipped unless the caller's flag is set. UpdatePreview
 * drives the work: the base update runs first, then CheckPreviewNavigation, which may widen the
 * preview, then DrawSegment, and FinishPreviewUpdate closes. The product's navigation describes
 * the whole preview and the navigation passed in describes one segment; the two meet in native
 * coordinates. Bitmap and product navigation must therefore change together, or segments land in
 * the wrong place.
 */
#include "presentation/xrit_available_data.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "navigation/xrit_navigation.h"
#include "layers/layer.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "platform/image_kit/image_kit.h"
#include "presentation/preview_pixel_map.h"
#include "transport/xrit_file.h"

namespace halvarn {

namespace {

constexpr int32_t kImageData = 0;
constexpr int32_t kText = 2;

// Null for a null pointer and for another navigation class, so callers test the result.
CXRITNavigation* AsXRIT(CNavigation* navigation) { return dynamic_cast<CXRITNavigation*>(navigation); }

}  // namespace

CXRITAvailableData::CXRITAvailableData(const std::string& name, const std::string& folder)
    : CAvailableData(name, folder, true) {}
CXRITAvailableData::CXRITAvailableData(const std::string& name) : CAvailableData(name, true) {}
CXRITAvailableData::~CXRITAvailableData() = default;

// ScalePreview and CheckPreviewNavigation refuse a navigation whose type is not listed here.
bool CXRITAvailableData::IsXRITNavigationType(int32_t typeId) {
    switch (typeId) {
    case 1: case 2: case 4: case 5: case 8: case 9: return true;
    default: return false;
    }
}

std::string CXRITAvailableData::GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) {
    if (!file) return {};
    const int32_t type = file->GetTypeCode(true);
    if (type == kImageData) return CAvailableData::GetPreviewImagePath(file, product, stamp);
    if (type != kText) return {};
    std::string name = CAvailableData::GetPreviewImagePath(file, product, stamp);
    // An empty base path stays empty; with the suffix it would pass for a real path.
    return name.empty() ? name : name + ".txt";
}

std::string CXRITAvailableData::GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                         bool stamp) {
    if (!file || file->GetTypeCode(true) != kImageData) return {};
    return CAvailableData::GetPreviewNavigationPath(file, product, stamp);
}

std::string CXRITAvailableData::GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) {
    if (!file || file->GetTypeCode(true) != kImageData) return {};
    return CAvailableData::GetPreviewOverlayPath(file, product, stamp);
}

// The caller owns the result. Null for anything but image data and when Initialise fails, where
// the unique_ptr destroys the navigation.
CNavigation* CXRITAvailableData::CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product || file->GetTypeCode(true) != kImageData) return nullptr;
    std::unique_ptr<CNavigation> navigation = CNavigation::CreateByType(CNavigation::kTypeXRIT);
    if (!navigation || !navigation->Initialise(file, product, this)) return nullptr;
    return navigation.release();
}

bool CXRITAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product) return false;
    product->m_pNavigation.reset(CreateNavigation(file, product));
    CXRITNavigation* navigation = AsXRIT(product->m_pNavigation.get());
    if (navigation && IsXRITNavigationType(navigation->GetType())) {
        // From the segment to the whole image.
        TXRITNavigationRecord& record = navigation->MutableNavigationRecord();
        record.coff += file->GetSegmentFirstColumn(std::string(), true);
        record.loff += file->GetSegmentFirstLine(std::string(), true);
        // The field has 16 bits: without the clamp, 65536 lines would wrap to 0.
        navigation->MutableStructureRecord().lines =
            static_cast<uint16_t>(std::clamp(file->GetImageLines(std::string(), true), 0, 65535));
        if (CAvailableData::ScalePreview(file, product)) return true;
    }
    // Navigation and bitmap are dropped together, so a failed scaling leaves neither behind
    // without the other.
    product->m_pNavigation.reset();
    DeletePreviewBitmap();
    return false;
}

// Decides whether a segment can be drawn on the present preview and, where the column offsets
// differ, grows the preview to the union of both column ranges. Needs a non-null navigation and
// product navigation; UpdatePreview tests both before calling.
bool CXRITAvailableData::CheckPreviewNavigation(CAcquiredFile* file, CNavigation* navigation,
                                                CAvailableDataProduct* product) {
    if (!CAvailableData::CheckPreviewNavigation(file, navigation, product)) return false;
    if (!IsXRITNavigationType(navigation->GetType())) return false;
    auto* xrit = dynamic_cast<CXRITFile*>(file);
    if (!xrit || xrit->m_imageNavigationHeader.recordLength == 0) return true;  // nothing to compare
    if (!product->m_pNavigation->IsSameType(navigation)) return false;
    CXRITNavigation* preview = AsXRIT(product->m_pNavigation.get());
    const CXRITNavigation* segment = AsXRIT(navigation);
    if (!preview || !segment) return false;
    TXRITNavigationRecord& p = preview->MutableNavigationRecord();
    const int64_t coffFile = segment->GetNavigationRecord().coff;
    if (coffFile == p.coff) return true;

    const int64_t coffPreview = p.coff;
    const int64_t ncPreview = preview->GetStructureRecord().columns;
    const int64_t columns = file->GetColumns(std::string(), true);
    int64_t coff = 0, nc = 0;
    if (file->IsColumnOrderReversed(true)) {
        // Reversed columns run down from coff, so the larger offset wins. A preview at 600 with
        // 500 columns spans 100 to 600, a segment at 650 with 400 spans 250 to 650: coff is 650
        // and nc is 650 - 100 = 550.
        coff = std::max(coffFile, coffPreview);
        nc = coff - std::min(coffFile - columns, coffPreview - ncPreview);
    } else {
        // A preview at 100 with 500 columns and a segment at 50 with 400 give coff 50 and nc 600 -
        // 50 = 550.
        coff = std::min(coffFile, coffPreview);
        nc = std::max(coffPreview + ncPreview, coffFile + columns) - coff;
    }
    const auto newColumns = static_cast<uint16_t>(std::clamp<int64_t>(nc, 0, 65535));
    if (coff == coffPreview && newColumns == ncPreview) return true;
    // Native position of the old top left pixel. It must be taken before coff changes, since
    // afterwards the same call answers for the widened preview and the old picture would be pasted
    // at the wrong offset.
    int origin[2] = {0, 0};
    preview->DisplayToNative(0, 0, origin);
    p.coff = static_cast<int32_t>(coff);
    preview->MutableStructureRecord().columns = newColumns;
    return WidenPreview(product, origin);
}

bool CXRITAvailableData::WidenPreview(CAvailableDataProduct* product, const int nativeOrigin[2]) {
    CDibBitmap* current = GetPreviewBitmap();
    if (!current) return false;
    return ResizePreview(product, nativeOrigin, current->Height());
}

// The product's navigation must already describe the new size, while nativeOrigin was taken under
// the old one; mapping it back gives the old picture's offset in the new bitmap.
bool CXRITAvailableData::ResizePreview(CAvailableDataProduct* product, const int nativeOrigin[2], int height) {
    CDibBitmap* current = GetPreviewBitmap();
    if (!current) return false;
    // The pixels are moved aside before the blank preview is made, and the bitmap is fetched anew
    // afterwards instead of through current.
    CDibBitmap old = std::move(*current);
    if (!CreateBlankPreview(product->m_pNavigation->GetDisplayWidth(), height, old.BitsPerPixel())) return false;
    int at[2] = {0, 0};
    product->m_pNavigation->NativeToDisplayInt(nativeOrigin[0], nativeOrigin[1], at);
    try {
        if (old.BitsPerPixel() == GetPreviewBitmap()->BitsPerPixel()) {
            image_kit::CopyPixels(old, *GetPreviewBitmap(), at[0], at[1]);
        } else {
            CDibBitmap converted;
            image_kit::ConvertBitmap(old, converted, GetPreviewBitmap()->BitsPerPixel());
            image_kit::CopyPixels(converted, *GetPreviewBitmap(), at[0], at[1]);
        }
    } catch (const CImageKitError&) {
        return false;
    }
    DrawOverlays(product);
    return true;
}

bool CXRITAvailableData::DrawSegment(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product) {
    // The base check is named explicitly, so the widening in this class's override does not run a
    // second time.
    if (!CAvailableData::CheckPreviewNavigation(file, navigation, product)) return false;
    std::vector<uint8_t> data;
    uint64_t bytes = 0;
    if (!file->ReadData(data, bytes, 2, false)) return false;
    bytes = std::min<uint64_t>(bytes, data.size());
    // The smaller of the declared length and the bytes really read, in bits; a sample starting
    // below it has its first byte inside data.
    const uint64_t available = std::min<uint64_t>(file->GetDataLengthBits(), bytes * 8);
    const int bpp = std::min(file->GetBitsPerPixel(std::string(), true), 16);
    const int sig = std::min(file->GetSignificantBits(std::string(), true), 16);
    const bool bigEndian = file->GetByteOrder(true) == 1;
    const bool invert = file->IsThermalChannel(std::string(), true);
    if (bpp <= 0) return false;
    // A sample of 8 bits or fewer lies within its first byte whatever the byte order: the
    // byte after it belongs to the next sample and is only the low half of the window.
    const bool firstByteHigh = bigEndian || bpp <= 8;
    // Shift that leaves a sample's top 8 significant bits lowest in the 16-bit window, before bit
    // % 8 is taken off. Big-endian 10-bit samples give 8: sample 1 starts at bit 10, which is byte
    // 1, offset 2, so a shift of 6 keeps its upper 8 bits. With 10 significant bits in 16 it is 2.
    // A single bit sits at the top of its byte, hence 15.
    const int shift = bpp == 1 ? 15 : sig - bpp + 8;

    CNavigation& preview = *product->m_pNavigation;
    CDibBitmap& bitmap = *GetPreviewBitmap();
    int a[2], b[2], rowA[2], rowB[2];
    if (!navigation->DisplayToNative(0, 0, a) || !navigation->DisplayToNative(0, navigation->GetDisplayHeight(), b))
        return false;
    preview.NativeToDisplayInt(a[0], a[1], rowA);
    preview.NativeToDisplayInt(b[0], b[1], rowB);
    // The segment's top may map below its bottom in the preview, so the two rows are sorted before
    // being clipped to the bitmap.
    const int firstRow = std::max(0, std::min(rowA[1], rowB[1]));
    const int lastRow = std::min(std::max(rowA[1], rowB[1]), bitmap.Height() - 1);
    const int step = bitmap.BitsPerPixel() / 8;
    PreviewPixelMap map(preview, bitmap.Width(), firstRow, lastRow);
    for (int row = firstRow; row <= lastRow; ++row) {
        uint8_t* out = bitmap.Row(row);
        map.StartRow(row);
        for (int column = 0; column < bitmap.Width(); ++column) {
            int native[2];
            int64_t index = 0;
            // Pixels outside this segment are left alone and keep what earlier segments drew.
            if (!map.Native(column, native) || !navigation->PixelToIndex(native[0], native[1], &index)) continue;
            const uint64_t bit = static_cast<uint64_t>(index) * static_cast<uint64_t>(bpp);
            if (bit >= available) continue;
            const uint64_t at = bit / 8;
            const unsigned first = data[at];
            const unsigned second = at + 1 < bytes ? data[at + 1] : 0;
            const unsigned word = firstByteHigh ? (first << 8) | second : (second << 8) | first;
            const unsigned raw = word >> ((shift - static_cast<int>(bit % 8)) & 31);
            unsigned value = bpp == 1 ? ((raw & 1) ? 255 : 0) : (raw & 0xFF);
            if (invert) value = 255 - value;
            if (step <= 1) {
                out[column] = static_cast<uint8_t>(value);
            } else {
                // Three equal channels make grey; a fourth byte, at 32 bits, is not touched.
                std::fill_n(out + column * step, 3, static_cast<uint8_t>(value));
            }
        }
    }
    data = {};
    SavePreview(product);
    return true;
}

bool CXRITAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product,
                                       int flag, int* carried) {
    bool result = carried && *carried;
    if (file) {
        const int32_t type = file->GetTypeCode(true);
        if (type == kImageData) {
            flag = 1;
        } else if (type == kText) {
            flag = 1;
            if (product) {
                product->m_strPreviewNavigationPath.clear();
                product->m_strPreviewOverlayPath.clear();
            }
            // The base update gets a copy, so what it writes there cannot alter result.
            int in = result ? 1 : 0;
            if (CAvailableData::UpdatePreview(file, navigation, product, 1, &in) && product &&
                WriteTextPreview(file, product))
                result = true;
        } else if (!flag) {
            return SkipUnsupportedPreview(file, product);
        }
        if (file->IsImage(true)) {
            int in = result ? 1 : 0;
            auto* xrit = dynamic_cast<CXRITFile*>(file);
            // The base update comes first in the condition, so a product navigation it sets up is
            // seen by the tests after it.
            if (CAvailableData::UpdatePreview(file, navigation, product, flag, &in) && product &&
                product->m_pNavigation && navigation && xrit && xrit->m_imageStructureHeader.recordLength > 0) {
                // A refused segment keeps the carried result, but a failed drawing replaces it
                // with false.
                if (CheckPreviewNavigation(file, navigation, product)) result = DrawSegment(file, navigation, product);
            }
        }
    }
    return FinishPreviewUpdate(file, product, result);
}

}  // namespace halvarn
