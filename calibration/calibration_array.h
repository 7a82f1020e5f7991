#pragma once
// CCalibrationArray: the calibrations of one image, one per plane number, owned by the array,
// copied deeply and stored together.
#include <map>
#include <memory>

#include "foundation/settings.h"

namespace halvarn {

class CArchiveStream;
class CCalibration;

class CCalibrationArray : public CSettings {
public:
    CCalibrationArray();
    CCalibrationArray(const CCalibrationArray&) = delete;
    CCalibrationArray& operator=(const CCalibrationArray& other) {
        CopyFrom(other);
        return *this;
    }
    ~CCalibrationArray() override;

    // Deep copy: every calibration a new object of its own class (Clone, then CopyFrom); one
    // whose type code makes no object is left out.
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { RemoveAll(); }
    // Loading replaces the content only when the whole stream reads: a short stream, a plane
    // count that cannot fit, or a calibration whose type code makes no object raises
    // CArchiveException and leaves the array as it was.
    void Serialize(CArchiveStream& ar) override;
    virtual void RemoveAll();

    // Takes ownership of calibration (not null) and files it under plane, deleting the one
    // held before.
    void SetAt(int plane, CCalibration* calibration);
    // The calibration of a plane (owned by the array) or null.
    CCalibration* GetAt(int plane) const;
    int GetCount() const { return static_cast<int>(m_planes.size()); }
    // A plane's calibrated flag; for a negative plane, whether any plane is calibrated.
    bool IsCalibrated(int plane) const;

private:
    std::map<int, std::unique_ptr<CCalibration>> m_planes;
};

}  // namespace halvarn
