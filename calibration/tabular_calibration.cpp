/*
 * Converts counts by looking them up in a table indexed by count, which is either handed over
 * whole or rebuilt from stored (count, value) pairs. Loading fills gaps with NaN, and the lookup
 * treats NaN as no value. Infra-red and water-vapour entries then pass through the temperature
 * conversion; others are returned as they stand.
 */
#include "calibration/tabular_calibration.h"

#include <cmath>
#include <limits>
#include <new>

#include "platform/archive_stream.h"

namespace halvarn {

namespace {

constexpr int32_t kTableVersion = 1;
// The stored size of a 4-byte count and an 8-byte value, without the padding a struct of the two
// could have.
constexpr size_t kPairBytes = 4 + 8;

}  // namespace

CTabularCalibration::CTabularCalibration() { SetType(kTypeTabular); }

void CTabularCalibration::ResetOwnValues() {
    CCalibration::ResetOwnValues();
    m_table.clear();
}

CSettings& CTabularCalibration::CopyFrom(const CSettings& other) {
    CCalibration::CopyFrom(other);
    const auto* source = dynamic_cast<const CTabularCalibration*>(&other);
    if (!source || source == this) return *this;
    try {
        m_table = source->m_table;
    } catch (const std::bad_alloc&) {
        // When memory runs out the table is left empty, so ToPhysical returns false for any count.
        m_table.clear();
    }
    return *this;
}

void CTabularCalibration::SetTable(std::vector<double> table) {
    m_table = std::move(table);
    SetCalibrated(true);
}

void CTabularCalibration::Serialize(CArchiveStream& ar) {
    CCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << kTableVersion << static_cast<int32_t>(m_table.size());
        for (size_t n = 0; n < m_table.size(); ++n) ar << static_cast<int32_t>(n) << m_table[n];
        return;
    }
    int32_t version = 0;
    int32_t entries = 0;
    ar >> version >> entries;
    // Bounded before anything is allocated: every entry is a pair of 12 bytes.
    if (entries < 0 || static_cast<size_t>(entries) > kMaxEntries ||
        static_cast<size_t>(entries) > ar.Remaining() / kPairBytes) {
        throw CArchiveException(CArchiveException::kBadFormat, "calibration table: bad number of entries");
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    m_table.assign(static_cast<size_t>(entries), nan);
    for (int32_t i = 0; i < entries; ++i) {
        int32_t count = 0;
        double value = 0;
        ar >> count >> value;
        // This limit also bounds the resize below, since a stored count may exceed the number of
        // entries.
        if (count < 0 || static_cast<size_t>(count) >= kMaxEntries)
            throw CArchiveException(CArchiveException::kBadFormat, "calibration table: count out of range");
        const auto at = static_cast<size_t>(count);
        // Two entries with counts 0 and 5 grow the table from 2 to 6 places, with 1 to 4 left as
        // NaN. A repeated count keeps its last value.
        if (at >= m_table.size()) m_table.resize(at + 1, nan);
        m_table[at] = value;
    }
}

bool CTabularCalibration::ToPhysical(int count, double* out, int temperatureUnit) {
    if (!m_bCalibrated || !out || count < 0 || static_cast<size_t>(count) >= m_table.size()) return false;
    const double entry = m_table[static_cast<size_t>(count)];
    *out = entry;
    // By now the output already holds NaN, so callers must go by the return value.
    if (std::isnan(entry)) return false;
    if (m_nPlaneKind == kInfraRed || m_nPlaneKind == kWaterVapour) return ConvertTemperature(entry, temperatureUnit, out);
    return true;
}

}  // namespace halvarn
