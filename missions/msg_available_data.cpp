/*
 * Supplies the MSG parts of the xRIT tree: the file class, the navigation and the preview.
 * CreateNavigation builds one navigation per image segment and reuses an image description already
 * held by the product. ScalePreview later relies on the product's navigation for the HRV column
 * shift and changes its records in place.
 */
#include "missions/msg_available_data.h"

#include <cstdlib>
#include <memory>
#include <new>

#include "missions/msg_xrit_file.h"
#include "missions/msg_xrit_navigation.h"

namespace halvarn {

namespace {

constexpr int32_t kImageData = 0;

// The image description a navigation of the product already read, or null.
const CMSGXRITNavigation* NavigationWithDescription(CAvailableDataProduct* product) {
    // A navigation counts only when it is an MSG one whose description was loaded, so a segment
    // that failed to get its prologue does not pass an empty description on. A null pointer falls
    // through the cast as null.
    auto loaded = [](const CNavigation* navigation) {
        const auto* msg = dynamic_cast<const CMSGXRITNavigation*>(navigation);
        return msg && msg->IsImageDescriptionLoaded() ? msg : nullptr;
    };
    if (const auto* msg = loaded(product->m_pNavigation.get())) return msg;
    for (const auto& [number, segment] : product->m_segments)
        if (const auto* msg = loaded(segment.m_pNavigation.get())) return msg;
    return nullptr;
}

}  // namespace

CMSGXRITAvailableData::CMSGXRITAvailableData(const std::string& folder) : CXRITAvailableData("MSG", folder) {
    // The backslashes keep the compiler from seeing the trigraph that two question marks and a
    // hyphen form; the masks themselves contain three plain question marks.
    m_fileMasks = {"L-?\?\?-MSG*.", "H-?\?\?-MSG*."};
}

CAcquiredFile* CMSGXRITAvailableData::CreateFileObject() { return new (std::nothrow) CMSGXRITFile(); }

bool CMSGXRITAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* navigation,
                                          CAvailableDataProduct* product, int flag, int* result) {
    if (file && file->GetTypeCode(true) == CMSGXRITFile::kBinaryFile) flag = 0;
    return CXRITAvailableData::UpdatePreview(file, navigation, product, flag, result);
}

CNavigation* CMSGXRITAvailableData::CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product || file->GetTypeCode(true) != kImageData) return nullptr;
    // The smart pointer deletes the navigation if Initialise fails; on success release passes
    // ownership to the caller. The description must be set before Initialise, which would
    // otherwise have to fetch it again.
    auto created = std::unique_ptr<CMSGXRITNavigation>(new (std::nothrow) CMSGXRITNavigation);
    CMSGXRITNavigation* navigation = created.get();
    if (!navigation) return nullptr;
    // The prologue is read once per product: later segments take the record from an earlier one.
    if (const CMSGXRITNavigation* earlier = NavigationWithDescription(product))
        navigation->SetImageDescription(earlier->GetImageDescription());
    if (!navigation->Initialise(file, product, this)) return nullptr;
    return created.release();
}

bool CMSGXRITAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!CXRITAvailableData::ScalePreview(file, product)) return false;
    auto* navigation = dynamic_cast<CMSGXRITNavigation*>(product->m_pNavigation.get());
    if (!navigation || navigation->GetHRVColumnShift() == 0) return true;
    // The upper window's native columns lie the shift away from the lower window's.
    const int64_t shift = navigation->GetHRVColumnShift();
    TXRITStructureRecord& structure = navigation->MutableStructureRecord();
    TXRITNavigationRecord& record = navigation->MutableNavigationRecord();
    // Worked in 64 bits so that the sums cannot wrap. With 5568 columns, coff 2784 and a shift of
    // -1000, the width becomes 6568 and coff 3784; with +1000 the width is the same and coff stays
    // 2784.
    const int64_t columns = int64_t{structure.columns} + std::llabs(shift);
    const int64_t coff = shift < 0 ? int64_t{record.coff} - shift : int64_t{record.coff};
    // Tested before anything is written, so this return leaves both records as they were and the
    // casts below lose nothing.
    if (columns > 65535 || coff > INT32_MAX) return true;  // no such image: keep the lower window's width
    int origin[2] = {0, 0};
    // Display position 0, 0 must be converted while the records still describe the old width,
    // because WidenPreview needs the origin of the preview as it was scaled.
    navigation->DisplayToNative(0, 0, origin);
    structure.columns = static_cast<uint16_t>(columns);
    record.coff = static_cast<int32_t>(coff);
    return WidenPreview(product, origin);
}

}  // namespace halvarn
