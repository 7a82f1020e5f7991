/*
 * Adds the Electro-L step to the generic xRIT session layer: it unpacks a segment's data field and
 * replaces the file with the decompressed one. Decompress picks the decompressor by the segment
 * record's representation, updates the headers in memory, then has the new file written, undoing
 * the header changes if that fails. The settings gain one archive each for prologues and
 * epilogues.
 */
#include "missions/electro_xrit_session_layer.h"

#include <memory>
#include <new>

#include "missions/electro_xrit_file.h"
#include "platform/format.h"
#include "session/compressed_data.h"
#include "transport/session_layer_job.h"

namespace halvarn {

CElectroXRITSessionLayerSettings::CElectroXRITSessionLayerSettings() {
    const CRawArchive defaults;
    AddArchive(ElectroXRITFileTypeName(CElectroXRITFile::kPrologue, false, false), &defaults);
    AddArchive(ElectroXRITFileTypeName(CElectroXRITFile::kEpilogue, false, false), &defaults);
}

CElectroXRITSessionLayer::CElectroXRITSessionLayer(const std::string& workingFolder)
    : CXRITSessionLayer(workingFolder) {
    try {
        m_pSharedSettings = std::make_unique<CElectroXRITSessionLayerSettings>();
        m_pWorkingSettings = std::make_unique<CElectroXRITSessionLayerSettings>();
    } catch (const std::bad_alloc&) {
        // Both are dropped together, so a failed allocation never leaves one set of settings
        // without the other.
        m_pSharedSettings.reset();
        m_pWorkingSettings.reset();
    }
}

// The worker has to stop while this class's overrides still exist; by the time the base destructor
// runs, virtual calls no longer reach them.
CElectroXRITSessionLayer::~CElectroXRITSessionLayer() { StopWorker(); }

std::unique_ptr<CLayerSettings> CElectroXRITSessionLayer::NewSettings() const {
    return std::make_unique<CElectroXRITSessionLayerSettings>();
}

bool CElectroXRITSessionLayer::Decompress(CSessionLayerJob& job, bool proceed) {
    if (!proceed) return false;
    auto* file = dynamic_cast<CElectroXRITFile*>(job.m_pFile);
    TElectroXRITSegmentIdentification segment;
    // A file without these records is not an error: the job goes on with its data untouched.
    if (!file || file->m_imageStructureHeader.recordLength == 0 || !file->GetSegmentIdentification(&segment))
        return proceed;
    std::unique_ptr<CCompressedData> data;
    try {
        data = NewSegmentDecompressor(segment.dataFieldRepresentation);
    } catch (const std::bad_alloc&) {
        job.m_nResult = CSessionLayerJob::kDecompressError;
        return false;
    }
    // No decompressor for this representation means there is nothing to unpack here, so the job
    // continues.
    if (!data) return proceed;
    if (!DecompressDataField(job, *data, *file)) return false;
    // The headers in front of the new data say it is no longer compressed; should the new file
    // not be written, the object goes back to describing the compressed file it stands for.
    const std::string newPath = file->GetDecompressedName(true, true);
    // Saved before the headers change, since the failure branch below needs the old values.
    const uint64_t bits = file->m_primaryHeader.dataFieldLength;
    const uint8_t flag = file->m_imageStructureHeader.compressionFlag;
    const std::string annotation = file->m_annotationHeader.text;
    file->m_primaryHeader.dataFieldLength = data->GetDataLengthBits();
    file->MarkDecompressed();
    if (!ReplaceWithDecompressed(job, *data, newPath, true)) {
        file->m_primaryHeader.dataFieldLength = bits;
        file->m_imageStructureHeader.compressionFlag = flag;
        file->m_annotationHeader.text = annotation;
        // The kept record already holds 0 by now; the local copy read at the start still has the
        // old representation.
        if (uint8_t* record = file->FindOtherHeader(TElectroXRITSegmentIdentification::kType,
                                                    TElectroXRITSegmentIdentification::kLength))
            record[12] = segment.dataFieldRepresentation;
        // Values cached from the changed headers would otherwise outlive the restored ones.
        file->ClearCache(false);
        return false;
    }
    return true;
}

// Prologues and epilogues get their own words; other types, or a job without a file, get the
// base's.
std::string CElectroXRITSessionLayer::GetKindWord(CSessionLayerJob& job) {
    if (job.m_pFile) {
        switch (job.m_pFile->GetTypeCode(true)) {
            case CElectroXRITFile::kPrologue: return "prologue";
            case CElectroXRITFile::kEpilogue: return "epilogue";
            default: break;
        }
    }
    return CXRITSessionLayer::GetKindWord(job);
}

}  // namespace halvarn
