#pragma once
// The SGP4 near-Earth orbit model (WGS-72 gravity constants, no deep-space branch) and the
// scan geometry of a polar-orbiter image: satellite positions from mean elements, the look
// angles from a station, the ascending node, and pixel/line to latitude/longitude and back.
// Geometry uses the WGS-84 ellipsoid. Longitudes the model returns are positive west.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace halvarn {

// One element group as read from an open stream: the name line (at most 23 characters, blanks
// at its end dropped) and the two element lines, each terminated.
struct TTwoLineElementText {
    char name[24];
    char line1[70];
    char line2[70];
};

// Mean elements and scan set-up of one pass (angles in radians, mean motion per minute).
struct TOrbitalElements {
    char name[24];
    int16_t flag1;
    int16_t flag2;
    int16_t satelliteCode;
    int16_t startHour;
    int16_t startMinute;
    int16_t startSecond;
    int16_t passDirection;  // bit 0 set on southbound passes
    int16_t pixels;
    int16_t lines;
    float halfSwath;  // degrees
    int16_t scanRate;  // lines per second
    int16_t passWindows[4];  // two daily windows, start and end minute of day
    int16_t reserved1;
    int16_t reserved2;
    int16_t changed;  // set when the elements are new
    double timeOffset;  // minutes
    double meanAnomaly;
    double rightAscension;
    double argumentOfPerigee;
    double eccentricity;
    double inclination;
    double meanMotion;
    double meanMotionDot2;
    double meanMotionDDot6;
    double bstar;
    double epoch;  // yyddd.dddddddd
    double reserved3;
    double nodalPeriod;  // seconds
};

constexpr int kMaxScanLines = 10920;

struct TScanGeometry {
    uint16_t kind;  // 1 timed from start and scan rate; 2, 3, 5 from the line times; 0 none
    int16_t lines;
    int16_t pixels;
    uint16_t reserved;
    double scale;
    double linePoint[kMaxScanLines][3];
    double lineNormal[kMaxScanLines][3];
    double scanAxis[kMaxScanLines][3];
    uint16_t height[kMaxScanLines];
    double sinHalfSwath;
    double cosHalfSwath;
    int16_t direction;
};

struct TAttitudeCorrection {
    int32_t biasValid;
    double biasPitch, biasRoll, biasYaw;
    int32_t steeringValid;
    double steeringPitch, steeringRoll, steeringYaw;
};

struct TStationRecord {
    char height[12];     // km
    char longitude[12];  // degrees, positive west
    char latitude[12];   // degrees
    double timeOffset;   // minutes
};

struct TPropagationRecord {
    char year[6];
    char month[4];
    char day[4];
    double timeOfDay;  // minutes
    int32_t height;    // km
    double azimuth;
    double elevation;
    double latitude;
    double longitude;  // positive west, 0..360
};

struct TNodeCrossing {
    double secondsToNode;
    double nodalPeriod;
    double longitude;  // positive west, 0..360
};

struct TGeometryScales {
    float pixelScale;
    float lineScale;
    int16_t pixelOffset;
    int16_t lineOffset;
};

struct TPredictedPass {
    double rise;  // minutes from the first day's 0 h
    double set;
    double riseAzimuth;  // degrees
    double topElevation;
    double topTime;
    int32_t flags;  // 8, +1 southbound, +2 eastern, +4 overhead
};

struct TPassOptions {
    double minElevation;      // degrees
    int32_t minDuration;      // tenths of a minute
    bool western;             // passes flagged neither eastern nor overhead
    bool eastern;             // passes flagged eastern, not overhead
    double latitudeMin;       // the sub-point must spend 60 s inside this band
    double latitudeMax;
};

class CSGP4Model {
public:
    CSGP4Model();
    ~CSGP4Model();
    CSGP4Model(const CSGP4Model&) = delete;
    CSGP4Model& operator=(const CSGP4Model&) = delete;

    void FreeLineTable();
    void ClearLineTimes();
    void SetLineTime(int index, int32_t milliseconds);
    // Copies up to kMaxScanLines times; with fewer, extrapolates the gaps at both ends.
    void SetLineTimes(const int32_t* times, int count);
    int32_t GetLineTime(int index) const;

