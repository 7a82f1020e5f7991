#include "session/session_layer_settings.h"

#include "foundation/path_utils.h"

namespace halvarn {

std::string CSessionLayerSettings::DefaultSubFolder(const char* name) const {
    const std::string folder = GetDefaultFolder();
    if (folder.empty()) return {};
    std::string path;
    ResolveFolder(folder, name, &path, false);
    return path;
}

void CSessionLayerSettings::DescribeValues(CSettingsValues& values) {
    CLayerSettings::DescribeValues(values);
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
    outputArchive.entries[typeName] = copy;
    return true;
}

}  // namespace halvarn
