#pragma once
// The PGM output ("PGM file"): samples the job's one product through the image output machinery
// into a binary greyscale picture ("P5", 8 or 16 bits a sample, 16-bit samples in the job's
// byte order), with an ENVI header beside it when the job asks, and archives both. Picture and
// header are written under a temporary name and renamed into place, so a reader never sees
// half a file.
//
// The mission kinds cut the output navigation down to the job's area; the MTG FCI kind also
// reads its chunks' counts from their netCDF files.
#include <cstdint>
#include <string>
#include <vector>

#include "outputs/image_output.h"
#include "outputs/pgm_output_job.h"

namespace halvarn {

class CPGMOutput : public CImageOutput {
public:
    explicit CPGMOutput(CLayer* layer);

    void Reset() override;
    bool SetCurrentJob(CDataOutputJob* job) override;
    bool FinishJob() override;
    // The job's name with ".pgm" when asked (and the name is not empty).
    std::string BuildOutputName(bool withExtension) override;

    // The header's file name: the output name with ".hdr" (without it when the job has none).
    virtual std::string GetHeaderFileName();
    // Writes the ENVI header into folder when the job asks for one; headerPath gets its path
    // (empty when none was written). False without a state or job, for an unknown header kind
    // and on a file error.
    virtual bool WriteHeader(const CImageOutputProductState* state, const std::string& folder, std::string* headerPath);

    // The largest sample value: for 8-bit samples 255 >> (8 - min(significant bits, 8)), for
    // 16-bit ones the larger of 256 and 65535 >> (16 - min(significant bits, 16)).
    static int MaximumValue(bool sixteenBits, int significantBits);
    // "P5 <width> <height> <maximum> ".
    static std::string FormatPGMHeader(int width, int height, int maximum);
    // The ENVI header's text for the picture last written (lines end in a line feed).
    std::string FormatENVIHeader(const CImageOutputProductState* state) const;

    bool IsSixteenBits() const { return m_b16Bit; }
    const std::string& GetPGMHeader() const { return m_strPGMHeader; }

protected:
    bool m_b16Bit = false;
    std::string m_strPGMHeader;  // of the last picture written: its length is the ENVI header offset
};

// Produces the picture from a segmented product.
class CSegmentedPGMOutput : public CPGMOutput {
public:
    using CPGMOutput::CPGMOutput;
    bool Produce(CDataOutputJob* job) override;

private:
    // Samples the job's product 0 into samples (width x height, the job's byte order);
    // maximum gets the picture's largest value. False when the product's walk cannot start.
    bool Sample(const CPGMOutputJob& job, int width, int height, std::vector<uint8_t>* samples, int* maximum,
                CImageOutputProductState* state);
    bool WritePicture(const std::string& path, const std::vector<uint8_t>& samples);
};

// The xRIT missions (1210; also made for 1211 MSG, 1213 Himawari, 1214 GK-2A/COMS, 1215
// Electro-L): a job that does not take the entire product gets its area only.
class CXRITPGMOutput : public CSegmentedPGMOutput {
public:
    explicit CXRITPGMOutput(CLayer* layer) : CSegmentedPGMOutput(layer) { SetOutputTypeId(1210); }
    bool SetCurrentJob(CDataOutputJob* job) override;

protected:
    CXRITPGMOutput(CLayer* layer, int32_t id) : CSegmentedPGMOutput(layer) { SetOutputTypeId(id); }
    virtual bool CutsFixedGrid() const { return false; }
};

// GOES LRIT (1212): also cuts a GOES ABI fixed-grid navigation to the area.
class CGOESLRITPGMOutput : public CXRITPGMOutput {
public:
    explicit CGOESLRITPGMOutput(CLayer* layer) : CXRITPGMOutput(layer, 1212) {}

protected:
    bool CutsFixedGrid() const override { return true; }
};

// MTG FCI (1230): each chunk's counts come from its netCDF file ("effective_radiance" of the
// product's channel); a job that does not take the entire product gets the FCI window of its
// area.
class CMTGFCIPGMOutput : public CSegmentedPGMOutput {
public:
    explicit CMTGFCIPGMOutput(CLayer* layer) : CSegmentedPGMOutput(layer) { SetOutputTypeId(1230); }
    bool SetCurrentJob(CDataOutputJob* job) override;

protected:
    bool LoadSegmentData(CImageOutputProductState* state, CAcquiredFile* file, const CNavigation* nav) override;
    // FCI navigations report reversed lines while their lines fall down the display: a
    // position has left a chunk once it lies below the chunk's lowest line.
    bool HasPassedSegment(const CImageOutputProductState* state) const override;
};

// Enters the PGM outputs and their settings kind in the output factories.
void RegisterPGMOutputs();

}  // namespace halvarn
