#pragma once
// CGOESABINavigation: images on the ABI fixed grid of the GOES-R series. A pixel is a pair of
// scan angles seen from the satellite (x east-west, y north-south, x sweep); native pixels
// are those angles in whole nanoradians. The grid comes from a level 1b netCDF file (class
// 10) or from the named values of a GOES HRIT file's ancillary text (class 120), where each
// segment's navigation covers only its share of the image's y bounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "navigation/navigation.h"

namespace halvarn {

// The projection and image grid as the file gives them; angles in nanoradians.
struct TABIFixedGrid {
    double perspectivePointHeight = 0.0;  // metres above the ellipsoid
    double semiMajorAxis = 0.0;
    double semiMinorAxis = 0.0;
    double inverseFlattening = 0.0;
    double latitudeOfOrigin = 0.0;   // degrees
    double longitudeOfOrigin = 0.0;  // degrees
    int32_t sweepY = 0;              // kept; the formulas always use the x sweep
    int32_t xBound1 = 0, xBound2 = 0;
    int32_t yBound1 = 0, yBound2 = 0;
    int32_t xScale = 0, xOffset = 0;  // per image column; column 0
    int32_t yScale = 0, yOffset = 0;  // negative when lines run southwards
    int32_t columns = 0;
};

// A fixed-grid coordinate (x or y) as a level 1b file stores it: its values at both ends, how
// many there are, and the CF packing attributes it has (an angle is stored value x scale
// factor + add offset; a missing factor is 1, a missing offset 0). NOAA's files store indexes
// 0, 1, ... with both; files rewritten by common netCDF tools store the angles as floats.
struct TABICoordinate {
    double firstStored = 0.0, lastStored = 0.0;
    size_t count = 0;
    std::optional<double> scaleFactor, addOffset;
};

class CGOESABINavigation : public CNavigation {
public:
    static constexpr int32_t kVersion = 3;

    CGOESABINavigation();

    void CopyFrom(const CNavigation& other) override;
    void Reset() override;
    // Loading raises CArchiveException on a short archive.
    void Serialize(CArchiveStream& ar) override;
    bool Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) override;
    bool IsValid() const override;
    int GetDisplayWidth() const override;
    int GetDisplayHeight() const override;
    int GetColumns() const override;
    int GetLines() const override;
    bool GetColumnRange(int* first, int* last) const override;
    bool GetLineRange(int* first, int* last) const override;
    bool ContainsColumn(int column) const override;
    bool ContainsLine(int line) const override;
    bool GetRelativeSampling(const CNavigation* other, double* x, double* y) const override;
    bool ConvertPixelTo(int column, int line, const CNavigation* other, int out[2]) const override;
    bool DisplayToNative(int column, int line, int out[2]) const override;
    bool NativeToDisplay(double column, double line, double* x, double* y) const override;
    bool NativeToDisplayInt(int column, int line, int out[2]) const override;
    bool PixelToIndex(int column, int line, int64_t* index) const override;
    bool IndexToPixel(int64_t index, int out[2]) const override;
    bool PixelToLatLon(int column, int line, double* latitude, double* longitude) const override;
    bool LatLonToPixel(double latitude, double longitude, double* column, double* line) const override;
    bool GetViewingAngles(double latitude, double longitude, double* zenith, double* azimuth) const override;
    std::string GetProjectionName() const override;

    const TABIFixedGrid& GetGrid() const { return grid_; }
    void SetGrid(const TABIFixedGrid& grid) { grid_ = grid; }

    // An angle in radians as whole nanoradians, truncated; false when it is not finite or
    // does not fit 32 bits.
    static bool ToNanoradians(double radians, int32_t* out);
    // A coordinate's step per value and first angle in nanoradians; false without a step (one
    // value and no scale factor) or for angles beyond 32 bits of nanoradians.
    static bool CoordinateGrid(const TABICoordinate& coordinate, int32_t* step, int32_t* first);

private:
    bool InitialiseFromNetCDF(const std::string& path);
    bool InitialiseFromText(CAcquiredFile* file);
    // Cuts the y bounds and offset down to one segment's share of the whole image.
    bool ApplySegment(CAcquiredFile* file);
    // Image columns or lines: the bounds' span over the scale, rounded.
    int64_t GridCount(int32_t bound1, int32_t bound2, int32_t scale) const;

    TABIFixedGrid grid_;
};

}  // namespace halvarn
