#pragma once
// Navigation of images in the CGMS LRIT/HRIT file format (xRIT): the image structure and
// image navigation records of a received file, kept as they arrived, and the geometry their
// projection name chooses: normalised geostationary ("GEOS(...)"), polar stereographic
// ("POLAR(N|S,...)") or Mercator ("MERCATOR").
//
// Native pixels are full-image pixels in the segment's own frame: a segment of NC columns
// and NL lines holds native columns COFF - NC + 1 .. COFF and lines LOFF - NL + 1 .. LOFF;
// the pixel stored first is native (COFF, LOFF). The signs of CFAC and LFAC say which way
// native pixels run over the earth; the display shows north up and east to the right.
#include "navigation/navigation.h"
#include "navigation/xrit_navigation_records.h"

namespace halvarn {

class CXRITNavigation : public CNavigation {
public:
    CXRITNavigation();

    void CopyFrom(const CNavigation& other) override;
    void Reset() override;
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
    bool GetRelativeSampling(const CNavigation* other, double* x, double* y) const override;
    bool ConvertPixelTo(int column, int line, const CNavigation* other, int out[2]) const override;
    bool DisplayToNative(int column, int line, int out[2]) const override;
    bool HasIndependentDisplayAxes() const override { return true; }
    bool NativeToDisplay(double column, double line, double* x, double* y) const override;
    bool NativeToDisplayInt(int column, int line, int out[2]) const override;
    bool PixelToIndex(int column, int line, int64_t* index) const override;
    bool IndexToPixel(int64_t index, int out[2]) const override;
    bool PixelToLatLon(int column, int line, double* latitude, double* longitude) const override;
    bool LatLonToPixel(double latitude, double longitude, double* column, double* line) const override;
    // Geostationary points with everything that does not change from point to point set up
    // once; other projections, and derived classes, point by point.
    void LatLonToViewMany(const double* latitudes, const double* longitudes, size_t n, double* x, double* y,
                          bool* ok) const override;
    bool GetViewingAngles(double latitude, double longitude, double* zenith, double* azimuth) const override;
    std::string GetProjectionName() const override;
    std::string GetENVIMapInfo() const override;

    // From a received xRIT file's image structure and image navigation records (through
    // InitialiseFromRecords); false for a file that is not an xRIT file.
    bool Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) override;

    // Fills the navigation from a received file's records: structure is required (false
    // without one, or with record length 0); without a navigation record (null or length 0)
    // one is made with CFAC = LFAC = 1, COFF = columns and LOFF = lines, and the navigation
    // maps pixels but geolocates nothing. Resets everything first.
    bool InitialiseFromRecords(const TXRITStructureRecord* structure, const TXRITNavigationRecord* navigation,
                               int columns, int lines);

    // Sets this class's defaults, and the base's as well when resetBase is set.
    void ResetValues(bool resetBase);

    const TXRITStructureRecord& GetStructureRecord() const { return structure_; }
    const TXRITNavigationRecord& GetNavigationRecord() const { return navigation_; }
    // A preview navigation is widened from its first segment to the whole image, and to the
    // columns of later files of the product.
    TXRITStructureRecord& MutableStructureRecord() { return structure_; }
    TXRITNavigationRecord& MutableNavigationRecord() { return navigation_; }
    int32_t GetProjectionKind() const { return projection_.kind; }
    double GetProjectionLongitude() const { return projection_.longitude; }
    int32_t GetHemisphere() const { return projection_.hemisphere; }
    double GetPolarRadius() const { return polarRadius_; }
    double GetEquatorialRadius() const { return equatorialRadius_; }
    double GetSatelliteDistance() const { return satelliteDistance_; }
    // The earth model of the geostationary projection, in km.
    void SetEarthModel(double equatorialRadius, double polarRadius, double satelliteDistance);
    // The earth of the CGMS normalised geostationary projection, which the missions' HRIT and
    // LRIT files are made for (the default is WGS 84).
    void UseCGMSEarth() { SetEarthModel(kCGMSEquatorialRadius, kCGMSPolarRadius, kDefaultSatelliteDistance); }

    static constexpr int32_t kFormatVersion = 5;
    static constexpr double kDefaultPolarRadius = 6356.7523;
    static constexpr double kDefaultEquatorialRadius = 6378.137;
    static constexpr double kDefaultSatelliteDistance = 42164.0;
    static constexpr double kCGMSEquatorialRadius = 6378.169;
    static constexpr double kCGMSPolarRadius = 6356.5838;

protected:
    explicit CXRITNavigation(int32_t typeId);
    // The xRIT format version last stored or loaded (subclasses' parts depend on it).
    int32_t GetFormatVersion() const { return formatVersion_; }

private:
    int64_t FirstColumn() const;  // COFF - NC + 1
    int64_t FirstLine() const;    // LOFF - NL + 1

    int32_t formatVersion_ = kFormatVersion;
    TXRITStructureRecord structure_;
    TXRITNavigationRecord navigation_;
    TXRITProjection projection_;
    double polarRadius_ = kDefaultPolarRadius;
    double equatorialRadius_ = kDefaultEquatorialRadius;
    double satelliteDistance_ = kDefaultSatelliteDistance;
};

}  // namespace halvarn
