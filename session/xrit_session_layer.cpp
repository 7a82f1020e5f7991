/*
 * Supplies what the xRIT session layers share: default folders and archive entries for the
 * settings, and the way from a segment's representation code to a decompressed data field.
 * NewSegmentDecompressor only picks the decompressor, and DecompressDataField runs it under the
 * size limit and leaves a failure on the job. The settings' defaults are laid over those of the
 * base class, so the base values have to be in place first.
 */
#include "session/xrit_session_layer.h"

#include "foundation/path_utils.h"
#include "platform/file_helpers.h"
#include "platform/format.h"
#include "session/compressed_data.h"
#include "transport/acquired_file.h"
#include "transport/session_layer_job.h"
#include "transport/xrit_file.h"

namespace halvarn {

CXRITSessionLayerSettings::CXRITSessionLayerSettings() {
    // The base constructor has already run, so only the xRIT values are laid over it here.
    ResetValues(false);
    const CRawArchive defaults;
    AddArchive("Unknown", &defaults);
    AddArchive("Image data", &defaults);
}

std::string CXRITSessionLayerSettings::GetDefaultFolder() const {
    const std::string base = CSessionLayerSettings::GetDefaultFolder();
    // Without a base folder the result stays empty instead of becoming a bare relative
    // "Data/XRIT".
    if (base.empty()) return {};
    std::string folder;
    ResolveFolder(base, "Data/XRIT", &folder, false);
    return folder;
}

void CXRITSessionLayerSettings::ResetValues(bool includeBase) {
    if (includeBase) CSessionLayerSettings::ResetValues(true);
    outputFiles = true;
    const std::string compressed = DefaultSubFolder("Compressed"), extracted = DefaultSubFolder("Extracted");
    if (!compressed.empty()) compressedArchive.path = compressed;
    if (!extracted.empty()) extractedArchive.path = extracted;
}

CXRITSessionLayer::CXRITSessionLayer(const std::string& workingFolder) : CSessionLayer(workingFolder) {}

// Stopped here, while this class's overrides still exist; once this body ends, virtual calls no
// longer reach them.
CXRITSessionLayer::~CXRITSessionLayer() { StopWorker(); }

std::string CXRITSessionLayer::GetKindWord(CSessionLayerJob& job) {
    static const char* const kWords[] = {"image", "gts", "txt", "ekm"};
    if (!job.m_pFile) return {};
    const int32_t type = job.m_pFile->GetTypeCode(true);
    if (type < 0 || type > 3) return CSessionLayer::GetKindWord(job);
    return kWords[type];
}

std::unique_ptr<CCompressedData> CXRITSessionLayer::NewSegmentDecompressor(uint8_t representation) {
    switch (representation) {
        case 1: return std::make_unique<CJPEGImage>();
        case 2: return std::make_unique<CT4Image>();
        case 3: return std::make_unique<CWaveletImage>();
        default: return nullptr;
    }
}

bool CXRITSessionLayer::DecompressDataField(CSessionLayerJob& job, CCompressedData& data, CXRITFile& file) {
    // The limit counts MiB: 1 becomes 1,048,576 bytes. Widening to 64 bits before the shift keeps
    // 4096 and above from overflowing.
    data.SetOutputLimit(uint64_t{WorkingSettings().decompressionLimit} << 20);
    SetStatusText(StrFormat("Decompressing %s image", data.GetName().c_str()));
    if (data.Decompress(&file)) return true;
    job.m_nResult = CSessionLayerJob::kDecompressError;
    // When this returns true, the decompression message below is left out; the caller gets false
    // either way.
    if (NoteStationReadFault(job, data, file.GetCanonicalName(false, true, true))) return false;
    Log(StrFormat("!!! %s decompression of \"%s\" failed: %s", data.GetName().c_str(),
                  file.GetCanonicalName(false, true, true).c_str(), data.GetError().c_str()));
    return false;
}

}  // namespace halvarn
