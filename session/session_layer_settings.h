#pragma once
// The settings of every session layer: "Output files", the archive of files before
// decompression ("\Compressed archive"), the output archive with one entry per file type
// ("\Output archive") and the archive of extracted data fields ("\Extracted archive"), and
// the cap on decompressed output ("Decompression limit", MiB).
#include <string>
#include <vector>

#include "foundation/archive_folders.h"
#include "layers/layer_settings.h"

namespace halvarn {

class CSessionLayerSettings : public CLayerSettings {
public:
    CSessionLayerSettings() { ResetValues(true); }
    CSessionLayerSettings(const CSessionLayerSettings& other) : CSessionLayerSettings() { CopyFrom(other); }

    void SetDefaults() override { ResetValues(true); }
    // With includeBase the layer settings too; the output archive keeps its entries, each back
    // to its defaults.
    void ResetValues(bool includeBase);
    // Files of the type go to this archive (its folder "Archive" under the default folder);
    // false without an archive.
    bool AddArchive(const std::string& typeName, const CRawArchive* archive);
    // The folders of the enabled output archives that may hold an archive, each once and none
    // below another of them: where a restart finds the files filed before.
    std::vector<std::string> OutputArchiveFolders() const;

    bool outputFiles = true;
    // Largest decompressed output in MiB; a file that would give more is refused.
    uint32_t decompressionLimit = 1024;
    CBufferArchive compressedArchive;
    CRawArchiveArray outputArchive;
    CBufferArchive extractedArchive;

protected:
    void DescribeValues(CSettingsValues& values) override;
    std::string DefaultSubFolder(const char* name) const;
};

}  // namespace halvarn
