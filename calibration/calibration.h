#pragma once
// CCalibration: the root of every calibration. It answers which instrument count a stored pixel
// value of an image plane stands for, and (in its subclasses) which physical value a count
// stands for. Calibrations are made only by CreateByType from their type code, read back only
// by CreateFromArchive, and copied by Clone followed by CopyFrom; whoever asks owns the object.
//
// The classes of later libraries (mission and instrument calibrations) enter the factory
// through RegisterType, called by their library's own registration function, so the factory
// never links upwards.
#include <cstdint>
#include <string>

#include "foundation/settings.h"

namespace halvarn {

class CAcquiredFile;
class CArchiveStream;
class CAvailableData;
class CAvailableDataProduct;

class CCalibration : public CSettings {
public:
    // The kind of an image plane.
    enum PlaneKind : int32_t {
        kKindUnset = -1,
        kVisible = 0,
        kInfraRed = 1,
        kNearInfraRed = 2,
        kWaterVapour = 3,
        kClassification = 4,
        kChart = 5,
        kProduct = 6,
    };
    // The unit of a plane's physical values.
    enum Unit : int32_t {
        kUnitUnset = -1,
        kPercent = 1,
        kTemperatureUnit = 2,  // the caller picks Celsius, Fahrenheit or kelvin
        kClassUnit = 3,
        kDimensionless = 4,
        kProductUnit = 5,
    };
    // Type codes of the classes this library makes itself.
    enum : int32_t { kTypeNone = -1, kTypeBase = 0, kTypeLinear = 1, kTypeSEVIRI = 2, kTypeTabular = 11 };
    static constexpr int32_t kHighestTypeCode = 38;

    using Creator = CCalibration* (*)();

    CCalibration();
    CCalibration(const CCalibration&) = delete;
    CCalibration& operator=(const CCalibration& other) {
        CopyFrom(other);
        return *this;
    }
    ~CCalibration() override = default;

    // --- factory --------------------------------------------------------------------------
    // A new default object of the code's class; null for codes without a class, for codes
    // whose class is not registered, and when memory runs out.
    static CCalibration* CreateByType(int typeCode);
    // Enters the class of a type code into the factory (replacing an earlier entry). False for
    // codes that have no class (-1, 3 to 10, out of range) and for a null creator.
    static bool RegisterType(int typeCode, Creator create);
    // The name by which a type code is known ("Linear", "GOES LRIT", "(unknown)" ...).
    static std::string GetTypeName(int typeCode);
    // A blank object of other's class (null for null); the caller follows with CopyFrom.
    static CCalibration* Clone(const CCalibration* other);
    // Reads a type code and the object behind it from a loading stream. Null for a storing
    // stream, a code without a class (the stream is then left just behind the code) and a
    // damaged or short stream.
    static CCalibration* CreateFromArchive(CArchiveStream& ar);

    // --- the settings record's operations -----------------------------------------------------
    // Copies the plane's format and state (not the class's type code, instrument name or
    // zenith-correction flag); nothing from a record that is not a calibration.
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { ResetValues(true); }
    // Storing writes the type code first; loading starts behind it (CreateFromArchive read
    // it). Raises CArchiveException on a short or damaged stream.
    void Serialize(CArchiveStream& ar) override;

    // --- what a plane is ----------------------------------------------------------------------
    virtual int GetChannelNumber() const { return 0; }
    virtual std::string GetChannelText() const { return {}; }
    virtual double GetCentralWavelength() const { return 0.0; }
    virtual std::string GetPlaneName() const;

    // --- initialisation -----------------------------------------------------------------------
    // From a received file's own channel: kind, significant bits, thermal inversion.
    virtual bool InitialiseFromFile(CAcquiredFile* file);
    // From a product of the available-data tree and one of its files: the plane kind (and the
    // unit from it) is the product's channel kind, bits and inversion are the file's. False
    // without a product or a file. Subclasses that need other segments look them up in the tree.
    virtual bool InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree);
    // The channel kind of a product record. The product lives in the presentation library above
    // this one, which enters the reader once it is linked in; without one a product's kind is unset.
    using ProductKindReader = int (*)(const CAvailableDataProduct* product);
    static void SetProductKindReader(ProductKindReader reader);
    // The common end of every initialisation, for callers that know the plane themselves:
    // resets the object, then sets kind (and the unit from it), significant bits and inversion
    // and makes the format known. Calibrated stays 0: subclasses load their coefficients next.
    bool InitialiseFromFormat(int planeKind, int bitsPerPixel, bool inverted);

