#include "presentation/xrit_presentation_layer.h"

#include <new>

#include "foundation/path_utils.h"
#include "presentation/available_data.h"
#include "presentation/xrit_available_data.h"

namespace halvarn {

std::string CXRITPresentationLayerSettings::GetDefaultFolder() const {
    const std::string base = CSettings::GetDefaultFolder();
    if (base.empty()) return {};  // no home: no data folder rather than a relative one
    std::string folder;
    ResolveFolder(base, "Images", &folder, false);
    return folder;
}

void CXRITPresentationLayerSettings::RegisterMission(const MissionTable& table, FileTypeNamer namer) {
    for (const TMissionFileType& entry : table) {
        CDataOutputSettingsType* type = outputs.GetOrAddType(entry.type, namer(entry.type, false, false));
        if (!type) continue;
        for (int32_t id : entry.outputs) type->GetOrAddOutput(id);
    }
    ApplyDefaultOutputPaths();
}

CXRITPresentationLayerStatus::CXRITPresentationLayerStatus() {
    try {
        SetTreeCopy(std::make_unique<CXRITAvailableData>(std::string()));
    } catch (const std::bad_alloc&) {
    }
}

CXRITPresentationLayer::CXRITPresentationLayer(const std::string& workingFolder) : CPresentationLayer(workingFolder) {
    m_bOverwriteArchivedPreviews = true;
}

CXRITPresentationLayer::~CXRITPresentationLayer() = default;

void CXRITPresentationLayer::SetupMission(std::unique_ptr<CPresentationLayerSettings> shared,
                                          std::unique_ptr<CPresentationLayerSettings> working,
                                          std::unique_ptr<CAvailableData> tree, const MissionTable& table) {
    try {
        SetRecords(std::move(shared), std::move(working), std::make_unique<CXRITPresentationLayerStatus>(),
                   std::make_unique<CXRITPresentationLayerStatus>());
        if (tree) {
            tree->SetLayer(this);
            tree->SetOverlays(&WorkingSettings().previewOverlays);
        }
        SetAvailableData(std::move(tree));
        for (const TMissionFileType& entry : table) {
            CDataOutputType* type = GetOutputs().GetOrAddType(entry.type);
            if (!type) continue;
            for (int32_t id : entry.outputs) type->GetOrCreateOutput(id, this);
        }
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace halvarn
