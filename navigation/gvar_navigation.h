#pragma once
// CGVARNavigation: images in the scan-angle coordinates of the GOES imager's GVAR stream,
// kept in stored documents and ".nav" files. Native pixels are scan angles in units of the
// imager's pixel angle, counted from a reference line and column (angle 0); the sub-satellite
// point is given by the latitude and longitude offsets. With a sampling code above 1 one
// display pixel spans four native pixels in both directions.
#include <cstdint>
#include <string>

#include "navigation/navigation.h"

namespace halvarn {

struct TGVARGrid {
    int32_t valid = 0;  // 0: nothing is navigable
    int32_t firstLine = 0, lastLine = 0;
    int32_t firstColumn = 0, lastColumn = 0;
    int32_t referenceLine = 0, referenceColumn = 0;
    double latitudeOffset = 0.0, longitudeOffset = 0.0;  // degrees
    int32_t kept[3] = {0, 0, 0};  // stored and copied, read by nothing
    int32_t samplingCode = 0;
};

class CGVARNavigation : public CNavigation {
public:
    static constexpr int32_t kVersion = 1;
    // N-S over E-W sampling angle of the imager: the default y scale.
    static constexpr double kDefaultYScale = 1.748;

    CGVARNavigation();

    void CopyFrom(const CNavigation& other) override;
    void Reset() override;
    void Serialize(CArchiveStream& ar) override;
    std::string GetProjectionName() const override;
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

    const TGVARGrid& GetGrid() const { return grid_; }
    void SetGrid(const TGVARGrid& grid) { grid_ = grid; }

    // Native pixels per display pixel: 4 with a sampling code above 1, else 1.
    int Subsampling() const { return grid_.samplingCode > 1 ? 4 : 1; }

private:
    TGVARGrid grid_;
};

}  // namespace halvarn
