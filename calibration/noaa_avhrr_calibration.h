#pragma once
// The AVHRR calibrations of the NOAA and Metop satellites, one class per model generation:
// - CHRPTKLMCalibration (NOAA KLM series) and CAHRPTACalibration (Metop, the same model):
//   dual-slope visible channels, linear radiance with a quadratic non-linearity correction,
//   Planck inversion and the band's A/B conversion; channel 3 carries 3A or 3B.
// - CHRPT14Calibration (NOAA 14): single-slope visible channels, corrected radiance, Planck
//   inversion.
// - CHRPT12Calibration (NOAA 12): single-slope visible channels, Planck inversion of the linear
//   radiance, then a temperature correction from a linearisation table.
// The per-pass values come with a stored calibration; nothing here derives them.
#include <array>
#include <cstdint>
#include <string>

#include "calibration/avhrr_calibration.h"

namespace halvarn {

// Thermal coefficients of one channel (stored as float32).
struct TAVHRRThermalCoefficients {
    std::array<std::array<float, 5>, 4> prt{};  // d0 to d4 of each internal-target thermometer
    std::array<float, 4> prtWeight{};           // weight of each thermometer
    float spaceRadiance = 0;                    // radiance of the space view
    float b0 = 0, b1 = 0, b2 = 0;               // quadratic radiance correction
    float centralWavenumber = 0, a = 0, b = 0;  // temperature conversion: Te* = A + B x Te
    float wavenumber = 0;                       // the channel's wave number for 270 to 310 K
};

// Values of one pass (stored as float32).
struct TAVHRRPassValues {
    float c2nu = 0;             // c2 x central wave number
    float c1nu3 = 0;            // c1 x central wave number cubed
    float meanTargetCount = 0;  // internal target
    float meanSpaceCount = 0;
    float targetTemperature = 0;  // kelvin
    float targetRadiance = 0;
    float thermalSlope = 0;  // radiance per count
    float thermalIntercept = 0;
};

class CHRPTKLMCalibration : public CBaseAVHRRCalibration {
public:
    struct Visible {
        float gainA = 1.0f, offsetA = 0;  // below the breakpoint count
        float gainB = 1.0f, offsetB = 0;  // from the breakpoint count on
        int32_t breakpoint = 0;
    };

    CHRPTKLMCalibration();

    CSettings& CopyFrom(const CSettings& other) override;
    std::string GetChannelText() const override;
    std::string GetPlaneName() const override;
    double GetCentralWavelength() const override;
    int GetChannelKind(int channel) const override;
    double CountToAlbedo(int count) const override;
    double CountToTemperature(int count) const override;

    Visible& VisibleCoefficients() { return m_visible; }
    TAVHRRThermalCoefficients& Thermal() { return m_thermal; }
    TAVHRRPassValues& Pass() { return m_pass; }
    bool Is3B() const { return m_b3B != 0; }
    void Set3B(bool on) { m_b3B = on ? 1 : 0; }

protected:
    void SerializeFields(CArchiveStream& ar) override;
    void ResetCoefficients() override;

private:
    Visible m_visible;
    TAVHRRThermalCoefficients m_thermal;
    TAVHRRPassValues m_pass;
    int32_t m_b3B = 0;
};

class CAHRPTACalibration : public CHRPTKLMCalibration {
public:
    CAHRPTACalibration();
};

// What NOAA 12 and NOAA 14 share: the single-slope visible conversion and their stored form
// around the NOAA 12 linearisation table.
class CHRPTAVHRRCalibration : public CBaseAVHRRCalibration {
public:
    struct Visible {
        int32_t launchDay = 183, launchYear = 2000;
        float slopeScale = 0, slopeOffset = 0, stress = 1.0f, decay = 0;
    };
    struct PassVisible {
        float slope = 0, intercept = 0;
        int32_t derived = 0;  // 1 when the per-pass values were derived
    };

    CSettings& CopyFrom(const CSettings& other) override;
    int GetChannelKind(int channel) const override;
    double CountToAlbedo(int count) const override;

    Visible& VisibleCoefficients() { return m_visible; }
    TAVHRRThermalCoefficients& Thermal() { return m_thermal; }
    TAVHRRPassValues& Pass() { return m_pass; }
    PassVisible& PassVisibleValues() { return m_passVisible; }

protected:
    CHRPTAVHRRCalibration() = default;
    void SerializeFields(CArchiveStream& ar) override;
    void ResetCoefficients() override;
    // NOAA 12's table, stored between the wave number and the visible per-pass values.
    virtual void SerializeTable(CArchiveStream&) {}
    // Planck inversion of the (corrected) linear radiance of a count, kelvin.
    double EffectiveTemperature(int count, bool correctRadiance) const;

    Visible m_visible;
    TAVHRRThermalCoefficients m_thermal;
    TAVHRRPassValues m_pass;
    PassVisible m_passVisible;
};

class CHRPT14Calibration : public CHRPTAVHRRCalibration {
public:
    CHRPT14Calibration();
    double CountToTemperature(int count) const override;
};

class CHRPT12Calibration : public CHRPTAVHRRCalibration {
public:
    static constexpr int kRows = 14;
    // Row: scene temperature (K), then the correction (K) for an internal target at 10, 15
    // and 20 degrees Celsius. Rows run from the warmest scene down.
    using Row = std::array<float, 4>;
    using Table = std::array<Row, kRows>;

    CHRPT12Calibration();
    CSettings& CopyFrom(const CSettings& other) override;
    double CountToTemperature(int count) const override;
    // The correction (K) for an effective scene temperature, 0 outside the table.
    double TableCorrection(double sceneKelvin) const;

    Table& Linearisation() { return m_linearisation; }

protected:
    void SerializeTable(CArchiveStream& ar) override;
    void ResetCoefficients() override;

private:
    Table m_linearisation{};
};

}  // namespace halvarn
