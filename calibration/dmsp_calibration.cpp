/*
 * Turns DMSP counts into albedo or Celsius temperature through a lookup table computed from four
 * offset and scale pairs. The constants come from the registry, an archive or the editing list;
 * initialisation from a file supplies the plane kind and significant bits, and BuildTable combines
 * the two. It therefore has to run after kind and bits are set, and again after the constants
 * change. The initialisers and ApplyCoefficientsText call it themselves, whereas Load and writes
 * through Values() change the constants without it.
 */
#include "calibration/dmsp_calibration.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "calibration/archive_field.h"
#include "calibration/load_into_blank.h"
#include "foundation/registry_helpers.h"
#include "platform/archive_stream.h"

namespace halvarn {

namespace {

constexpr int32_t kVersion = 1;
constexpr const char* kInstrument = "DMSP";
constexpr double kKelvinOffset = 273.15;

// Rows of the editing list and the pair each one shows (-1: the empty separator row).
struct TRow {
    const char* label;
    int offsetIndex;
};
// Each offset is followed by its scale at index + 1. The position in this list is also the row
// number ApplyCoefficientsText reads, so listing and reading back share one order.
constexpr TRow kRows[] = {
    {"Fine thermal (\xC2\xB0K):", CDMSPCalibration::kFineThermalOffset},
    {"Fine albedo (%):", CDMSPCalibration::kFineAlbedoOffset},
    {"", -1},
    {"Smooth thermal (\xC2\xB0K):", CDMSPCalibration::kSmoothThermalOffset},
    {"Smooth albedo (%):", CDMSPCalibration::kSmoothAlbedoOffset},
};

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The leading number of a cell, as an edit box's text-to-number does; 0 when none.
double ReadNumber(const std::string& text) {
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped first: " +1.5
    // %" gives 1.5.
    if (p < end && *p == '+') ++p;
    double value = 0;
    if (std::from_chars(p, end, value).ec != std::errc()) return 0;
    return value;
}

}  // namespace

CDMSPCalibration::CDMSPCalibration() {
    SetType(kTypeDMSP);
    SetInstrumentName(kInstrument);
    // Needs the instrument name set above, which it copies into the type text.
    ClearValues(false);
}

void CDMSPCalibration::ClearValues(bool includeBase) {
    if (includeBase) ResetValues(true);
    m_strTypeText = GetInstrumentName();
    // Offsets sit at even and scales at odd indexes, hence the step of 2. Offset 0 with scale 1
    // turns count 40 into an albedo of 40.
    for (int i = 0; i < kConstantCount; i += 2) {
        m_values[i] = 0;
        m_values[i + 1] = 1.0;
    }
}

CSettings& CDMSPCalibration::CopyFrom(const CSettings& other) {
    CTabularCalibration::CopyFrom(other);
    const auto* source = dynamic_cast<const CDMSPCalibration*>(&other);
    if (!source || source == this) return *this;
    m_strTypeText = source->m_strTypeText;
    m_values = source->m_values;
    return *this;
}

bool CDMSPCalibration::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    if (setDefaultsFirst) ClearValues(false);
    int32_t version = kVersion;
    ReadRegistryInt(key, "Version", version);
    std::string type = m_strTypeText.empty() ? GetInstrumentName() : m_strTypeText;
    if (setDefaultsFirst) type = GetInstrumentName();
    ReadRegistryText(key, "Type", type);
    m_strTypeText = type;
    // Read into a copy, so a value that fails to read cannot leave the constants half overwritten.
    Constants values = m_values;
    if (ReadRegistryBinary(key, "Constants", values.data(), sizeof values) == 0) m_values = values;
    CloseRegistryKey(key, openKey != nullptr);
    return true;
}

bool CDMSPCalibration::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    bool ok = WriteRegistryInt(key, "Version", kVersion) == 0;
    // The write stands before "&& ok" so that it is tried even when an earlier one failed.
    ok = WriteRegistryString(key, "Type", m_strTypeText) == 0 && ok;
    ok = WriteRegistryBinary(key, "Constants", m_values.data(), sizeof m_values) == 0 && ok;
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

void CDMSPCalibration::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        SerializeFields(ar);
        return;
    }
    LoadIntoBlank<CDMSPCalibration>(*this, ar, &CDMSPCalibration::SerializeFields);
}

