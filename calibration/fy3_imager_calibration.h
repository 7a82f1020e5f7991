#pragma once
// The imagers of the FY-3 satellites: CMERSICalibration and CVIRRCalibration. A stored 8-bit
// value maps back to the instrument count (value x count scale + count offset) and the count
// to the physical value ((count - physical offset) x physical scale). Infra-red planes carry
// dimensionless values; no solar-zenith correction applies.
#include <string>

#include "calibration/calibration.h"

namespace halvarn {

class CFY3ImagerCalibration : public CCalibration {
public:
    struct Scaling {
        double countOffset = 0, countScale = 0;
        double physicalOffset = 0, physicalScale = 0;
    };

    // A load that fails part way raises CArchiveException and leaves this object as it was.
    void Serialize(CArchiveStream& ar) override;
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    std::string GetPlaneName() const override { return {}; }
    int UnitFromKind() override;
    bool ValueToCount(int value, int* count) const override;
    // The asked temperature unit does not apply: the values are not temperatures.
    bool ToPhysical(int count, double* out, int temperatureUnit) override;

    const Scaling& GetScaling() const { return m_scaling; }
    // Takes the four values and marks the plane calibrated.
    void SetScaling(const Scaling& scaling);

protected:
    CFY3ImagerCalibration(int typeCode, const char* instrument, bool positiveValuesOnly);

private:
    void SerializeFields(CArchiveStream& ar);

    Scaling m_scaling;
    bool m_bPositiveValuesOnly;
};

class CMERSICalibration : public CFY3ImagerCalibration {
public:
    CMERSICalibration();
};

class CVIRRCalibration : public CFY3ImagerCalibration {
public:
    CVIRRCalibration();
};

}  // namespace halvarn
