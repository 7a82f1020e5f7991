/*
 * Sets the defaults of a session layer's settings, hands the same fields to the settings store by
 * name, and derives archive folders. The archive paths hang on the default folder, so without one
 * they keep what SetDefaults gives. The list of output folders is worked out afresh from the
 * entries on each call.
 */
#include "session/session_layer_settings.h"

#include <algorithm>

#include "foundation/path_utils.h"

namespace halvarn {

std::string CSessionLayerSettings::DefaultSubFolder(const char* name) const {
    const std::string folder = GetDefaultFolder();
    if (folder.empty()) return {};
    std::string path;
    // The result is not tested here; callers take an empty path as "no folder".
    ResolveFolder(folder, name, &path, false);
    return path;
}

void CSessionLayerSettings::DescribeValues(CSettingsValues& values) {
    CLayerSettings::DescribeValues(values);
    // The defaults given here repeat those in ResetValues and must change with them.
    values.Flag("Output files", outputFiles, true);
    values.Dword("Decompression limit", decompressionLimit, 1024);
    values.Record("Compressed archive", compressedArchive);
    values.Record("Output archive", outputArchive);
    values.Record("Extracted archive", extractedArchive);
}

void CSessionLayerSettings::ResetValues(bool includeBase) {
    if (includeBase) CLayerSettings::Reset(true);
    outputFiles = true;
    decompressionLimit = 1024;
    compressedArchive.SetDefaults();
    extractedArchive.SetDefaults();
    outputArchive.SetDefaults();
    const std::string compressed = DefaultSubFolder("Compressed"), extracted = DefaultSubFolder("Extracted");
    if (!compressed.empty()) compressedArchive.path = compressed;
    if (!extracted.empty()) extractedArchive.path = extracted;
}

bool CSessionLayerSettings::AddArchive(const std::string& typeName, const CRawArchive* archive) {
    if (!archive) return false;
    CRawArchive copy(*archive);
    const std::string folder = DefaultSubFolder("Archive");
    if (!folder.empty()) copy.path = folder;
    // A second archive for the same type name replaces the first.
    outputArchive.entries[typeName] = copy;
    return true;
}

std::vector<std::string> CSessionLayerSettings::OutputArchiveFolders() const {
    std::vector<std::string> folders;
    for (const auto& [name, archive] : outputArchive.entries) {
        if (!archive.enabled || !CManagedArchive::IsSafeRoot(archive.path)) continue;
        // Without its trailing slashes "/data/out/" equals "/data/out" and is listed once; "/"
        // itself stays.
        std::string folder = archive.path;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        folders.push_back(folder);
    }
    // std::unique drops only neighbouring duplicates, so the sort must come first.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    std::vector<std::string> roots;
    for (const std::string& folder : folders) {
        const bool below = std::any_of(folders.begin(), folders.end(), [&](const std::string& other) {
            // The added slash keeps "/ab" from counting as below "/a", while "/a/b" does.
            return folder.size() > other.size() && folder.rfind(other == "/" ? other : other + "/", 0) == 0;
        });
        if (!below) roots.push_back(folder);
    }
    return roots;
}

}  // namespace halvarn
