/*
 * Builds a full count-to-value table from the text of a GOES LRIT or HRIT image data function
 * record. InitialiseFromFile runs the base initialisation, hands the record's text to
 * TableFromText and installs the result with SetTable; the conversion itself is left to the
 * tabular base class. The m_bHRIT flag, fixed at construction, decides how the sub-image and its
 * unit are recognised.
 */
#include "calibration/goes_xrit_calibration.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "foundation/number_text.h"
#include "platform/archive_stream.h"
#include "transport/statement_block.h"
#include "transport/xrit_file.h"

namespace halvarn {

namespace {

constexpr double kZeroCelsius = 273.15;

std::string Lower(std::string text) {
    // The unsigned char parameter matters: std::tolower has no defined result for a negative char
    // value.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

CGOESXRITCalibration::CGOESXRITCalibration(int32_t typeCode, const char* instrument, bool zenithCorrection, bool hrit)
    : m_bHRIT(hrit) {
    SetType(typeCode);
    SetInstrumentName(instrument);
    SetZenithCorrection(zenithCorrection);
}

void CGOESXRITCalibration::Serialize(CArchiveStream& ar) {
    CTabularCalibration::Serialize(ar);
    int32_t version = kVersion;
    if (ar.IsStoring())
        ar << version;
    else
        ar >> version;
}

// Takes the first halftone sub-image that qualifies and ignores later ones. On failure *table is
// untouched but *unitName may already be written, so a caller should use them only after true.
bool CGOESXRITCalibration::TableFromText(const std::string& text, std::vector<double>* table,
                                         std::string* unitName) const {
    const CXRITDataDefinitionBlock block(text);
    const CXRITDataDefinitionSubImage* chosen = nullptr;
    bool kelvin = false, fraction = false;
    for (const auto& sub : block.m_subImages) {
        if (sub.m_nKind != CXRITDataDefinitionSubImage::kHalftone) continue;
        const std::string name = Lower(sub.m_strName), unit = Lower(sub.m_strUnit);
        // LRIT chooses by name and takes kelvin from the unit. HRIT accepts the first halftone
        // sub-image whatever its name, and lets name and unit decide only the conversion.
        if (!m_bHRIT) {
            if (!Contains(name, "calibrated")) continue;
            kelvin = Contains(unit, "kelvin");
        } else if (name == "toa_brightness_temperature") {
            kelvin = unit == "k";
        } else if (sub.m_strUnit == "1") {
            fraction = true;
        } else {
            *unitName = sub.m_strUnit;
        }
        chosen = &sub;
        break;
    }
    // A bit count outside 1 to 16 would size the table from received text alone.
    if (!chosen || chosen->m_nBits < 1 || chosen->m_nBits > kMaxBits) return false;
    std::vector<double> values;
    try {
        values.assign(size_t{1} << chosen->m_nBits, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    double running = 0.0;
    // Starts at count 0 because a negative key would never match, and the walk would then stay on
    // it for the whole table.
    auto entry = chosen->m_values.lower_bound(0);
    // With 2 bits and values 10 at count 0 and 40 at count 3, the table becomes 10, 10, 10, 40.
    for (size_t count = 0; count < values.size(); ++count) {
        if (entry != chosen->m_values.end() && entry->first == static_cast<int32_t>(count)) {
            double value = 0.0;
            if (!ParseCLocaleDouble(entry->second, &value)) return false;
            // Converted before being carried on, so filled-in counts share the unit: 300 K becomes
            // 26.85 and a fraction of 0.25 becomes 25.
            if (kelvin) value -= kZeroCelsius;
            if (fraction) value *= 100.0;
            running = value;
            ++entry;
        }
        values[count] = running;
    }
    *table = std::move(values);
    return true;
}

bool CGOESXRITCalibration::InitialiseFromFile(CAcquiredFile* file) {
    if (!CTabularCalibration::InitialiseFromFile(file)) return false;
    const auto* xrit = dynamic_cast<CXRITFile*>(file);
    // A file of another class, or one without the record, still counts as initialised; it just
    // gets no table from here.
    if (!xrit || xrit->m_imageDataFunctionHeader.recordLength == 0) return true;
    std::vector<double> table;
    std::string unitName;
    if (!TableFromText(xrit->m_imageDataFunctionHeader.text, &table, &unitName)) return true;
    SetTable(std::move(table));
    if (!unitName.empty()) SetUnitName(unitName);
    return true;
}

bool CGOESXRITCalibration::InitialiseFromPlane(CAvailableDataProduct*, CAcquiredFile* file, CAvailableData*) {
    return InitialiseFromFile(file);
}

}  // namespace halvarn
