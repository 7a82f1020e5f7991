/*
 * Gives the xRIT session layer its MSG behaviour: settings with a raw archive for each listed MSG
 * file type, kind words for those types, and decompression of image segments. In Decompress the
 * representation code of the segment identification record picks a decompressor, the data field is
 * unpacked, the headers are changed to match, and the new file replaces the old one. If that last
 * step fails, the header changes are taken back, so the object and the file it stands for still
 * agree.
 */
#include "missions/msg_session_layer.h"

#include <memory>
#include <new>

#include "missions/msg_xrit_file.h"
#include "platform/format.h"
#include "session/compressed_data.h"
#include "session/session_layer_status.h"
#include "transport/session_layer_job.h"

namespace halvarn {

namespace {

// The MSG file types with a raw archive of their own.
const int32_t kArchivedTypes[] = {1, 2, 3, CMSGXRITFile::kPrologue, CMSGXRITFile::kEpilogue,
                                  CMSGXRITFile::kDCPMessage, CMSGXRITFile::kBinaryFile};

}  // namespace

CMSGXRITSessionLayerSettings::CMSGXRITSessionLayerSettings() {
    const CRawArchive defaults;
    // The archive is keyed by the type name without its code, so a changed name in
    // MSGXRITFileTypeName would also change the key used here.
    for (int32_t type : kArchivedTypes) AddArchive(MSGXRITFileTypeName(type, false, false), &defaults);
}

void CMSGXRITSessionLayerSettings::SetDefaults() {
    CXRITSessionLayerSettings::SetDefaults();
    useDecryptionKey = false;
    decryptionKeyPort.clear();
}

void CMSGXRITSessionLayerSettings::DescribeValues(CSettingsValues& values) {
    CXRITSessionLayerSettings::DescribeValues(values);
    values.Flag("Use decryption key", useDecryptionKey, false);
    values.Text("Decryption key port", decryptionKeyPort, "");
}

CMSGXRITSessionLayer::CMSGXRITSessionLayer(const std::string& workingFolder) : CXRITSessionLayer(workingFolder) {
    try {
        m_pSharedSettings = std::make_unique<CMSGXRITSessionLayerSettings>();
        m_pWorkingSettings = std::make_unique<CMSGXRITSessionLayerSettings>();
    } catch (const std::bad_alloc&) {
        // Both pointers are dropped together, so the layer has either both settings objects or
        // neither.
        m_pSharedSettings.reset();
        m_pWorkingSettings.reset();
    }
}

// The worker has to stop here, while the overrides still exist; in the base destructor a virtual
// call would no longer reach Decompress or GetKindWord of this class.
CMSGXRITSessionLayer::~CMSGXRITSessionLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CMSGXRITSessionLayer::NewSettings() const {
    return std::make_unique<CMSGXRITSessionLayerSettings>();
}

bool CMSGXRITSessionLayer::Decompress(CSessionLayerJob& job, bool proceed) {
    if (!proceed) return false;
    auto* file = dynamic_cast<CMSGXRITFile*>(job.m_pFile);
    if (!file || file->m_imageStructureHeader.recordLength == 0 || file->m_segmentIdentification.recordLength == 0)
        return proceed;
    std::unique_ptr<CCompressedData> data;
    try {
        data = NewSegmentDecompressor(file->m_segmentIdentification.dataFieldRepresentation);
    } catch (const std::bad_alloc&) {
        job.m_nResult = CSessionLayerJob::kDecompressError;
        return false;
    }
    // No decompressor for this representation means there is nothing to unpack, and the job goes
    // on with its file unchanged.
    if (!data) return proceed;
    if (!DecompressDataField(job, *data, *file)) return false;
    // The headers in front of the new data say it is no longer compressed; should the new file
    // not be written, the object describes the compressed file it still stands for.
    const CMSGXRITFile::TDecompressionMarks marks = file->SaveDecompressionMarks();
    file->m_primaryHeader.dataFieldLength = data->GetDataLengthBits();
    file->MarkDecompressed();
    if (!ReplaceWithDecompressed(job, *data, file->GetDecompressedName(true, true), true)) {
        file->RestoreDecompressionMarks(marks);
        return false;
    }
    return true;
}

std::string CMSGXRITSessionLayer::GetKindWord(CSessionLayerJob& job) {
    if (job.m_pFile) {
        switch (job.m_pFile->GetTypeCode(true)) {
            case CMSGXRITFile::kPrologue: return "prologue";
            case CMSGXRITFile::kEpilogue: return "epilogue";
            case CMSGXRITFile::kDCPMessage: return "dcp";
            case CMSGXRITFile::kBinaryFile: return "bin";
            default: break;
        }
    }
    return CXRITSessionLayer::GetKindWord(job);
}

}  // namespace halvarn
