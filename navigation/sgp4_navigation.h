#pragma once
// Navigation of polar-orbiter scan images: each image line is one scan, positions follow
// from the SGP4 orbit of the pass's two-line elements and the scanner geometry. Stored
// navigations of this type carry the whole per-line table, so a loaded image navigates
// without its elements being propagated again.
#include <memory>

#include "navigation/navigation.h"
#include "orbits/sgp4_model.h"

namespace halvarn {

class CSGP4Navigation : public CNavigation {
public:
    CSGP4Navigation();
    ~CSGP4Navigation() override;

    void CopyFrom(const CNavigation& other) override;
    void Reset() override;
    // Raises CArchiveException on a short archive or a stored line count outside 0..10920.
    void Serialize(CArchiveStream& ar) override;
    bool IsValid() const override;
    bool IsColumnReversed() const override;
    bool IsLineReversed() const override;
    int GetColumns() const override;
    int GetLines() const override;
    bool GetColumnRange(int* first, int* last) const override;
    bool GetLineRange(int* first, int* last) const override;
    bool ContainsColumn(int column) const override;
    bool ContainsLine(int line) const override;
    bool DisplayToNative(int column, int line, int out[2]) const override;
    bool NativeToDisplay(double column, double line, double* x, double* y) const override;
    bool NativeToDisplayInt(int column, int line, int out[2]) const override;
    bool PixelToLatLon(int column, int line, double* latitude, double* longitude) const override;
    bool LatLonToPixel(double latitude, double longitude, double* column, double* line) const override;
    bool GetViewingAnglesAtDisplay(int x, int y, double* zenith, double* azimuth) const override;

    // Builds the line table of a pass: elements with their scan set-up (pixels, lines, half
    // swath, scan rate, pass direction, start time for kind 1), the table kind, the image date
    // (UTC) and, for kinds other than 1, one time per line in milliseconds of the day.
    // False for a line count outside 1..10920 or a pixel count below 2.
    bool BuildFromElements(const TOrbitalElements& elements, const TAttitudeCorrection& attitude, int kind,
                           int year, int month, int day, const int32_t* lineTimes);

    static constexpr int32_t kFormatVersion = 5;

    const TScanGeometry& GetLineTable() const { return *table_; }
    const TOrbitalElements& GetElements() const { return elements_; }
    int32_t GetMode() const { return mode_; }
    void SetMode(int32_t mode) { mode_ = mode; }

private:
    void ResetValues();
    void FreePrepared() const;
    // Model pixel and line of a native pixel (mirrored by pass direction).
    void ToModel(int column, int line, int* pixel, int* modelLine) const;

    mutable CSGP4Model model_;
    TPropagationRecord propagation_{};
    std::unique_ptr<TScanGeometry> table_;
    int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    int32_t mode_ = 0;
    char valueTexts_[3][12] = {};
    TOrbitalElements elements_{};
    char year_[6] = {}, month_[4] = {}, day_[4] = {};
    double startTime_ = 0;
    int32_t startValue_ = 0;
    double startValues_[4] = {};
    int32_t linesPerSecond_ = 6;
    TAttitudeCorrection attitude_{};
    mutable int32_t prepared_ = 0;
};

}  // namespace halvarn
