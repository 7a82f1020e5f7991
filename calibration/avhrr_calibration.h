#pragma once
// CBaseAVHRRCalibration: the common base of the scanning radiometers of polar orbiters (NOAA
// and Metop AVHRR, the Feng Yun radiometer, SeaWiFS). One object calibrates one channel,
// given by a zero-based channel index. The lookup table of 1024 entries (one per 10-bit count)
// is rebuilt from the member's visible conversion (albedo in percent) or thermal conversion
// (brightness temperature in degrees Celsius), once the calibration has taken in at least 300
// scan lines.
//
// CSeaWiFSCalibration: the member that adds only its names and channel kinds.
#include <string>

#include "calibration/tabular_calibration.h"

namespace halvarn {

class CBaseAVHRRCalibration : public CTabularCalibration {
public:
    static constexpr int kTableEntries = 1024;
    static constexpr int32_t kMinScanLines = 300;

    // Whole table: the base, the channel and the member's fields. A load that fails part way
    // raises CArchiveException and leaves this object as it was.
    void Serialize(CArchiveStream& ar) final;
    CSettings& CopyFrom(const CSettings& other) override;
    // Back to the constructed state: blank plane, empty table, no channel, member defaults.
    void SetDefaults() override;

    int GetChannelNumber() const override { return m_nChannel + 1; }
    std::string GetChannelText() const override;
    double GetCentralWavelength() const override;
    std::string GetPlaneName() const override;

    // The received file's format, then the channel's kind and a rebuilt table.
    bool InitialiseFromFile(CAcquiredFile* file) override;
    bool InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree) override;
    // The same for callers that know the plane's format themselves: format known, kind and
    // unit from the channel, and the table rebuilt when enough scan lines were taken in. The
    // held table and the member's coefficients stay.
    bool InitialiseChannel(int bitsPerPixel, bool inverted);

    // Plane kind of a channel index (0 visible, 1 infra-red), -1 for a channel the instrument
    // does not have.
    virtual int GetChannelKind(int channel) const;
    virtual double CountToAlbedo(int count) const;
    virtual double CountToTemperature(int count) const;
    // Fills the table from the conversion of the plane's kind; the calibrated flag it leaves.
    bool BuildTable();

    int GetChannel() const { return m_nChannel; }
    void SetChannel(int channel) { m_nChannel = channel; }
    int GetScanLines() const { return m_nScanLines; }
    void SetScanLines(int lines) { m_nScanLines = lines; }

protected:
    CBaseAVHRRCalibration() = default;
    // The stored form in both directions: the tabular part, the channel, then the member's
    // fields (each member calls its base first).
    virtual void SerializeFields(CArchiveStream& ar);
    // The member's own fields to their defaults.
    virtual void ResetCoefficients() {}
    // After the format is known: steps shared by both initialisations.
    bool CompleteInitialisation();

private:
    int32_t m_nChannel = -1;
    int32_t m_nScanLines = 0;
};

class CSeaWiFSCalibration : public CBaseAVHRRCalibration {
public:
    CSeaWiFSCalibration();
    int GetChannelKind(int channel) const override;

protected:
    void SerializeFields(CArchiveStream& ar) override;
};

// A value limited to [low, high]; NaN passes through.
inline double LimitRange(double value, double low, double high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

}  // namespace halvarn
