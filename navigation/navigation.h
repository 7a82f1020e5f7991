#pragma once
// The base of every image navigation: where a stored ("native") pixel lands in the display
// image, and which latitude and longitude it shows. The base owns the display mapping
// (offsets, subsampling divisor, aspect scales, view origin) and the stored form; each
// image geometry supplies the geolocation in a subclass.
//
// Latitudes and longitudes are degrees, north and east positive, longitudes in -180..180.
// Operations report failure by their result and never throw; unsupported operations return
// false and leave their outputs untouched.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace halvarn {

class CArchiveStream;
class CAcquiredFile;
class CAvailableDataProduct;
class CAvailableData;

class CNavigation {
public:
    // Navigation type ids: the factory's keys, written first whenever a navigation is stored.
    enum TypeId : int32_t {
        kTypeNone = 0,
        kTypeXRIT = 1,
        kTypeMSGXRIT = 2,
        kTypeCartographic = 3,
        kTypeGOESLRIT = 4,
        kTypeJMAXRIT = 5,
        kTypeGVAR = 6,
        kTypeSGP4 = 7,
        kTypeCOMSXRIT = 8,
        kTypeElectroXRIT = 9,
        kTypeGOESABI = 10,
        kTypeGeoTIFF = 11,
        kTypeMTGFCI = 12,
        kTypeCount = 13
    };

    CNavigation();
    virtual ~CNavigation();
    CNavigation(const CNavigation&) = delete;
    CNavigation& operator=(const CNavigation&) = delete;

    // Copies every field but the type id; subclasses copy their own data after the base.
    virtual void CopyFrom(const CNavigation& other);
    virtual void Reset();
    // Stores the base part with its type id, or loads it starting after the type id (the
    // reader has already chosen the class by it). Raises CArchiveException on a short archive.
    virtual void Serialize(CArchiveStream& ar);
    virtual bool Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree);
    virtual bool IsValid() const;
    virtual bool IsColumnReversed() const;
    virtual bool IsLineReversed() const;
    virtual int GetDisplayWidth() const;
    virtual int GetDisplayHeight() const;
    virtual int GetColumns() const;
    virtual int GetLines() const;
    virtual bool GetColumnRange(int* first, int* last) const;
    virtual bool GetLineRange(int* first, int* last) const;
    virtual bool ContainsColumn(int column) const;
    virtual bool ContainsLine(int line) const;
    virtual bool GetRelativeSampling(const CNavigation* other, double* x, double* y) const;
    virtual bool ConvertPixelTo(int column, int line, const CNavigation* other, int out[2]) const;
    virtual bool DisplayToNative(int column, int line, int out[2]) const;
    // True when DisplayToNative finds the native column from the display column alone and the
    // native line from the display line alone, so a caller may convert once per column and
    // once per row. A class that changes DisplayToNative must answer for itself.
    virtual bool HasIndependentDisplayAxes() const { return false; }
    virtual bool NativeToDisplay(double column, double line, double* x, double* y) const;
    virtual bool NativeToDisplayInt(int column, int line, int out[2]) const;
    virtual bool PixelToIndex(int column, int line, int64_t* index) const;
    virtual bool IndexToPixel(int64_t index, int out[2]) const;
    virtual bool PixelToLatLon(int column, int line, double* latitude, double* longitude) const;
    virtual bool LatLonToPixel(double latitude, double longitude, double* column, double* line) const;
    // The native pixel nearest to the point (the one whose area holds it).
    virtual bool LatLonToPixelInt(double latitude, double longitude, int out[2]) const;
    virtual bool GetViewingAnglesAtDisplay(int x, int y, double* zenith, double* azimuth) const;
    virtual bool GetViewingAnglesAtPixel(int column, int line, double* zenith, double* azimuth) const;
    virtual bool GetViewingAngles(double latitude, double longitude, double* zenith, double* azimuth) const;
    virtual std::string GetProjectionName() const;
    virtual std::string GetENVIMapInfo() const;
    virtual std::string GetENVIProjectionDefinition() const;
    // LatLonToView of n points at once: ok[i] is its answer and x[i], y[i] the place when it
    // is true. The same answers as point by point; a navigation overrides it to set up once.
    virtual void LatLonToViewMany(const double* latitudes, const double* longitudes, size_t n, double* x, double* y,
                                  bool* ok) const;

    // A new navigation of that type id with default values; null for an unknown id (or one
    // whose class has not been registered, see navigation_factory.h).
    static std::unique_ptr<CNavigation> CreateByType(int typeId);
    // A default navigation of the same class as navigation (null for null); copy with CopyFrom.
    static std::unique_ptr<CNavigation> Clone(const CNavigation* navigation);
    // Reads a stored navigation (type id first); null when the archive is storing, the id is
    // unknown or the archive ends early. No partial object survives.
    static std::unique_ptr<CNavigation> CreateFromArchive(CArchiveStream& ar);
    // A ".nav" file: exactly one stored navigation. Reading takes a shared advisory lock and
    // writing an exclusive one; a file locked by a writer gives null / false, and so does one
    // that is no regular file or larger than kMaxFileBytes (why, when given, says which). A
    // write that fails leaves no file behind.
    static std::unique_ptr<CNavigation> LoadFromFile(const std::string& path, std::string* why = nullptr);
    // A stored navigation is a few hundred bytes; the largest, a table of tie points or
    // orbital elements, is still far below this.
    static constexpr uint64_t kMaxFileBytes = uint64_t{1} << 20;
    bool SaveToFile(const std::string& path);

    int32_t GetType() const { return typeId_; }
    bool IsSameType(const CNavigation* other) const { return other && other->typeId_ == typeId_; }

    bool DisplayToLatLon(int x, int y, double* latitude, double* longitude) const;
    // False when the point cannot be located or falls outside the display.
    bool LatLonToView(double latitude, double longitude, double* x, double* y) const;

    // Read-out texts; the degree sign is the single byte 0xB0 (code page 1252). Styles 0 to 5,
    // anything else gives an empty text.
    static std::string FormatLatitude(double latitude, int style);
    static std::string FormatLongitude(double longitude, int style);

    // Viewing angles of a geostationary satellite at a point. The slant range uses fixed
    // constants (earth radius 6371 km, orbit radius 42164 km); orbitRadius enters only the
    // zenith's sine rule. The zenith is always written (when asked for). The azimuth (limited
    // to +-90 degrees) has no value at the sub-satellite point and its antipode: it is then
    // not written and the result is false.
    static bool ComputeGeostationaryViewingAngles(double latitude, double longitude, double satelliteLatitude,
                                                  double satelliteLongitude, double orbitRadius, double* zenith,
                                                  double* azimuth);

    // Display settings of the owner (an output sets the divisor, a viewer the view origin).
    int32_t columnOffset = 0;
    int32_t lineOffset = 0;
    double divisor = 1.0;
    int32_t viewOriginColumn = 0;
    int32_t viewOriginLine = 0;
    int32_t columnShift = 0;  // subtracted from columns computed from latitude and longitude
    int32_t lineShift = 0;
    double xScale = 1.0;
    double yScale = 1.0;

    static constexpr int32_t kArchiveVersion = 3;

protected:
    explicit CNavigation(int32_t typeId);
    // LatLonToPixel's position moved by toCorner, then floored: 0.5 where whole positions are
    // pixel centres, 0 where they are the pixels' upper-left corners.
    bool LatLonToPixelAt(double latitude, double longitude, double toCorner, int out[2]) const;

private:
    const int32_t typeId_;
};

}  // namespace halvarn
