/*
 * Prepares the folders and raw archives the MTG session layers share, and names extracted files by
 * extension.
 */
#include "missions/mtg_session_layer.h"

#include "foundation/path_utils.h"
#include "missions/mtg_names.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"

namespace halvarn {

CMTGSessionLayerSettings::CMTGSessionLayerSettings(const char* folder, TypeNamer typeName, int32_t lastType)
    : m_pszFolder(folder) {
    // The folder name is set before this runs, as GetDefaultFolder reads it; false skips the
    // base's own reset.
    ResetValues(false);
    const CRawArchive defaults;
    for (int32_t type = -1; type <= lastType; ++type) AddArchive(typeName(type, false), &defaults);
}

std::string CMTGSessionLayerSettings::GetDefaultFolder() const {
    const std::string base = CSessionLayerSettings::GetDefaultFolder();
    // Without a base folder there is nothing to resolve against, so the result stays empty.
    if (base.empty()) return {};
    std::string folder;
    ResolveFolder(base, m_pszFolder, &folder, false);
    return folder;
}

void CMTGSessionLayerSettings::ResetValues(bool includeBase) {
    if (includeBase) CSessionLayerSettings::ResetValues(true);
    outputFiles = true;
    const std::string compressed = DefaultSubFolder("Compressed"), extracted = DefaultSubFolder("Extracted");
    // An empty folder leaves the path already held.
    if (!compressed.empty()) compressedArchive.path = compressed;
    if (!extracted.empty()) extractedArchive.path = extracted;
}

std::string CMTGSessionLayer::GetKindWord(CSessionLayerJob& job) {
    // The extraction joins title and word with the dot itself.
    const std::string word = job.m_pFile ? MTGExtension(job.m_pFile->GetCanonicalName(false, false, true)) : "";
    // A job without a file, or a name without an extension, gets the base's word.
    return word.empty() ? CSessionLayer::GetKindWord(job) : word;
}

}  // namespace halvarn
