#pragma once
// Physical values held in one internal unit with their kind, converted by unit number on the
// way in and out: distances (kilometres) and temperatures (degrees Celsius).
#include <cstdint>
#include <string>

namespace halvarn {

class CArchiveStream;

class CMeasurement {
public:
    enum Kind : int32_t { kNone = 0, kDistance = 1, kTemperature = 2 };

    CMeasurement() = default;
    virtual ~CMeasurement() = default;

    virtual void SetValue(double value, int unit);
    virtual double GetValue(int unit) const;
    // Unit names are UTF-8 ("°C", "µm"); an unknown unit's name is empty.
    virtual std::string GetUnitName(int unit, bool abbreviated) const;
    virtual int32_t GetKind() const { return kind_; }

    // Measurements of different kinds are never equal, greater or less.
    virtual bool IsEqual(const CMeasurement& other) const;
    virtual bool IsNotEqual(const CMeasurement& other) const;
    virtual bool IsGreater(const CMeasurement& other) const;
    virtual bool IsGreaterOrEqual(const CMeasurement& other) const;
    virtual bool IsLess(const CMeasurement& other) const;
    virtual bool IsLessOrEqual(const CMeasurement& other) const;

    // Version 1: version, kind (32-bit integers), value (double).
    virtual void Serialize(CArchiveStream& ar);

protected:
    explicit CMeasurement(int32_t kind) : kind_(kind) {}
    int32_t kind_ = kNone;
    double value_ = 0;  // in the kind's internal unit
};

class CDistance : public CMeasurement {
public:
    // Unit numbers.
    enum Unit { kKilometres, kMiles, kNauticalMiles, kMetres, kFeet, kFathoms, kMicrometres, kNanometres };

    CDistance() : CMeasurement(kDistance) {}
    CDistance(double value, int unit) : CMeasurement(kDistance) { SetValue(value, unit); }

    void SetValue(double value, int unit) override;
    double GetValue(int unit) const override;
    std::string GetUnitName(int unit, bool abbreviated) const override;

    // The geodesic distance on the Clarke 1866 ellipsoid (Andoyer-Lambert, second order).
    // False, with the value 0, for the same point, a coordinate out of range, or points
    // (nearly) antipodal, where the formula has no answer.
    bool SetGeodesicDistance(double lat1, double lon1, double lat2, double lon2);
};

class CTemperature : public CMeasurement {
public:
    enum Unit { kCelsius, kFahrenheit, kKelvin };

    CTemperature() : CMeasurement(kTemperature) {}
    CTemperature(double value, int unit) : CMeasurement(kTemperature) { SetValue(value, unit); }

    void SetValue(double value, int unit) override;
    double GetValue(int unit) const override;
    std::string GetUnitName(int unit, bool abbreviated) const override;
};

}  // namespace halvarn
