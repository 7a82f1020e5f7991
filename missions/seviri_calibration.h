#pragma once
// CSEVIRICalibration: the twelve SEVIRI channels of MSG images. The image files carry no
// coefficients: the channel's slope and offset come from the level 1.5 calibration table of
// the repeat cycle's prologue, the band's solar irradiance and brightness-temperature
// constants from the built-in channel table. The conversions are the linear calibration's.
#include <string>

#include "calibration/linear_calibration.h"

namespace halvarn {

class CSEVIRIPrologue;
class CTimeEx;

class CSEVIRICalibration : public CLinearCalibration {
public:
    static constexpr int32_t kVersion = 2;

    struct Channel {
        const char* name;
        double solarIrradiance;
        double wavenumber;  // cm-1
        double a;
        double b;
    };
    static constexpr int kChannels = 12;
    static const Channel kChannelTable[kChannels];

    CSEVIRICalibration();

    CSettings& CopyFrom(const CSettings& other) override;
    void Serialize(CArchiveStream& ar) override;
    std::string GetPlaneName() const override;
    // A SEVIRI image file alone holds no coefficients: always false.
    bool InitialiseFromFile(CAcquiredFile* file) override;
    // Count 0 stands for no data: no radiance, hence no physical value.
    bool ToRadiance(int count, double* out) const override;
    // The plane's kind from the product, bits and inversion from the file, its channel from the
    // product's name and the coefficients from the cycle's prologue in the tree. True whenever the format is known,
    // calibrated or not; a prologue that can't be read is told in the tree's layer log.
    bool InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree) override;

    // The plane's format from the file and the channel's coefficients from a prologue read
    // elsewhere (tools); false when the format is unknown. Calibrated only for a channel of
    // the table.
    bool InitialiseFromPrologue(CAcquiredFile* file, const std::string& channel, const CSEVIRIPrologue& prologue,
                                const CTimeEx& time);

    // Index of a channel name (any case) in the table; -1 for other names.
    static int ChannelIndex(const std::string& name);
    const std::string& GetChannelName() const { return m_strChannel; }

protected:
    void ResetOwnValues() override;

private:
    void ApplyPrologue(const CSEVIRIPrologue& prologue, const CTimeEx& time);

    std::string m_strChannel;
};

}  // namespace halvarn
