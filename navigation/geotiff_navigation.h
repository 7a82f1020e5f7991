#pragma once
// CGeoTIFFNavigation: an image georeferenced by GeoTIFF tags and keys (pixel scale, tie
// points, key directory), kept as read: geographic images on WGS 84, and projected images in
// a Mercator or oblique stereographic projection with metre units. Native pixels are the
// raster's columns and lines. GeoTIFF navigations arrive only as stored navigations.
#include <cstdint>
#include <string>
#include <vector>

#include "navigation/navigation.h"

namespace halvarn {

struct TGeoTIFFPoint {
    double x = 0.0, y = 0.0, z = 0.0;
};

// The GeoTIFF values as read; "not set" markers as the defaults say.
struct TGeoTIFFKeys {
    // Indices of the projection parameters, in their stored order.
    enum Parameter {
        kLinearUnitSize, kStdParallel1, kStdParallel2, kNatOriginLong, kNatOriginLat, kFalseEasting,
        kFalseNorthing, kFalseOriginLong, kFalseOriginLat, kFalseOriginEasting, kFalseOriginNorthing,
        kCenterLong, kCenterLat, kCenterEasting, kCenterNorthing, kScaleAtNatOrigin, kScaleAtCenter,
        kAzimuthAngle, kStraightVertPoleLong, kParameterCount
    };
    static constexpr double kUnsetAngle = -999.0;
    static constexpr double kUnsetDistance = -999999999.0;

    TGeoTIFFKeys();

    int32_t width = 0, height = 0;
    double pixelScale[3] = {0.0, 0.0, 0.0};
    std::vector<TGeoTIFFPoint> rasterPoints, modelPoints;  // the tie points, pair by pair
    int32_t modelType = 0;       // 1 projected, 2 geographic
    int32_t rasterType = 0;      // 2 pixel is point
    int32_t geographicType = 0;  // 4326 WGS 84
    int32_t geodeticDatum = 0;
    int32_t primeMeridian = 0;
    double primeMeridianLongitude = kUnsetAngle;
    int32_t linearUnits = 0;
    double linearUnitSize = 0.0;
    int32_t angularUnits = 0;  // 9101 radian, 9102 degree
    double angularUnitSize = 0.0;
    int32_t ellipsoid = 0;
    double semiMajorAxis = 0.0, semiMinorAxis = 0.0, inverseFlattening = 0.0;
    int32_t azimuthUnits = 0;
    int32_t projectedCSType = 0;
    int32_t projection = 0;
    int32_t coordinateTransformation = 0;  // 7 Mercator, 16 oblique stereographic
    int32_t projectedLinearUnits = 0;
    double parameters[kParameterCount];
};

class CGeoTIFFNavigation : public CNavigation {
public:
    static constexpr int32_t kVersion = 1;
    enum : int32_t { kModelProjected = 1, kModelGeographic = 2, kPixelIsPoint = 2 };
    enum : int32_t { kMercator = 7, kObliqueStereographic = 16 };
    enum : int32_t { kRadian = 9101, kDegree = 9102, kWGS84 = 4326 };

    CGeoTIFFNavigation();

    void CopyFrom(const CNavigation& other) override;
    void Reset() override;
    // Loading raises CArchiveException on a short archive, or a tie-point count larger than
    // what is left of it.
    void Serialize(CArchiveStream& ar) override;
    int GetColumns() const override;
    int GetLines() const override;
    bool GetColumnRange(int* first, int* last) const override;
    bool GetLineRange(int* first, int* last) const override;
    bool ContainsColumn(int column) const override;
    bool ContainsLine(int line) const override;
    bool PixelToLatLon(int column, int line, double* latitude, double* longitude) const override;
    bool LatLonToPixel(double latitude, double longitude, double* column, double* line) const override;
    // Positions here are raster coordinates, whole at a pixel's upper-left corner: the pixel
    // that holds the point is the floored position.
    bool LatLonToPixelInt(double latitude, double longitude, int out[2]) const override;
    std::string GetProjectionName() const override;

    const TGeoTIFFKeys& GetKeys() const { return keys_; }
    // Takes the values and derives the projection constants from them.
    void SetKeys(const TGeoTIFFKeys& keys);

private:
    // The projection constants of the keys.
    struct Derived {
        double a = 0.0, e = 0.0;
        double radius = 0.0, n = 0.0, c = 0.0, chi0 = 0.0, lambda0 = 0.0;  // oblique stereographic
        double k = 0.0, mercatorLambda0 = 0.0;                                // Mercator
    };

    void Derive();
    // An angle key in radians by the angular units; 0 for other units and unset keys.
    double AngleKey(int parameter) const;
    double DistanceKey(int parameter) const;
    double ScaleAtOrigin() const;
    // Easting and northing of a raster position and back.
    void RasterToModel(double column, double line, double* easting, double* northing) const;
    void ModelToRaster(double easting, double northing, double* column, double* line) const;
    bool HasModelOrigin() const;

    TGeoTIFFKeys keys_;
    Derived derived_;
};

}  // namespace halvarn
