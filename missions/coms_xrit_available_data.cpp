/*
 * Picks, for each acquired file, between two preview paths and builds the file and navigation
 * objects they need. IsPictureType makes the choice: pictures bypass CXRITAvailableData and use
 * the CAvailableData level or its painting step, while other files go through the xRIT base. For
 * image segments, CheckPreviewNavigation keeps the preview's line count, line offset and bitmap
 * height in step with each other as segments arrive.
 */
#include "missions/coms_xrit_available_data.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "missions/coms_xrit_file.h"
#include "navigation/navigation.h"
#include "navigation/xrit_navigation.h"

namespace halvarn {

CCOMSXRITAvailableData::CCOMSXRITAvailableData(const std::string& folder) : CXRITAvailableData("GK-2A", folder) {
    m_fileMasks = {"*.?rit"};
}

bool CCOMSXRITAvailableData::IsPictureType(CAcquiredFile* file) {
    if (!file) return false;
    switch (file->GetTypeCode(true)) {
        case 128:
        case 130:
        case 131:
        case 132: return true;
        // Type 255 covers mixed content, so the file itself decides; CCOMSXRITFile says yes only
        // for LRIT and HRIT.
        case 255: return file->IsImage(true);
        default: return false;
    }
}

std::string CCOMSXRITAvailableData::GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                        bool stamp) {
    if (IsPictureType(file)) return CAvailableData::GetPreviewImagePath(file, product, stamp);
    return CXRITAvailableData::GetPreviewImagePath(file, product, stamp);
}

CAcquiredFile* CCOMSXRITAvailableData::CreateFileObject() {
    try {
        return new CCOMSXRITFile();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool CCOMSXRITAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product,
                                           int flag, int* result) {
    if (!IsPictureType(file)) return CXRITAvailableData::UpdatePreview(file, navigation, product, flag, result);
    // The flag passed on is 1 whatever the caller gave. Painting runs only after a successful base
    // update, and the bitmap is released on either outcome.
    bool updated = CAvailableData::UpdatePreview(file, navigation, product, 1, result) && PaintPreview(file, product);
    DeletePreviewBitmap();
    return updated;
}

CNavigation* CCOMSXRITAvailableData::CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product || file->GetTypeCode(true) != 0) return nullptr;
    std::unique_ptr<CNavigation> navigation = CNavigation::CreateByType(CNavigation::kTypeCOMSXRIT);
    // Until release() the unique_ptr owns the object, so a failed Initialise destroys it.
    if (!navigation || !navigation->Initialise(file, product, this)) return nullptr;
    return navigation.release();
}

bool CCOMSXRITAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (dynamic_cast<CCOMSXRITFile*>(file) && IsPictureType(file)) return true;
    return CXRITAvailableData::ScalePreview(file, product);
}

bool CCOMSXRITAvailableData::CheckPreviewNavigation(CAcquiredFile* file, CNavigation* navigation,
                                                    CAvailableDataProduct* product) {
    if (!CXRITAvailableData::CheckPreviewNavigation(file, navigation, product)) return false;
    auto* coms = dynamic_cast<CCOMSXRITFile*>(file);
    auto* preview = dynamic_cast<CXRITNavigation*>(product->m_pNavigation.get());
    TCOMSSegmentationHeader segmentation;
    if (!coms || !preview || coms->GetServiceCode(true) == CCOMSXRITFile::kUHRIT ||
        !coms->GetSegmentationHeader(&segmentation) || segmentation.firstLine == 0)
        return true;
    const int64_t received = int64_t{segmentation.firstLine} - 1 + coms->GetLines(std::string(), true);
    const int64_t estimate = coms->GetImageLines(std::string(), true);
    const int64_t lines = preview->GetStructureRecord().lines;
    const int64_t wanted = std::clamp<int64_t>(std::max(std::min(lines, estimate), received), 1, 65535);
    if (wanted == lines) return true;
    // Keep the preview's first line where it is: where lines run upwards in native pixels the
    // first one shown is LOFF - NL + 1.
    int origin[2] = {0, 0};
    // Taken before loff and lines change, because ResizePreview needs the old origin. With LOFF
    // 2750 and 5500 lines the first line is -2749; lowering both by 50 leaves it at -2749.
    preview->DisplayToNative(0, 0, origin);
    if (preview->IsLineReversed()) preview->MutableNavigationRecord().loff += static_cast<int32_t>(wanted - lines);
    preview->MutableStructureRecord().lines = static_cast<uint16_t>(wanted);
    // Rounds to the nearest row before dividing: 5450 lines at a yScale of 0.25 give 1363, and a
    // divisor of 2 then gives 681.
    const double unscaled = static_cast<double>(wanted) * preview->yScale + 0.5;
    const int height = static_cast<int>(static_cast<int>(unscaled) / preview->divisor);
    return ResizePreview(product, origin, std::max(1, height));
}

}  // namespace halvarn
