#pragma once
// The job by which a transport layer hands one finished file to the session layer. It lives
// beside the transport layers that make it (the session layer sits above them). The job owns
// its file object: deleting or resetting the job deletes it (and, with the object's
// delete-on-close flag, its data file). "First" marks the first file of a run, "end of data"
// the last.
#include "layers/layer_job.h"

namespace halvarn {

class CAcquiredFile;

class CSessionLayerJob : public CLayerJob {
public:
    CSessionLayerJob() = default;
    explicit CSessionLayerJob(CAcquiredFile* file) : m_pFile(file) {}
    ~CSessionLayerJob() override;
    void Reset() override;
    // The texts of the session steps' result codes (100 "Not decrypted" ... 420 "Extraction
    // error"); other codes as every job.
    std::string GetResultText() const override;

    // Result codes of the session steps.
    enum : int {
        kNotDecrypted = 100, kNotEncrypted = 110, kDecrypted = 120, kDecryptError = 130,
        kNotDecompressed = 200, kNotCompressed = 210, kDecompressed = 220, kDecompressError = 230,
        kNotArchived = 300, kArchived = 310, kArchiveError = 320,
        kNotExtracted = 400, kExtracted = 410, kExtractionError = 420,
    };

    CAcquiredFile* DetachFile() {
        CAcquiredFile* file = m_pFile;
        m_pFile = nullptr;
        return file;
    }

    CAcquiredFile* m_pFile = nullptr;  // owned
};

}  // namespace halvarn
