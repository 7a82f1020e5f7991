#include "missions/msg_presentation_layer.h"

#include <new>

#include "foundation/path_utils.h"
#include "missions/msg_available_data.h"
#include "missions/msg_xrit_file.h"
#include "presentation/presentation_layer_status.h"

namespace halvarn {

const std::vector<std::pair<int32_t, std::vector<int32_t>>>& CMSGXRITPresentationLayer::OutputTable() {
    static const std::vector<std::pair<int32_t, std::vector<int32_t>>> table = {
        {0, {1111, 6110, 6120, 6130, 6140, 1211, 4011}},
        {1, {4011}},
        {2, {3111, 5100, 5200, 4011}},
        {CMSGXRITFile::kDCPMessage, {4011}},
        {CMSGXRITFile::kBinaryFile, {4011}},
    };
    return table;
}

CMSGXRITPresentationLayerSettings::CMSGXRITPresentationLayerSettings() {
    for (const auto& [type, ids] : CMSGXRITPresentationLayer::OutputTable()) {
        CDataOutputSettingsType* settings = outputs.GetOrAddType(type, MSGXRITFileTypeName(type, false, false));
        if (!settings) continue;
        for (int32_t id : ids) settings->GetOrAddOutput(id);
    }
    ApplyDefaultOutputPaths();
}

std::string CMSGXRITPresentationLayerSettings::GetDefaultFolder() const {
    const std::string base = CPresentationLayerSettings::GetDefaultFolder();
    if (base.empty()) return {};
    std::string folder;
    ResolveFolder(base, "Images", &folder, false);
    return folder;
}

CMSGXRITPresentationLayer::CMSGXRITPresentationLayer(const std::string& workingFolder)
    : CPresentationLayer(workingFolder) {
    m_bOverwriteArchivedPreviews = true;
    try {
        auto status = [] {
            auto s = std::make_unique<CPresentationLayerStatus>();
            s->SetTreeCopy(std::make_unique<CXRITAvailableData>(std::string()));
            return s;
        };
        SetRecords(std::make_unique<CMSGXRITPresentationLayerSettings>(),
                   std::make_unique<CMSGXRITPresentationLayerSettings>(), status(), status());
        SetAvailableData(std::make_unique<CMSGXRITAvailableData>(workingFolder));
        for (const auto& [type, ids] : OutputTable()) {
            CDataOutputType* outputs = GetOutputs().GetOrAddType(type);
            if (!outputs) continue;
            for (int32_t id : ids) outputs->GetOrCreateOutput(id, this);
        }
    } catch (const std::bad_alloc&) {
        // The parts not made stay null; the layer then refuses to start.
    }
}

CMSGXRITPresentationLayer::~CMSGXRITPresentationLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CMSGXRITPresentationLayer::NewSettings() const {
    return std::make_unique<CMSGXRITPresentationLayerSettings>();
}

}  // namespace halvarn
