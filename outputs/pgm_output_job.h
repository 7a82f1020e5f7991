#pragma once
// The job and settings records of the PGM output ("PGM file"): an image job of one product
// with the sample size, the byte order of 16-bit samples and whether an ENVI header goes
// beside the picture.
#include <cstdint>
#include <string>

#include "outputs/image_output.h"

namespace halvarn {

class CPGMOutputJob : public CImageOutputJob {
public:
    enum ByteOrder : int32_t { kLittleEndian = 0, kBigEndian = 1 };
    enum Header : int32_t { kNoHeader = 0, kENVIHeader = 1 };

    CPGMOutputJob() { CPGMOutputJob::SetDefaults(); }

    void SetDefaults() override;
    std::string DescribePath() const override;
    std::string GetDescription() const override;

    static std::string ByteOrderText(int32_t order);
    static std::string HeaderText(int32_t header);

    int32_t byteOrder;
    int32_t header;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CPGMOutputSettings : public CImageOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 1200;
    CPGMOutputSettings() { SetKind(kOutputTypeId, "PGM file", true); }
    // A job that starts from these settings' default path and archive.
    CDataOutputJob* CreateJob() const override;
};

}  // namespace halvarn
