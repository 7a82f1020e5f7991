#pragma once
// The two lightning database outputs: GOES GLM L2 flash files that arrive as gzip-compressed
// TAR archives of the "EUMETCast Other" ingester (2111), and MTG LI flash files (2112). Each
// product file becomes one data set of the job's lightning database.
#include <string>

#include "outputs/database_output.h"
#include "session/tar_extractor.h"

namespace halvarn {

class CEUMETCastSAFLightningDatabaseOutput : public CLightningDatabaseOutput {
public:
    static constexpr int32_t kOutputTypeId = 2111;
    static constexpr int32_t kGLMServiceCode = 6;  // "GOES GLM L2"

    explicit CEUMETCastSAFLightningDatabaseOutput(CLayer* layer) : CLightningDatabaseOutput(layer) {
        SetOutputTypeId(kOutputTypeId);
    }
    ~CEUMETCastSAFLightningDatabaseOutput() override;

    // Closes the archive, which deletes its decompressed copy.
    bool FinishJob() override;
    // The archive's members one after another, each written to the same temporary file.
    bool GetNextFile(std::string* path) override;
    // Reads a member of a "GOES GLM L2" product (others are passed over); the member file is
    // deleted afterwards in every case.
    bool AddFile(const std::string& path) override;

private:
    CTarExtractor m_extractor;
};

class CMTGLILightningDatabaseOutput : public CLightningDatabaseOutput {
public:
    static constexpr int32_t kOutputTypeId = 2112;

    explicit CMTGLILightningDatabaseOutput(CLayer* layer) : CLightningDatabaseOutput(layer) {
        SetOutputTypeId(kOutputTypeId);
    }
    // Reads the product's file; the file stays where it is.
    bool AddFile(const std::string& path) override;
};

}  // namespace halvarn
