#pragma once
// CMTGFCINavigation (type 12): the fixed grid of the MTG imager. A pixel of a chunk (or of a
// whole channel image) is a scan azimuth and elevation of the reference grid its netCDF file
// names, over an ellipsoidal Earth seen from geostationary height (sweep about the y axis).
// Columns and rows are 1-based positions in the channel's full grid; rows count from the south,
// so the first display line is the last row.
#include <cstdint>
#include <string>

#include "navigation/navigation.h"

namespace halvarn {

class CMTGFCINavigation : public CNavigation {
public:
    // The fields as read: radii and altitude in the file's unit, grid angles in radians.
    struct Grid {
        double equatorialRadius = 0, polarRadius = 0, originLatitude = 0, originLongitude = 0;
        double referenceAltitude = 0, azimuthStep = 0, elevationStep = 0, originAzimuth = 0, originElevation = 0;
        int32_t startColumn = 0, endColumn = 0, startRow = 0, endRow = 0;
    };

    CMTGFCINavigation();
    void CopyFrom(const CNavigation& other) override;
    void Reset() override;
    void Serialize(CArchiveStream& ar) override;
    // Reads the grid of the product's channel from the chunk's file (under the netCDF guard).
    bool Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) override;
    bool IsValid() const override;
    bool IsLineReversed() const override { return true; }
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

    const Grid& GetGrid() const { return grid_; }
    void SetGrid(const Grid& grid);
    // The preview of a whole image spans these rows.
    void SetRows(int32_t start, int32_t end) {
        grid_.startRow = start;
        grid_.endRow = end;
    }

private:
    Grid grid_;
    // Kilometres per unit of the radii and altitude: from their "units" attribute when read,
    // from their size when loaded (the stored form has no unit).
    double kilometresPerUnit_ = 0.001;
};

}  // namespace halvarn
