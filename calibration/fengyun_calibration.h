#pragma once
// CFengYunCalibration: the ten-channel radiometer of the Feng Yun satellites. Channels 3 to 5
// (indexes 2 to 4) are infra-red, the others visible. Single-slope visible conversion; Planck
// inversion of the linear radiance with the band's A/B conversion, without a radiance
// correction. The per-pass values come with a stored calibration.
#include <array>

#include "calibration/avhrr_calibration.h"

namespace halvarn {

class CFengYunCalibration : public CBaseAVHRRCalibration {
public:
    struct Coefficients {
        float visibleGain = 1.0f, visibleOffset = 0;
        std::array<std::array<float, 6>, 4> prt{};  // d0 to d5 of each internal-target thermometer
        std::array<float, 4> prtWeight{};
        float spaceRadiance = 0;
        float centralWavenumber = 0, a = 0, b = 0;  // Te* = A + B x Te
    };
    struct PassValues {
        float meanTargetCount = 0, meanSpaceCount = 0, targetTemperature = 0, targetRadiance = 0;
        float c2nu = 0, c1nu3 = 0, thermalSlope = 0, thermalIntercept = 0;
    };

    CFengYunCalibration();

    CSettings& CopyFrom(const CSettings& other) override;
    int GetChannelKind(int channel) const override;
    double CountToAlbedo(int count) const override;
    double CountToTemperature(int count) const override;

    Coefficients& Coefficient() { return m_coefficients; }
    PassValues& Pass() { return m_pass; }

protected:
    void SerializeFields(CArchiveStream& ar) override;
    void ResetCoefficients() override;

private:
    Coefficients m_coefficients;
    PassValues m_pass;
};

}  // namespace halvarn