void CDMSPCalibration::SerializeFields(CArchiveStream& ar) {
    CTabularCalibration::Serialize(ar);
    ArchiveVersion(ar, kVersion);
    for (double& value : m_values) ArchiveField(ar, value);
    // Infra-red planes are marked inverted whatever the stream held, as InitialiseFromFile does
    // for new ones.
    if (ar.IsLoading() && m_nPlaneKind == kInfraRed) m_bInverted = 1;
}

double CDMSPCalibration::GetCentralWavelength() const {
    switch (m_nPlaneKind) {
    case kVisible: return 0.75;
    case kInfraRed: return 11.7;
    default: return CTabularCalibration::GetCentralWavelength();
    }
}

bool CDMSPCalibration::InitialiseFromFile(CAcquiredFile* file) {
    // Must run first: the steps below and BuildTable depend on the kind and bits it sets.
    if (!CTabularCalibration::InitialiseFromFile(file)) return false;
    if (m_nPlaneKind == kInfraRed) m_bInverted = 1;
    UnitFromKind();
    return BuildTable();
}

bool CDMSPCalibration::InitialiseFromPlane(CAvailableDataProduct*, CAcquiredFile* file, CAvailableData*) {
    // Product and tree play no part: the kind comes from the file's own channel, not from the
    // product's as in the base version.
    return InitialiseFromFile(file);
}

bool CDMSPCalibration::BuildTable() {
    const bool fine = m_nBitsPerPixel == 6;
    const int entries = fine ? 64 : 256;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> table;
    try {
        if (m_nPlaneKind == kVisible) {
            const double offset = m_values[fine ? kFineAlbedoOffset : kSmoothAlbedoOffset];
            const double scale = m_values[fine ? kFineAlbedoScale : kSmoothAlbedoScale];
            table.resize(entries);
            for (int i = 0; i < entries; ++i) {
                const double value = i * scale + offset;
                // Values outside 0 to 100 become NaN instead of being clipped: with scale 0.5 and
                // offset 0, count 200 gives 100 and count 201 gives NaN.
                table[i] = value < 0 || value > 100 ? nan : value;
            }
        } else if (m_nPlaneKind == kInfraRed) {
            table.resize(entries);
            // The constants are in kelvin, the table in Celsius. With scale 0.5 and offset 190,
            // smooth count 0 gives 255 x 0.5 + 190 - 273.15 = 44.35, and count 255 gives -83.15.
            for (int i = 0; i < entries; ++i)
                table[i] = fine ? i * m_values[kFineThermalScale] + m_values[kFineThermalOffset] - kKelvinOffset
                                : (255 - i) * m_values[kSmoothThermalScale] + m_values[kSmoothThermalOffset] - kKelvinOffset;
        }
    } catch (const std::bad_alloc&) {
        table.clear();
    }
    // Reached by other plane kinds and by a failed allocation. The old table goes too, so that it
    // cannot serve a plane it was not built for.
    if (table.empty()) {
        m_table.clear();
        SetCalibrated(false);
        return false;
    }
    SetTable(std::move(table));
    return true;
}

void CDMSPCalibration::ListCoefficients(TCoefficientTable* table) const {
    if (!table) return;
    table->headers = {"Constant", "Offset", "Scale"};
    table->widths = {120, 80, 80};
    table->rows.clear();
    for (const TRow& row : kRows) {
        if (row.offsetIndex < 0) {
            table->rows.push_back({row.label, "", ""});
            continue;
        }
        table->rows.push_back(
            {row.label, Format("%.1f", m_values[row.offsetIndex]), Format("%.4f", m_values[row.offsetIndex + 1])});
    }
}

void CDMSPCalibration::ApplyCoefficientsText(const TCoefficientTable& table) {
    for (size_t r = 0; r < std::size(kRows); ++r) {
        if (kRows[r].offsetIndex < 0) continue;
        const auto cell = [&](size_t column) {
            // A missing row or cell counts as 0, like unreadable text, and overwrites the
            // constant.
            return r < table.rows.size() && column < table.rows[r].size() ? ReadNumber(table.rows[r][column]) : 0.0;
        };
        m_values[kRows[r].offsetIndex] = cell(1);
        m_values[kRows[r].offsetIndex + 1] = cell(2);
    }
    BuildTable();
}

}  // namespace halvarn
