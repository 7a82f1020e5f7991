/*
 * Fits the common EUMETCast transport layer to one instrument by giving it default paths, a source
 * pattern and a file kind. GetDefaultFolder places the instrument's folder below the base class's
 * default, and ResetValues derives the source and archive paths from it. Each layer's constructor
 * creates separate shared and working settings objects and adds its pattern. The FCI and LI
 * classes run the same steps and differ only in folder name, pattern and file kind.
 */
#include "app/eumetcast_mtg_transport_layers.h"

#include <new>

#include "foundation/path_utils.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

// "Data/<instrument>" below the settings' default folder; empty without one.
std::string InstrumentFolder(const std::string& base, const char* instrument) {
    if (base.empty()) return {};
    std::string folder;
    ResolveFolder(base, std::string("Data/") + instrument, &folder, false);
    return folder;
}

// The source path "Acquired" and the acquired-files archive "Raw" below the folder.
void SetInstrumentPaths(CEUMETCastTransportLayerSettings& settings, const std::string& folder) {
    settings.lookForFiles = true;
    // Without a folder the paths keep their values, while looking for files stays switched on.
    if (folder.empty()) return;
    // A folder "/r/Data/LI" gives the source "/r/Data/LI/Acquired" and the archive
    // "/r/Data/LI/Raw".
    ResolveFolder(folder, "Acquired", &settings.sourcePath, false);
    ResolveFolder(folder, "Raw", &settings.archive.path, false);
}

}  // namespace

std::string CEUMETCastMTGFCITransportLayerSettings::GetDefaultFolder() const {
    return InstrumentFolder(CEUMETCastTransportLayerSettings::GetDefaultFolder(), "FCI");
}

void CEUMETCastMTGFCITransportLayerSettings::ResetValues(bool includeBase) {
    // The base defaults go first, so they cannot replace the paths set below. The constructor
    // passes false, as its base part is already built.
    if (includeBase) CEUMETCastTransportLayerSettings::SetDefaults();
    SetInstrumentPaths(*this, GetDefaultFolder());
}

std::string CEUMETCastMTGLITransportLayerSettings::GetDefaultFolder() const {
    return InstrumentFolder(CEUMETCastTransportLayerSettings::GetDefaultFolder(), "LI");
}

void CEUMETCastMTGLITransportLayerSettings::ResetValues(bool includeBase) {
    if (includeBase) CEUMETCastTransportLayerSettings::SetDefaults();
    SetInstrumentPaths(*this, GetDefaultFolder());
}

CEUMETCastMTGFCITransportLayer::CEUMETCastMTGFCITransportLayer(const std::string& workingFolder)
    : CEUMETCastTransportLayer(workingFolder) {
    // Running out of memory does not fail the construction: what was set before the failure stays,
    // and the pattern, being last, is then missing.
    try {
        m_pSharedSettings = std::make_unique<CEUMETCastMTGFCITransportLayerSettings>();
        m_pWorkingSettings = std::make_unique<CEUMETCastMTGFCITransportLayerSettings>();
        m_sourcePatterns.emplace_back(kSourcePattern);
    } catch (const std::bad_alloc&) {
    }
}

// The worker has to end while the object still has this class's overrides; after this body a call
// to CreateAcquiredFile would no longer reach the one below.
CEUMETCastMTGFCITransportLayer::~CEUMETCastMTGFCITransportLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CEUMETCastMTGFCITransportLayer::NewSettings() const {
    return std::make_unique<CEUMETCastMTGFCITransportLayerSettings>();
}

CAcquiredFile* CEUMETCastMTGFCITransportLayer::CreateAcquiredFile(CTransportLayerFileStatus*) {
    try {
        // The kind is fixed by the layer and the file status is ignored; a caller must expect null
        // when memory runs out.
        return CreateServiceFile(CAcquiredFile::kMTGFCIFile, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CEUMETCastMTGLITransportLayer::CEUMETCastMTGLITransportLayer(const std::string& workingFolder)
    : CEUMETCastTransportLayer(workingFolder) {
    try {
        m_pSharedSettings = std::make_unique<CEUMETCastMTGLITransportLayerSettings>();
        m_pWorkingSettings = std::make_unique<CEUMETCastMTGLITransportLayerSettings>();
        m_sourcePatterns.emplace_back(kSourcePattern);
    } catch (const std::bad_alloc&) {
    }
}

CEUMETCastMTGLITransportLayer::~CEUMETCastMTGLITransportLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CEUMETCastMTGLITransportLayer::NewSettings() const {
    return std::make_unique<CEUMETCastMTGLITransportLayerSettings>();
}

CAcquiredFile* CEUMETCastMTGLITransportLayer::CreateAcquiredFile(CTransportLayerFileStatus*) {
    try {
        return CreateServiceFile(CAcquiredFile::kMTGLIFile, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace halvarn
