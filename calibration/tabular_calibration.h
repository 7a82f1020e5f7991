#pragma once
// CTabularCalibration: one physical value per count. Infra-red and water-vapour tables hold
// brightness temperatures in degrees Celsius; other planes hold values in the plane's unit.
// An entry may be NaN: that count has no value.
#include <cstddef>
#include <vector>

#include "calibration/calibration.h"

namespace halvarn {

class CTabularCalibration : public CCalibration {
public:
    // Stored tables larger than this are refused: no instrument has counts of 20 bits.
    static constexpr size_t kMaxEntries = size_t{1} << 20;

    CTabularCalibration();

    CSettings& CopyFrom(const CSettings& other) override;
    // The tabular part follows the base part. Loading raises CArchiveException for a count
    // that does not fit what is left of the stream and for a stored count outside the table's
    // bounds; the object is then not to be used.
    void Serialize(CArchiveStream& ar) override;
    bool ToPhysical(int count, double* out, int temperatureUnit) override;

    // Takes a table (count n's value at n) and marks the plane calibrated.
    void SetTable(std::vector<double> table);
    const std::vector<double>& GetTable() const { return m_table; }

protected:
    void ResetOwnValues() override;

    std::vector<double> m_table;
};

}  // namespace halvarn