    virtual int KindFromUnit();
    virtual int UnitFromKind();

    // --- conversions (all false when nothing was written) ------------------------------------
    virtual bool ToRadiance(int count, double* out) const;
    // ToPhysical, then the solar-zenith correction of visible and near-infra-red planes.
    virtual bool ToPhysicalWithZenith(int count, double zenithDegrees, double* out, int temperatureUnit);
    // Temperature units: 0 degrees Celsius, 1 degrees Fahrenheit, 2 kelvin.
    virtual bool ToPhysical(int count, double* out, int temperatureUnit);
    // The count a stored pixel value stands for: scaled, offset, limited to the significant
    // bits and inverted as the plane says.
    virtual bool ValueToCount(int value, int* count) const;
    virtual std::string GetCoefficientsText() const { return {}; }

    // --- accessors ----------------------------------------------------------------------------
    int GetType() const { return m_nType; }
    int GetPlaneKind() const { return m_nPlaneKind; }
    int GetUnit() const { return m_nUnit; }
    int GetBitsPerPixel() const { return m_nBitsPerPixel; }
    int GetCountOffset() const { return m_nCountOffset; }
    int GetCountScale() const { return m_nCountScale; }
    bool IsInverted() const { return m_bInverted != 0; }
    bool IsFormatKnown() const { return m_bFormatKnown != 0; }
    bool IsCalibrated() const { return m_bCalibrated != 0; }
    bool HasZenithCorrection() const { return m_bZenithCorrection != 0; }
    std::string GetInstrumentName() const { return m_strInstrument; }
    const std::string& GetValueFormat() const { return m_strValueFormat; }
    const std::string& GetUnitName() const { return m_strUnitName; }

    // How stored values relate to counts: count = value x scale + offset (set by the outputs
    // that store counts scaled into fewer bits).
    void SetCountScaling(int scale, int offset) {
        m_nCountScale = scale;
        m_nCountOffset = offset;
    }
    void SetValueFormat(const std::string& format) { m_strValueFormat = format; }
    void SetUnitName(const std::string& name) { m_strUnitName = name; }

    // Back to blank; includeBase also resets the settings record part (which holds nothing).
    void ResetValues(bool includeBase);

    // The zenith correction on its own: divides visible and near-infra-red values by the
    // cosine of the zenith angle (limited to 80 degrees either side); false without an output.
    bool ApplyZenithCorrection(double zenithDegrees, double* value) const;

protected:
    // Clears the subclass's own fields; every override calls its base's first.
    virtual void ResetOwnValues() {}
    void SetType(int typeCode) { m_nType = typeCode; }
    void SetInstrumentName(const std::string& name) { m_strInstrument = name; }
    void SetZenithCorrection(bool on) { m_bZenithCorrection = on ? 1 : 0; }
    void SetCalibrated(bool on) { m_bCalibrated = on ? 1 : 0; }
    // A Celsius temperature in the asked unit; false for an unknown unit.
    static bool ConvertTemperature(double celsius, int temperatureUnit, double* out);

    int32_t m_nPlaneKind = kKindUnset;
    int32_t m_nCountOffset = 0;
    int32_t m_nCountScale = 1;
    int32_t m_nBitsPerPixel = 0;
    int32_t m_bInverted = 0;
    int32_t m_bFormatKnown = 0;
    int32_t m_bCalibrated = 0;
    int32_t m_nUnit = kUnitUnset;
    std::string m_strValueFormat;
    std::string m_strUnitName;

private:
    int32_t m_nType = kTypeBase;
    std::string m_strInstrument = "(none)";
    int32_t m_bZenithCorrection = 1;
};

}  // namespace halvarn