    int Propagate(const TStationRecord* station, TOrbitalElements* elements, TPropagationRecord* time);
    // -1 also when no ascending node is reached within two days (or the positions are NaN).
    int PropagateSpan(const TStationRecord* station, TOrbitalElements* elements, TPropagationRecord* time,
                      TNodeCrossing* node);
    void BuildLineTable(TOrbitalElements* elements, const TAttitudeCorrection* attitude, TScanGeometry* geometry);
    void Locate(int pixel, int line, float* latitude, float* longitude, int16_t* height,
                const TScanGeometry* geometry);
    void SetGeometry(const TScanGeometry* geometry, const TGeometryScales* scales);
    // Takes an east-positive longitude; 32767 for both when the point is not in the image.
    // The pixel is counted from the image's far side: the forward pixel is pixels - result.
    void LatLonToLinePixel(float latitude, float longitude, int16_t* pixel, int16_t* line);
    double GetScanAngle(int pixel, const TScanGeometry* geometry) const;

    // Sun azimuth and elevation (degrees) from the station at the time record's instant.
    int GetSunLookAngles(const TStationRecord* station, TPropagationRecord* time, double* azimuth,
                         double* elevation);
    double GetSemiMajorAxisKm() const;
    // Passes over the station for one to seven days (other counts: one) from the time record's
    // 0 h, inside the element record's daily windows; at most maxPasses (and 100). Returns the
    // count, -1 for missing records.
    int PredictPasses(const TStationRecord* station, TOrbitalElements* elements, TPropagationRecord* time, int days,
                      const TPassOptions& options, TPredictedPass* passes, int maxPasses);

    // Two-line element files (two_line_elements.cpp).
    static int16_t ReadTwoLineElements(const std::string& path, const std::string& name, std::string* nameLine,
                                       std::string* line1, std::string* line2);
    static int16_t ParseTwoLineElements(const std::string& path, const std::string& name,
                                        TOrbitalElements* elements);
    static int ComputeTLEChecksum(const std::string& line);
    // Reads the next group from the stream: 0, -1 no name line (end of stream), -2 a line of
    // the wrong length or number, -3 a bad checksum. Blank lines between groups are skipped.
    static int ReadTwoLineElementsFromStream(std::FILE* stream, TTwoLineElementText* group);
    // Decodes two checked element lines into elements (false when a line fails its tests).
    static bool DecodeElementLines(const std::string& line1, const std::string& line2, TOrbitalElements* elements);

    // The inertial position (Earth radii) minutes after the element epoch, without a station.
    void PositionSinceEpoch(TOrbitalElements* elements, double minutes, double out[3]);

    // Latest state (for tests and callers needing more than the record).
    const double* Position() const { return position_; }  // Earth radii, inertial
    double SubLatitude() const { return subLatitude_; }    // radians, geocentric
    double SubLongitude() const { return subLongitude_; }  // radians, east, -pi..pi
    double SubHeight() const { return subHeight_; }        // Earth radii above the mean sphere

private:
    struct Sgp4Terms;
    void TakeElements(const TStationRecord* station, TOrbitalElements* elements, int64_t dayNumber);
    bool InitSgp4();
    void Step(double tsince);
    void UpdateSubPoint(double absoluteMinutes);
    // Propagates to minutes after the day's 0 h; updates position and sub-point.
    void PropagateTo(double minutesOfDay);

    // elements
    double meanAnomaly_ = 0, rightAscension_ = 0, argumentOfPerigee_ = 0, eccentricity_ = 0, inclination_ = 0,
           meanMotion_ = 0, meanMotionDot2_ = 0, meanMotionDDot6_ = 0, bstar_ = 0;
    double epochMinutes_ = 0;
    double timeOffset_ = 0;
    bool needInit_ = true;
    std::unique_ptr<Sgp4Terms> terms_;
    // station
    double stationHeight_ = 0, stationLongitude_ = 0, stationSinLat_ = 0, stationCosLat_ = 1, stationAxis_ = 0,
           stationPlane_ = 0, stationOffset_ = 0;
    int64_t dayNumber_ = 0;
    double timeOfDay_ = 0;
    // results
    double position_[3] = {0, 0, 0};
    double azimuth_ = 0, elevation_ = 0, range_ = 0;
    double subLongitude_ = 0, subLatitude_ = 0, subHeight_ = 0;
    // scan geometry
    int32_t lineTimes_[kMaxScanLines] = {};
    double halfSwath_ = 0, sinHalfSwath_ = 0, cosHalfSwath_ = 1;
    float pixelScale_ = 1, lineScale_ = 1;
    int16_t pixelOffset_ = 0, lineOffset_ = 0;
    double localRadius_ = 6378.137;
    std::unique_ptr<TScanGeometry> geometry_;
};

// Julian day number at noon of a proleptic Gregorian date.
int64_t JulianDayNumber(int year, int month, int day);
// Whole days from 1 January of the element epoch's year plus its whole day count to now (UTC).
int GetTLEAgeDays(double epoch);

}  // namespace halvarn
