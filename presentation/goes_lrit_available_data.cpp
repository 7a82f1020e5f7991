/*
 * Adapts the available-data tree to GOES images by choosing how their previews are named,
 * navigated and painted. The three name methods first look for the product already filed, so that
 * later segments share its names. CreateNavigation makes the navigation of one segment;
 * ScalePreview stores one in the product, stretched over all segments, and CheckPreviewNavigation
 * compares a further segment's columns with it and widens the preview where they reach beyond.
 * Where the special case does not apply, naming, updating, scaling and checking hand over to the
 * xRIT base.
 */
#include "presentation/goes_lrit_available_data.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "foundation/path_utils.h"
#include "navigation/goes_abi_navigation.h"
#include "navigation/navigation.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

// The type code tested before names are shared, a navigation is made or a picture is painted.
constexpr int32_t kImageData = 0;

bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// A segment's fixed grid widened back to the whole image: the line range and offset move back
// to the first segment by whole segments of this one's lines, and the range spans all n.
bool GridOfWholeImage(CAcquiredFile* file, TABIFixedGrid* grid) {
    const int64_t n = file->GetSegmentCount(true), s = file->GetSegmentNumber(true);
    const int64_t first = file->GetFirstSegmentNumber(true);
    // With a scale of zero or less the y bounds fall from yBound1 to yBound2, so the line count
    // and the moves below change sign.
    const bool descending = grid->yScale <= 0;
    const int64_t b1 = grid->yBound1, b2 = grid->yBound2;
    const int64_t lines = std::llabs((descending ? b1 - b2 : b2 - b1) + 1);
    // Example with rising bounds: segment 3 of 5, the first numbered 1, covers 200 to 299, which
    // is 100 lines. shift is then 200, so yOffset drops by 200 and yBound1 goes from 200 to 0. The
    // first segment itself keeps a shift of 0.
    int64_t offset = grid->yOffset, bound1 = b1, shift = 0, span = 0;
    // The counts come from received headers: products that do not fit are no image.
    if (first < s && __builtin_mul_overflow(s - first, lines, &shift)) return false;
    if (__builtin_mul_overflow(n, lines, &span) || !FitsInt32(shift) || !FitsInt32(span)) return false;
    offset += descending ? shift : -shift;
    bound1 += descending ? shift : -shift;
    const int64_t bound2 = descending ? bound1 - span : bound1 + span;
    // All three values are tested before one is stored, so a refused grid is left as it came.
    if (!FitsInt32(offset) || !FitsInt32(bound1) || !FitsInt32(bound2)) return false;
    grid->yOffset = static_cast<int32_t>(offset);
    grid->yBound1 = static_cast<int32_t>(bound1);
    grid->yBound2 = static_cast<int32_t>(bound2);
    return true;
}

}  // namespace

CGOESLRITAvailableData::CGOESLRITAvailableData(const std::string& folder) : CXRITAvailableData("GOES", folder) {
    m_fileMasks.push_back("*.lrit");
}

CGOESLRITAvailableData::~CGOESLRITAvailableData() = default;

bool CGOESLRITAvailableData::HasGridMapping(CAcquiredFile*) const { return false; }

std::string CGOESLRITAvailableData::SegmentedName(CAcquiredFile* file, CAvailableDataProduct* product,
                                                  std::string CAvailableDataProduct::*which) {
    // An empty result tells the callers to take the base's name: for other than image data, for a
    // single segment, and when no product of the file is found.
    if (!file || !product || file->GetTypeCode(true) != kImageData || file->GetSegmentCount(true) <= 1) return {};
    CAvailableDataProduct* found = nullptr;
    std::string name;
    if (FindProductOfFile(file, *product, &found) && found) GetFileName(found->*which, name);
    return name;
}

std::string CGOESLRITAvailableData::GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                        bool stamp) {
    std::string name = SegmentedName(file, product, &CAvailableDataProduct::m_strPreviewImagePath);
    return name.empty() ? CXRITAvailableData::GetPreviewImagePath(file, product, stamp) : name;
}

std::string CGOESLRITAvailableData::GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                             bool stamp) {
    std::string name = SegmentedName(file, product, &CAvailableDataProduct::m_strPreviewNavigationPath);
    return name.empty() ? CXRITAvailableData::GetPreviewNavigationPath(file, product, stamp) : name;
}

std::string CGOESLRITAvailableData::GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                          bool stamp) {
    std::string name = SegmentedName(file, product, &CAvailableDataProduct::m_strPreviewOverlayPath);
    return name.empty() ? CXRITAvailableData::GetPreviewOverlayPath(file, product, stamp) : name;
}

