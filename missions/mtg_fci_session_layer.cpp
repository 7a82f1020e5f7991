#include "missions/mtg_fci_session_layer.h"

#include <memory>
#include <new>

#include "foundation/path_utils.h"
#include "missions/mtg_fci_file.h"
#include "missions/mtg_names.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"

namespace halvarn {

CMTGFCISessionLayerSettings::CMTGFCISessionLayerSettings() {
    ResetValues(false);
    const CRawArchive defaults;
    for (int32_t type = -1; type <= 5; ++type) AddArchive(MTGFCIFileTypeName(type), &defaults);
}

std::string CMTGFCISessionLayerSettings::GetDefaultFolder() const {
    const std::string base = CSessionLayerSettings::GetDefaultFolder();
    if (base.empty()) return {};
    std::string folder;
    ResolveFolder(base, "Data/FCI", &folder, false);
    return folder;
}

void CMTGFCISessionLayerSettings::ResetValues(bool includeBase) {
    if (includeBase) CSessionLayerSettings::ResetValues(true);
    outputFiles = true;
    const std::string compressed = DefaultSubFolder("Compressed"), extracted = DefaultSubFolder("Extracted");
    if (!compressed.empty()) compressedArchive.path = compressed;
    if (!extracted.empty()) extractedArchive.path = extracted;
}

CMTGFCISessionLayer::CMTGFCISessionLayer(const std::string& workingFolder) : CSessionLayer(workingFolder) {
    try {
        m_pSharedSettings = std::make_unique<CMTGFCISessionLayerSettings>();
        m_pWorkingSettings = std::make_unique<CMTGFCISessionLayerSettings>();
    } catch (const std::bad_alloc&) {
        m_pSharedSettings.reset();
        m_pWorkingSettings.reset();
    }
}

CMTGFCISessionLayer::~CMTGFCISessionLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CMTGFCISessionLayer::NewSettings() const {
    return std::make_unique<CMTGFCISessionLayerSettings>();
}

std::string CMTGFCISessionLayer::GetKindWord(CSessionLayerJob& job) {
    // The extraction joins title and word with the dot itself.
    const std::string word = job.m_pFile ? MTGExtension(job.m_pFile->GetCanonicalName(false, false, true)) : "";
    return word.empty() ? CSessionLayer::GetKindWord(job) : word;
}

}  // namespace halvarn
