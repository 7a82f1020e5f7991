#include "app/eumetcast_mtg_transport_layers.h"

#include <new>

#include "foundation/path_utils.h"
#include "transport/acquired_file.h"

namespace halvarn {

std::string CEUMETCastMTGFCITransportLayerSettings::GetDefaultFolder() const {
    const std::string base = CEUMETCastTransportLayerSettings::GetDefaultFolder();
    if (base.empty()) return {};
    std::string folder;
    ResolveFolder(base, "Data/FCI", &folder, false);
    return folder;
}

void CEUMETCastMTGFCITransportLayerSettings::ResetValues(bool includeBase) {
    if (includeBase) CEUMETCastTransportLayerSettings::SetDefaults();
    lookForFiles = true;
    const std::string folder = GetDefaultFolder();
    if (folder.empty()) return;
    ResolveFolder(folder, "Acquired", &sourcePath, false);
    ResolveFolder(folder, "Raw", &archive.path, false);
}

CEUMETCastMTGFCITransportLayer::CEUMETCastMTGFCITransportLayer(const std::string& workingFolder)
    : CEUMETCastTransportLayer(workingFolder) {
    try {
        m_pSharedSettings = std::make_unique<CEUMETCastMTGFCITransportLayerSettings>();
        m_pWorkingSettings = std::make_unique<CEUMETCastMTGFCITransportLayerSettings>();
        m_sourcePatterns.emplace_back(kSourcePattern);
    } catch (const std::bad_alloc&) {
    }
}

CEUMETCastMTGFCITransportLayer::~CEUMETCastMTGFCITransportLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CEUMETCastMTGFCITransportLayer::NewSettings() const {
    return std::make_unique<CEUMETCastMTGFCITransportLayerSettings>();
}

CAcquiredFile* CEUMETCastMTGFCITransportLayer::CreateAcquiredFile(CTransportLayerFileStatus*) {
    try {
        return CreateServiceFile(CAcquiredFile::kMTGFCIFile, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace halvarn
