#pragma once
// Navigation of an image laid out on a map projection: width x height pixels of one size in
// kilometres on the plane of a GCTP projection over a chosen spheroid. Native pixels count
// from the centre pixel (columns east, lines south); plane metres already contain the false
// easting and northing, so the centre pixel always shows plane point (0, 0).
//
// A caller that sets the projection fields directly calls InvalidateProjection before the next
// transform; the class's own operations do so themselves.
#include <string>

#include "navigation/gctp_projection.h"
#include "navigation/navigation.h"

namespace halvarn {

class CCartographicNavigation : public CNavigation {
public:
    CCartographicNavigation();
    CCartographicNavigation(const CCartographicNavigation& other);
    CCartographicNavigation& operator=(const CCartographicNavigation& other);
    ~CCartographicNavigation() override;

    void CopyFrom(const CNavigation& other) override;
    void Reset() override;
    // Raises CArchiveException on a short archive (the caller catches it).
    void Serialize(CArchiveStream& ar) override;
    int GetColumns() const override;
    int GetLines() const override;
    bool DisplayToNative(int column, int line, int out[2]) const override;
    bool NativeToDisplay(double column, double line, double* x, double* y) const override;
    bool NativeToDisplayInt(int column, int line, int out[2]) const override;
    bool PixelToLatLon(int column, int line, double* latitude, double* longitude) const override;
    bool LatLonToPixel(double latitude, double longitude, double* column, double* line) const override;
    std::string GetProjectionName() const override;
    std::string GetENVIMapInfo() const override;
    std::string GetENVIProjectionDefinition() const override;

    // Forward projection to plane metres, without range check or longitude wrapping; without
    // the false origin the false easting and northing are taken off.
    virtual bool LatLonToMap(double latitude, double longitude, double* x, double* y, bool withFalseOrigin) const;

    void ResetValues(bool includeBase);
    bool PrepareProjection() const;
    void InvalidateProjection() { ready_ = false; }
    bool IsProjectionReady() const { return ready_; }
    // Axes of the spheroid (metres), GCTP's sphere radius, the flag (1: the projection works
    // on that sphere) and the squared eccentricity the projection uses. False for a null
    // pointer or a projection or spheroid code the system does not know.
    bool GetSpheroid(double* a, double* b, double* radius, int* flag, double* e2 = nullptr) const;
    bool GetMapExtent(double* left, double* top, double* right, double* bottom, double* centreX, double* centreY,
                      int* centreColumn, int* centreLine, bool withFalseOrigin) const;
    // Moves the map north or south under the raster (by the false northing) until the centre
    // pixel shows the latitude field.
    void CentreOnLatitude();
    std::string GetDescription() const;
    std::string GetProjectionCodeName() const;
    std::string GetSpheroidName() const;
    int GetENVIProjectionType() const;
    std::string GetENVIDatumName() const;
    std::string GetENVIProjectionInfo() const;

    bool UsesLatitude() const;
    bool UsesLongitude() const { return true; }
    bool UsesSpheroid() const;
    bool UsesFalseEasting() const;
    bool UsesFalseNorthing() const;
    bool UsesStandardParallel1() const;
    bool UsesStandardParallel2() const;

    static constexpr int32_t kFormatVersion = 3;

    int32_t projectionCode = 5;
    double standardParallel1 = 0;
    double standardParallel2 = 0;
    double latitude = 0;
    double longitude = 0;
    double falseEasting = 0;   // km
    double falseNorthing = 0;  // km
    int32_t spheroidCode = 12;
    int32_t width = 1000;
    int32_t height = 1000;
    double pixelSize = 5.0;  // km per pixel, both directions
    int32_t centreColumn = 500;
    int32_t centreLine = 500;

private:
    bool Ready() const { return ready_ || PrepareProjection(); }

    mutable bool ready_ = false;
    mutable double parameters_[CGctpProjection::kParameterCount] = {};
    mutable CGctpProjection projection_;
};

// Names and properties of any projection or spheroid code ("Unknown" outside the tables).
std::string GetMapProjectionName(int code);
std::string GetSpheroidName(int code);
bool IsKnownMapProjection(int code);
bool IsKnownSpheroid(int code);
bool UsesLatitude(int code);
bool UsesLongitude(int code);
bool UsesSpheroid(int code);
bool UsesFalseEasting(int code);
bool UsesFalseNorthing(int code);
bool UsesStandardParallel1(int code);
bool UsesStandardParallel2(int code);
// GCTP's packed degrees-minutes-seconds (DDDMMMSSS.SS); negative angles give negative minutes
// and seconds.
double DegreesToPackedDMS(double degrees);

}  // namespace halvarn
