/*
 * Turns received HimawariCast files into file objects and gives the tree one preview per whole
 * image. The LRIT and HRIT transport classes differ in settings, default folder and file creation;
 * both rely on CreateJMAFile, which HRIT bypasses for user notifications. In the tree,
 * ScalePreview takes the segment navigation from CreateNavigation and rewrites it for the whole
 * image before the base class scales with it. The preview path methods then lead the segments of
 * an image to the same files.
 */
#include "missions/himawaricast_layers.h"

#include <strings.h>

#include <algorithm>
#include <memory>
#include <new>

#include "foundation/path_utils.h"
#include "missions/jma_xrit_file.h"
#include "missions/msg_xrit_file.h"
#include "navigation/xrit_navigation.h"
#include "missions/jma_xrit_navigation.h"

namespace halvarn {

namespace {

constexpr int32_t kImageData = 0;

// Replaces both settings objects with the given class. Constructors name the class here because a
// virtual NewSettings called from a base constructor would not reach the derived override. If
// either allocation fails both pointers end up null, so the pair never mixes the base's settings
// with the new ones.
template <class Settings>
void UseSettings(std::unique_ptr<CLayerSettings>& shared, std::unique_ptr<CLayerSettings>& working) {
    try {
        shared = std::make_unique<Settings>();
        working = std::make_unique<Settings>();
    } catch (const std::bad_alloc&) {
        shared.reset();
        working.reset();
    }
}

}  // namespace

// ---- Transport -------------------------------------------------------------------------------

CHimawariCastXRITTransportLayer::CHimawariCastXRITTransportLayer(const std::string& workingFolder)
    : CEUMETCastTransportLayer(workingFolder) {
    UseSettings<CHimawariCastXRITTransportLayerSettings>(m_pSharedSettings, m_pWorkingSettings);
    try {
        // JMA files without an extension, the same compressed with bzip2, and the Himawari
        // service's user notifications.
        m_sourcePatterns = {"IMG_*.", "IMG_*.bz2", "E-UNS_-HIMAW_*."};
    } catch (const std::bad_alloc&) {
    }
}

// Each destructor in the chain calls StopWorker itself: once a derived destructor has finished,
// virtual calls such as CreateAcquiredFile no longer reach the derived class. For an LRIT or HRIT
// object this is therefore a repeated call.
CHimawariCastXRITTransportLayer::~CHimawariCastXRITTransportLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CHimawariCastXRITTransportLayer::NewSettings() const {
    return std::make_unique<CHimawariCastXRITTransportLayerSettings>();
}

// The file object is held by a unique_ptr until decompression succeeds, so a failure frees it; on
// success ownership passes to the caller.
CAcquiredFile* CHimawariCastXRITTransportLayer::CreateJMAFile(CTransportLayerFileStatus* state, int32_t service) {
    if (!state) return nullptr;
    std::unique_ptr<CJMAXRITFile> file;
    try {
        file = std::make_unique<CJMAXRITFile>(CJMAXRITFile::kHimawariCast, service);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!DecompressFile(state, file.get())) return nullptr;
    return file.release();
}

namespace {

// An empty base folder stays empty instead of becoming a relative path. Otherwise the service name
// is the last part, as in "Data/HimawariCast/LRIT" for "LRIT".
std::string ServiceFolder(const std::string& base, const char* service) {
    if (base.empty()) return {};
    std::string folder;
    ResolveFolder(base, std::string("Data/HimawariCast/") + service, &folder, false);
    return folder;
}

}  // namespace

std::string CHimawariCastLRITTransportLayerSettings::GetDefaultFolder() const {
    return ServiceFolder(CEUMETCastTransportLayerSettings::GetDefaultFolder(), "LRIT");
}

std::string CHimawariCastHRITTransportLayerSettings::GetDefaultFolder() const {
    return ServiceFolder(CEUMETCastTransportLayerSettings::GetDefaultFolder(), "HRIT");
}

CHimawariCastLRITTransportLayer::CHimawariCastLRITTransportLayer(const std::string& workingFolder)
    : CHimawariCastXRITTransportLayer(workingFolder) {
    // The base constructor has already installed the common settings; they are replaced here so
    // that the service's own default folder applies.
    UseSettings<CHimawariCastLRITTransportLayerSettings>(m_pSharedSettings, m_pWorkingSettings);
}

CHimawariCastLRITTransportLayer::~CHimawariCastLRITTransportLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CHimawariCastLRITTransportLayer::NewSettings() const {
    return std::make_unique<CHimawariCastLRITTransportLayerSettings>();
}

CHimawariCastHRITTransportLayer::CHimawariCastHRITTransportLayer(const std::string& workingFolder)
    : CHimawariCastXRITTransportLayer(workingFolder) {
    UseSettings<CHimawariCastHRITTransportLayerSettings>(m_pSharedSettings, m_pWorkingSettings);
}

CHimawariCastHRITTransportLayer::~CHimawariCastHRITTransportLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CHimawariCastHRITTransportLayer::NewSettings() const {
    return std::make_unique<CHimawariCastHRITTransportLayerSettings>();
}

CAcquiredFile* CHimawariCastLRITTransportLayer::CreateAcquiredFile(CTransportLayerFileStatus* state) {
    return CreateJMAFile(state, CJMAXRITFile::kLRIT);
}

CAcquiredFile* CHimawariCastHRITTransportLayer::CreateAcquiredFile(CTransportLayerFileStatus* state) {
    if (!state) return nullptr;
    std::string name;
    // Only the name part is tested, so a folder beginning with the prefix does not count.
    // "e-uns_-himaw_1" matches and becomes a UNS file without passing through DecompressFile.
    GetFileName(state->m_strPath, name);
    if (name.size() >= 7 && strncasecmp(name.c_str(), "E-UNS_-", 7) == 0) {
        try {
            return new CEUMETCastUNSFile();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return CreateJMAFile(state, CJMAXRITFile::kHRIT);
}

// ---- Session ---------------------------------------------------------------------------------

CHimawariCastXRITSessionLayer::CHimawariCastXRITSessionLayer(const std::string& workingFolder)
    : CXRITSessionLayer(workingFolder) {
    UseSettings<CHimawariCastXRITSessionLayerSettings>(m_pSharedSettings, m_pWorkingSettings);
}

CHimawariCastXRITSessionLayer::~CHimawariCastXRITSessionLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CHimawariCastXRITSessionLayer::NewSettings() const {
    return std::make_unique<CHimawariCastXRITSessionLayerSettings>();
}

// ---- Tree ------------------------------------------------------------------------------------

CHimawariCastXRITAvailableData::CHimawariCastXRITAvailableData(const std::string& folder)
    : CXRITAvailableData("Himawari", folder) {
    // Narrower than the transport patterns: user notifications have no mask here.
    m_fileMasks = {"IMG_*.", "IMG_*.bz2"};
}

CAcquiredFile* CHimawariCastXRITAvailableData::CreateFileObject() {
    try {
        return new CJMAXRITFile(CJMAXRITFile::kHimawariCast);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Returns a navigation already initialised for the file, owned by the caller. If Initialise fails
// the object is freed and null returned, so callers never see a half-filled one.
CNavigation* CHimawariCastXRITAvailableData::CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product || file->GetTypeCode(true) != kImageData) return nullptr;
    std::unique_ptr<CNavigation> navigation = CNavigation::CreateByType(CNavigation::kTypeJMAXRIT);
    if (!navigation || !navigation->Initialise(file, product, this)) return nullptr;
    return navigation.release();
}

// The member pointer selects which of the node's paths is wanted, so one lookup serves image,
// navigation and overlay. An empty result means there is nothing to share: the file is not image
// data, the image has a single segment, or the product node is not found or has no path yet. The
// callers then let the base class form the path.
std::string CHimawariCastXRITAvailableData::SharedPreviewName(CAcquiredFile* file, CAvailableDataProduct* product,
                                                              std::string CAvailableDataProduct::*path) {
    if (!file || !product || file->GetTypeCode(true) != kImageData || file->GetSegmentCount(true) <= 1) return {};
    CAvailableDataProduct* node = nullptr;
    if (!FindProductOfFile(file, *product, &node) || !node || (node->*path).empty()) return {};
    std::string name;
    GetFileName(node->*path, name);
    return name;
}

std::string CHimawariCastXRITAvailableData::GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                                bool stamp) {
    std::string name = SharedPreviewName(file, product, &CAvailableDataProduct::m_strPreviewImagePath);
    return name.empty() ? CXRITAvailableData::GetPreviewImagePath(file, product, stamp) : name;
}

std::string CHimawariCastXRITAvailableData::GetPreviewNavigationPath(CAcquiredFile* file,
                                                                     CAvailableDataProduct* product, bool stamp) {
    std::string name = SharedPreviewName(file, product, &CAvailableDataProduct::m_strPreviewNavigationPath);
    return name.empty() ? CXRITAvailableData::GetPreviewNavigationPath(file, product, stamp) : name;
}

std::string CHimawariCastXRITAvailableData::GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                                  bool stamp) {
    std::string name = SharedPreviewName(file, product, &CAvailableDataProduct::m_strPreviewOverlayPath);
    return name.empty() ? CXRITAvailableData::GetPreviewOverlayPath(file, product, stamp) : name;
}

// Whichever segment is at hand, the product's navigation is made to describe the full image first,
// since the base class scales the preview afterwards. The product owns the navigation; the local
// pointer is only a typed view of it.
bool CHimawariCastXRITAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product) return false;
    product->m_pNavigation.reset(CreateNavigation(file, product));
    auto* navigation = dynamic_cast<CJMAXRITNavigation*>(product->m_pNavigation.get());
    if (navigation) {
        // The whole image, described from its first segment: the JMA navigation places the
        // lines itself, so the segment's place is not added to the offsets.
        navigation->MutableStructureRecord().lines =
            static_cast<uint16_t>(std::clamp(file->GetImageLines(std::string(), true), 0, 65535));
        const int32_t segment = file->GetSegmentNumber(true), first = file->GetFirstSegmentNumber(true);
        if (segment != first) {
            TJMASegmentIdentification record = navigation->GetSegmentIdentification();
            const int64_t lines = file->GetLines(std::string(), true);
            record.sequenceNumber = static_cast<uint8_t>(first);
            record.firstLine = static_cast<uint16_t>(
                std::clamp<int64_t>(int64_t{record.firstLine} - lines * (segment - first), 1, 65535));
            navigation->SetSegmentIdentification(record);
        }
        if (CAvailableData::ScalePreview(file, product)) return true;
    }
    // Reached without a JMA navigation or when scaling fails: navigation and bitmap go together,
    // so neither is left without the other.
    product->m_pNavigation.reset();
    DeletePreviewBitmap();
    return false;
}

}  // namespace halvarn
