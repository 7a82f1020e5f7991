/*
 * Feeds product files into the lightning database, either member by member from an archive or
 * directly from the product's own file. For archives, GetNextFile extracts a member and AddFile
 * reads and then deletes it; FinishJob closes the archive before the base class finishes.
 */
#include "outputs/lightning_outputs.h"

#include <unistd.h>

#include "outputs/lightning_readers.h"
#include "presentation/available_data.h"

namespace halvarn {

CEUMETCastSAFLightningDatabaseOutput::~CEUMETCastSAFLightningDatabaseOutput() { m_extractor.Close(); }

bool CEUMETCastSAFLightningDatabaseOutput::FinishJob() {
    m_extractor.Close();
    return CLightningDatabaseOutput::FinishJob();
}

bool CEUMETCastSAFLightningDatabaseOutput::GetNextFile(std::string* path) {
    if (!path) return false;
    // The archive stays open between calls, so each call continues after the previous member.
    // FinishJob closes it, which makes the next job open its own file.
    if (!m_extractor.IsOpen()) {
        m_extractor.SetOutputFolder(m_pTree ? m_pTree->GetFolder() : std::string());
        if (!m_extractor.Open(m_pFile)) {
            Log("!!! Cannot open the archive (" + m_extractor.GetError() + ")");
            return false;
        }
    }
    if (m_extractor.ExtractNext(path)) return true;
    Log("!!! Cannot extract from the archive (" + m_extractor.GetError() + ")");
    return false;
}

bool CEUMETCastSAFLightningDatabaseOutput::AddFile(const std::string& path) {
    // Stays true for other service codes, so passing over their members does not count as a
    // failure.
    bool result = true;
    if (m_pProduct && m_pProduct->m_nServiceCode == kGLMServiceCode) {
        CGLMFlashReader reader;
        result = AddLightningFile(reader, path, m_pProduct->m_strSubtypeName);
    }
    ::unlink(path.c_str());
    return result;
}

bool CMTGLILightningDatabaseOutput::AddFile(const std::string& path) {
    if (!m_pProduct) return false;
    CMTGLIFlashReader reader;
    return AddLightningFile(reader, path, m_pProduct->m_strSourceName);
}

// The literals 2111 and 2112 repeat the classes' kOutputTypeId and must change together with them.
void RegisterDatabaseOutputs() {
    RegisterDataOutputSettings({2100}, [] { return new CSQLiteDatabaseOutputSettings; });
    RegisterDataOutputSettings({2110, 2111, 2112}, [] { return new CLightningDatabaseOutputSettings; });
    RegisterDataOutput({2111}, [](CLayer* layer) { return new CEUMETCastSAFLightningDatabaseOutput(layer); });
    RegisterDataOutput({2112}, [](CLayer* layer) { return new CMTGLILightningDatabaseOutput(layer); });
}

}  // namespace halvarn
