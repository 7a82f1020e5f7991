#pragma once
// The base of the output kinds that sample a completed product set into a raster image. A job
// names one product per plane; the output copies the navigation of one of them (the master
// product), gives the copy the job's sub-sampling and lets the kind produce the image line by
// line: for each output pixel the product states below find, through the navigations, the
// segment that holds it and read its stored value reduced to the output's bit depth.
//
// A product state walks its product's segments once per job, in line order (downwards from the
// last segment for products whose lines are reversed), holding one segment's data field at a
// time. The kinds drive it: SetCurrentJob, one InitialiseProductState per plane, then for every
// output line AdvanceLine on each state and for every column ReadPixel.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration_array.h"
#include "outputs/image_pixel_reader.h"
#include "presentation/data_output.h"
#include "presentation/output_settings.h"

namespace halvarn {

class CCalibration;
class CNavigation;

class CImageOutputJob : public CDataOutputJob {
public:
    CImageOutputJob() { CImageOutputJob::SetDefaults(); }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    // A missing "Area width" ("Area height") is taken as the distance of the corners' columns
    // (lines) and written back; "Sub-sample" is decimal text, below 1.0 read as 1.0.
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    std::string GetDescription() const override;
    virtual std::string DescribeArea() const;

    int32_t bitDepth;  // bits of an output pixel as the kind understands it (above 8: colour)
    int32_t masterProduct;
    bool entireProduct;
    int32_t areaLeft, areaTop, areaRight, areaBottom;  // native corners of the master product
    int32_t areaWidth, areaHeight;
    int32_t width, height;  // target size for bySize
    double subSample;       // the divisor, at least 1
    bool bySize;
    bool sizeToWidth;

    // The stored form of subSample: "%.10f" in the C locale; a text that reads as no number or
    // as less than 1 gives 1.
    static std::string FormatSubSample(double value);
    static double ParseSubSample(const std::string& text);

protected:
    void DescribeValues(CSettingsValues& values) override;

private:
    std::string subSampleText_;
};

class CImageOutputSettings : public CDataOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 1000;
    CImageOutputSettings() { SetKind(kOutputTypeId, "Image", false); }
    CDataOutputJob* CreateJob() const override;
};

// The walk of one product through its segments during an image output.
class CImageOutputProductState {
public:
    CImageOutputProductState() { ResetValues(); }
    CImageOutputProductState(const CImageOutputProductState&) = delete;
    CImageOutputProductState& operator=(const CImageOutputProductState&) = delete;
    virtual ~CImageOutputProductState() = default;
    virtual void Reset() { ResetValues(); }
    void ResetValues();

    int productIndex;
    CAvailableDataProduct* product;            // owned by the tree
    const CNavigation* productNavigation;      // owned by the tree
    const CNavigation* segmentNavigation;      // of the loaded segment; null while none is
    CCalibration* calibration;                 // once prepared, owned by the output's array
    bool lineOrderReversed;
    bool needNextSegment;
    int position[2];                           // native column and line in the loaded segment
    int32_t currentSegment, startSegment, endSegment, step;
    CAvailableDataSegment* segment;            // owned by the tree
    CAcquiredFile* file;                       // owned by the tree
    int segmentFirstLine, segmentLastLine;
    int32_t bitsPerPixel, significantBits;
    bool byteSwap, invert;
    uint64_t dataSize;                         // bytes held in data
    uint64_t validDataBits;
    std::vector<uint8_t> data;                 // the loaded segment's whole data field
    CImagePixelReader reader;
};

class CImageOutput : public CDataOutput {
public:
    static constexpr int32_t kOutputTypeId = 1000;
    explicit CImageOutput(CLayer* layer);
    ~CImageOutput() override;

    void Reset() override;
    bool SetCurrentJob(CDataOutputJob* job) override;
    bool FinishJob() override;

    // Positions the state on the current output line, loading segments as the line needs.
    virtual bool AdvanceLine(CImageOutputProductState* state);
    // The value of the current output pixel in the state's product.
    virtual bool ReadPixel(CImageOutputProductState* state, uint16_t* value);
    // Creates the product's calibration from its loaded segment; kinds extend it.
    virtual bool PrepareProductState(CImageOutputProductState* state);

    bool InitialiseProductState(int productIndex, CImageOutputProductState* state);
    bool InitialiseFirstProductState(CImageOutputProductState* state);
    bool InitialiseNextProductState(CImageOutputProductState* state);

    const CNavigation* GetOutputNavigation() const { return m_pOutputNavigation.get(); }
    const CCalibrationArray& GetCalibrations() const { return m_calibrations; }
    int GetOutputBits() const { return m_nOutputBits; }
    uint16_t GetValueMask() const { return m_nValueMask; }
    int GetMasterIndex() const { return m_nMasterIndex; }

    // The pixel being produced, set by the kind before AdvanceLine (line) and ReadPixel.
    int m_nCurrentColumn = 0;
    int m_nCurrentLine = 0;

protected:
    // Fills the state's data field, pixel sizes and reader from a segment's file (nav is the
    // segment's navigation); false skips the segment. Kinds whose segments keep their pixels
    // elsewhere than in the file's data field replace it.
    virtual bool LoadSegmentData(CImageOutputProductState* state, CAcquiredFile* file, const CNavigation* nav);
    // Whether the state's position has left its segment's lines in the walk's direction: for
    // the xRIT navigations native lines fall down the display (rise where they are reversed).
    virtual bool HasPassedSegment(const CImageOutputProductState* state) const;
    void ResetValues(bool includeBase);
    void SetOutputBits(int bits) { m_nOutputBits = bits; }
    CNavigation* OutputNavigation() { return m_pOutputNavigation.get(); }

    int m_nOutputBits = 0;
    uint16_t m_nValueMask = 0xFFFF;
    int m_nMasterIndex = 0;
    int m_nProductCounter = -1;
    std::unique_ptr<CNavigation> m_pOutputNavigation;
    CCalibrationArray m_calibrations;
    int m_masterPosition[2] = {0, 0};

private:
    // The state's position from the master position, against the segment navigation nav.
    bool LocateInSegment(CImageOutputProductState* state, const CNavigation* nav);
    bool WithinWalk(const CImageOutputProductState* state) const;
    void DropSegment(CImageOutputProductState* state);
};

}  // namespace halvarn
