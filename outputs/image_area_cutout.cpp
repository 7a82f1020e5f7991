/*
 * Shrinks a navigation in place to the rectangle of a job, so that the navigation then describes
 * the cut area as its whole image. The navigation's type picks the route: image records for the
 * xRIT family, bounds and origin for the ABI fixed grid. Corner arithmetic runs in 64 bits and is
 * clamped on the way back, so extreme corners saturate instead of wrapping.
 */
#include "outputs/image_area_cutout.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "navigation/goes_abi_navigation.h"
#include "navigation/xrit_navigation.h"

namespace halvarn {
namespace {

bool IsXRITType(int32_t type) {
    switch (type) {
        case CNavigation::kTypeXRIT:
        case CNavigation::kTypeMSGXRIT:
        case CNavigation::kTypeGOESLRIT:
        case CNavigation::kTypeJMAXRIT:
        case CNavigation::kTypeCOMSXRIT:
        case CNavigation::kTypeElectroXRIT:
            return true;
        default:
            return false;
    }
}

int32_t Saturate32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// NC and NL are 16-bit: a wider area keeps the widest the record holds instead of wrapping.
uint16_t Extent16(int32_t from, int32_t to) {
    // The corners may come in either order, and equal corners still give 1. From 0 to 70000 gives
    // 65535.
    const int64_t extent = std::max<int64_t>(1, std::llabs(int64_t{to} - from));
    return static_cast<uint16_t>(std::min<int64_t>(extent, std::numeric_limits<uint16_t>::max()));
}

void CutXRIT(CXRITNavigation& navigation, const CImageOutputJob& job) {
    TXRITNavigationRecord& records = navigation.MutableNavigationRecord();
    TXRITStructureRecord& structure = navigation.MutableStructureRecord();
    // Test both before rewriting: the signs of CFAC and LFAC do not change.
    const bool columnsReversed = navigation.IsColumnReversed();
    const bool linesReversed = navigation.IsLineReversed();
    // With left 100 and right 400, COFF becomes 100, or 399 on a reversed axis; NC is 300 either
    // way.
    records.coff = columnsReversed ? Saturate32(int64_t{job.areaRight} - 1) : job.areaLeft;
    records.loff = linesReversed ? Saturate32(int64_t{job.areaBottom} - 1) : job.areaTop;
    structure.columns = Extent16(job.areaLeft, job.areaRight);
    structure.lines = Extent16(job.areaTop, job.areaBottom);
}

// One axis of the fixed grid: first, end, step and origin in nanoradians.
void CutAxis(int32_t& first, int32_t& end, int32_t step, int32_t& origin, int32_t from, int32_t to) {
    // The origin moves with the first bound, so it has to be computed while first still holds the
    // old value.
    origin = Saturate32(int64_t{origin} + from - first);
    if (step > 0) {
        first = from;
        end = Saturate32(int64_t{to} - step);
    } else {
        first = Saturate32(int64_t{first} - from);
        end = Saturate32(int64_t{from} - to + first + step);
    }
}

void CutFixedGrid(CGOESABINavigation& navigation, const CImageOutputJob& job) {
    // A local copy: the navigation keeps its old grid until SetGrid takes both cut axes together.
    TABIFixedGrid grid = navigation.GetGrid();
    CutAxis(grid.xBound1, grid.xBound2, grid.xScale, grid.xOffset, job.areaLeft, job.areaRight);
    CutAxis(grid.yBound1, grid.yBound2, grid.yScale, grid.yOffset, job.areaTop, job.areaBottom);
    navigation.SetGrid(grid);
}

}  // namespace

void CutNavigationToJobArea(CNavigation& navigation, const CImageOutputJob& job, bool allowFixedGrid) {
    if (job.entireProduct) return;
    const int32_t type = navigation.GetType();
    if (IsXRITType(type)) {
        // The type alone does not prove the class; when the cast fails the navigation stays as it
        // was.
        if (auto* xrit = dynamic_cast<CXRITNavigation*>(&navigation)) CutXRIT(*xrit, job);
    } else if (type == CNavigation::kTypeGOESABI && allowFixedGrid) {
        if (auto* abi = dynamic_cast<CGOESABINavigation*>(&navigation)) CutFixedGrid(*abi, job);
    }
}

}  // namespace halvarn