// The caller owns the result; ScalePreview hands it to the product. When Initialise fails, the new
// object is freed here and null returned.
CNavigation* CGOESLRITAvailableData::CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product || file->GetTypeCode(true) != kImageData) return nullptr;
    std::unique_ptr<CNavigation> navigation =
        CNavigation::CreateByType(HasGridMapping(file) ? CNavigation::kTypeGOESABI : CNavigation::kTypeGOESLRIT);
    if (!navigation || !navigation->Initialise(file, product, this)) return nullptr;
    return navigation.release();
}

bool CGOESLRITAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* navigation,
                                           CAvailableDataProduct* product, int flag, int* result) {
    if (file && file->GetTypeCode(true) == kImageData && IsPictureCompression(file->GetCompressionCode(true))) {
        // This passes over the xRIT override and replaces the caller's flag with 1. The picture is
        // painted only after that update has succeeded.
        return CAvailableData::UpdatePreview(file, navigation, product, 1, result) && PaintPreview(file, product);
    }
    return CXRITAvailableData::UpdatePreview(file, navigation, product, flag, result);
}

bool CGOESLRITAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product) return false;
    if (!HasGridMapping(file)) return CXRITAvailableData::ScalePreview(file, product);
    // A failed CreateNavigation stores null here; the cast then gives null too and the clean-up at
    // the end runs.
    product->m_pNavigation.reset(CreateNavigation(file, product));
    auto* navigation = dynamic_cast<CGOESABINavigation*>(product->m_pNavigation.get());
    if (navigation && navigation->GetType() == CNavigation::kTypeGOESABI) {
        TABIFixedGrid grid = navigation->GetGrid();
        if (GridOfWholeImage(file, &grid)) {
            // The grid was widened in a copy, so it takes effect only once it is set, which must
            // come before the scaling.
            navigation->SetGrid(grid);
            if (CAvailableData::ScalePreview(file, product)) return true;
        }
    }
    // Reached when navigation, widening or scaling failed: neither navigation nor bitmap of the
    // attempt stays behind.
    product->m_pNavigation.reset();
    DeletePreviewBitmap();
    return false;
}

bool CGOESLRITAvailableData::CheckPreviewNavigation(CAcquiredFile* file, CNavigation* navigation,
                                                    CAvailableDataProduct* product) {
    if (!CAvailableData::CheckPreviewNavigation(file, navigation, product)) return false;
    if (navigation->GetType() != CNavigation::kTypeGOESABI)
        return CXRITAvailableData::CheckPreviewNavigation(file, navigation, product);
    // A segment whose navigation is not valid is accepted and leaves the preview as it is.
    if (!navigation->IsValid()) return true;
    if (!product->m_pNavigation->IsSameType(navigation)) return false;
    auto* preview = dynamic_cast<CGOESABINavigation*>(product->m_pNavigation.get());
    const auto* segment = dynamic_cast<const CGOESABINavigation*>(navigation);
    if (!preview || !segment) return false;
    const TABIFixedGrid& f = segment->GetGrid();
    // A copy: the preview keeps its old grid until SetGrid, so a refusal below changes nothing.
    TABIFixedGrid p = preview->GetGrid();
    if (f.xBound1 == p.xBound1 && f.xBound2 == p.xBound2) return true;
    int32_t first = 0, last = 0;
    // first and last become the outer edges of both column ranges. Reversed columns run down from
    // the high bound, so 500 to 100 joined with 450 to 60 gives 500 to 60.
    if (file->IsColumnOrderReversed(true)) {
        first = std::max(f.xBound1, p.xBound1);
        last = std::min(f.xBound2, p.xBound2);
    } else {
        first = std::min(f.xBound1, p.xBound1);
        last = std::max(f.xBound2, p.xBound2);
    }
    if (first == p.xBound1 && last == p.xBound2) return true;
    // Must be read before SetGrid: it is the native position of display pixel 0, 0 under the old
    // grid, which WidenPreview is given below.
    int origin[2] = {0, 0};
    preview->DisplayToNative(0, 0, origin);
    // The preview's first column moves with its first bound, by whole columns.
    const int64_t moved = int64_t{p.xOffset} + (int64_t{first} - p.xBound1);
    // A first bound going from 100 to 60 lowers xOffset by 40.
    if (!FitsInt32(moved)) return false;
    p.xOffset = static_cast<int32_t>(moved);
    p.xBound1 = first;
    p.xBound2 = last;
    if (p.xScale != 0) {
        // Adding 0.5 before the cast rounds to the nearest: bounds 60 and 1060 at a scale of 2
        // give 500 columns, as does a scale of -2.
        const double columns = std::fabs(static_cast<double>(int64_t{last} - first) / p.xScale) + 0.5;
        if (columns < INT32_MAX) p.columns = static_cast<int32_t>(columns);
    }
    preview->SetGrid(p);
    return WidenPreview(product, origin);
}

}  // namespace halvarn
