#include "transport/session_layer_job.h"

#include "transport/acquired_file.h"

namespace halvarn {

CSessionLayerJob::~CSessionLayerJob() { delete m_pFile; }

std::string CSessionLayerJob::GetResultText() const {
    switch (m_nResult) {
        case kNotDecrypted: return "Not decrypted";
        case kNotEncrypted: return "Not encrypted";
        case kDecrypted: return "Decrypted";
        case kDecryptError: return "Decrypt error";
        case kNotDecompressed: return "Not decompressed";
        case kNotCompressed: return "Not compressed";
        case kDecompressed: return "Decompressed";
        case kDecompressError: return "Decompress error";
        case kNotArchived: return "Not archived";
        case kArchived: return "Archived";
        case kArchiveError: return "Archive error";
        case kNotExtracted: return "Not extracted";
        case kExtracted: return "Extracted";
        case kExtractionError: return "Extraction error";
        default: return CLayerJob::GetResultText();
    }
}

void CSessionLayerJob::Reset() {
    delete m_pFile;
    m_pFile = nullptr;
    CLayerJob::Reset();
}

}  // namespace halvarn
