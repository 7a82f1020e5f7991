#pragma once
// The calibrations of the images the MSG dissemination service relays from other satellites:
// GOES images carry a count-to-value table in their image data function record; Meteosat
// first-generation images (MET5, MET6, MET7) take a calibration coefficient and the space
// count from the relayed prologue of their cycle. Both fill the tabular calibration's table;
// infra-red and water-vapour entries are degrees Celsius.
#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

#include "calibration/tabular_calibration.h"

namespace halvarn {

class CMSGXRITGOESCalibration : public CTabularCalibration {
public:
    static constexpr int kTypeCode = 15;
    static constexpr int32_t kVersion = 1;
    // Tables of more than 16 bits per count are refused.
    static constexpr int kMaxBits = 16;

    CMSGXRITGOESCalibration();

    void Serialize(CArchiveStream& ar) override;
    bool InitialiseFromFile(CAcquiredFile* file) override;
    bool InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree) override;

    // The table of an image data function text: empty when the text has no halftone
    // sub-image or its bits per count lie outside 1-16 (problem, may be null, says so).
    static std::vector<double> TableFromText(const std::string& text, std::string* problem);
};

class CMSGXRITMeteosatCalibration : public CTabularCalibration {
public:
    static constexpr int kTypeCode = 16;
    static constexpr int32_t kVersion = 1;
    static constexpr int kChannelVisible = 0, kChannelInfraRed = 1, kChannelWaterVapour = 2;

    CMSGXRITMeteosatCalibration();

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    void Serialize(CArchiveStream& ar) override;
    // Made only from a product: always false.
    bool InitialiseFromFile(CAcquiredFile* file) override;
    // Satellite from the sub-type, channel from the file, coefficient and space count from
    // the cycle's prologue; a table for infra-red and water vapour. True unless the format
    // step fails; without a complete prologue the plane stays uncalibrated.
    bool InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree) override;

    // The coefficient (5 digits, 1e-5 units) and space count (3 digits, tenths) from the
    // 8 characters of the relayed prologue; false unless all 8 are digits.
    bool TakeCoefficients(const char (&digits)[8]);
    // The table from the fields; false (no table) for a visible channel or an unknown one.
    bool BuildTable();

    // Brightness temperature constants; satellite 0 and channel -1 stand for the object's own.
    double GetTemperatureA(int satellite = 0, int channel = -1) const;
    double GetTemperatureB(int satellite = 0, int channel = -1) const;

    void SetSatellite(int satellite, int channel) {
        m_nSatellite = satellite;
        m_nChannel = channel;
    }
    int GetSatellite() const { return m_nSatellite; }
    int GetChannel() const { return m_nChannel; }
    double GetCoefficient() const { return m_dCoefficient; }
    double GetSpaceCount() const { return m_dSpaceCount; }

protected:
    void ResetOwnValues() override;

private:
    int32_t m_nSatellite = 0;
    int32_t m_nChannel = -1;
    double m_dCoefficient = 0;
    double m_dSpaceCount = 0;
    double m_dTemperatureA = 0;
    double m_dTemperatureB = 0;
};

}  // namespace halvarn
