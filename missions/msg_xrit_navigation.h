#pragma once
// CMSGXRITNavigation: the navigation of the images of the MSG dissemination service. The xRIT
// navigation does the geolocation; this class adds two corrections: the projection factors
// and shifts of the relayed Meteosat first-generation images, which changed with the date and
// the channel, and the per-line column shift of full-disc HRV images, whose lower and upper
// windows lie side by side in the files but not on the earth (the windows come from the image
// description of the cycle's prologue).
#include <cstdint>

#include "calibration/seviri_prologue.h"
#include "navigation/xrit_navigation.h"

namespace halvarn {

// The image description record of the level 1.5 header, in host byte order.
struct TSEVIRIImageDescription {
    struct Grid {
        int32_t lines = 0;
        int32_t columns = 0;
        float lineStep = 0;
        float columnStep = 0;
        uint8_t origin = 0;  // 0 north-west, 1 south-west, 2 south-east, 3 north-east
    };
    uint8_t projectionType = 0;
    float subSatelliteLongitude = 0;
    Grid visIR;
    Grid hrv;
    int32_t southernLine = 0, northernLine = 0, easternColumn = 0, westernColumn = 0;
    int32_t lowerSouthernLine = 0, lowerNorthernLine = 0, lowerEasternColumn = 0, lowerWesternColumn = 0;
    int32_t upperSouthernLine = 0, upperNorthernLine = 0, upperEasternColumn = 0, upperWesternColumn = 0;
    uint8_t imageProcessingDirection = 0;
    uint8_t pixelGenerationDirection = 0;
    uint8_t plannedChannelProcessing[12] = {};

    // From the 101 bytes as the prologue reader leaves them.
    static TSEVIRIImageDescription FromRecord(const uint8_t (&record)[CSEVIRIPrologue::kImageDescriptionLength]);
};

class CMSGXRITNavigation : public CXRITNavigation {
public:
    static constexpr int32_t kVersion = 1;

    CMSGXRITNavigation();

    void CopyFrom(const CNavigation& other) override;
    void Reset() override;
    void Serialize(CArchiveStream& ar) override;
    // The xRIT records, then the corrections; false only when the xRIT part fails. An MSG
    // image without a loaded image description reads the cycle's prologue from the tree.
    bool Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) override;
    bool PixelToIndex(int column, int line, int64_t* index) const override;
    bool IndexToPixel(int64_t index, int out[2]) const override;

    // A record read before (the tree hands a product's record to each later segment).
    void SetImageDescription(const TSEVIRIImageDescription& description);
    bool IsImageDescriptionLoaded() const { return m_bDescriptionLoaded != 0; }
    const TSEVIRIImageDescription& GetImageDescription() const { return m_description; }

    // The HRV windows of the loaded record for segment number segment, whose native lines end
    // at LOFF and number NL: sets the boundary (the upper window's southernmost native line,
    // the planned lower northern line itself), the shift and whether the boundary lies in the
    // segment.
    void SetHRVWindows(int32_t loff, int32_t lines, int32_t segment);

    int32_t GetHRVBoundaryLine() const { return m_nBoundaryLine; }
    int32_t GetHRVColumnShift() const { return m_nColumnShift; }
    bool IsBoundaryInSegment() const { return m_bBoundaryInSegment != 0; }

private:
    void ResetOwnValues();
    // The relayed first-generation images' corrections.
    void CorrectMeteosat(CAcquiredFile* file, const std::string& subType, const std::string& channel,
                         const std::string& source);
    // True when the column of this line is shifted (upper window lines of a boundary segment).
    bool IsShiftedLine(int line) const { return m_bBoundaryInSegment && line <= m_nBoundaryLine; }

    int32_t m_bDescriptionLoaded = 0;
    TSEVIRIImageDescription m_description;
    int32_t m_nBoundaryLine = 0;
    int32_t m_nColumnShift = 0;
    int32_t m_bBoundaryInSegment = 0;
};

}  // namespace halvarn
