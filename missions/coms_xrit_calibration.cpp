/*
 * Turns the text of an image data function record into one physical value per count and hands the
 * table to the tabular calibration. InitialiseFromPlane calls InitialiseFromFile, which runs
 * TableFromText on the record. A malformed text does not fail the initialisation: it leaves a
 * message in m_strProblem, which InitialiseFromPlane logs when the tree has a layer. TableFromText
 * is static and reports through its output arguments, so it works without an object.
 */
#include "missions/coms_xrit_calibration.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <new>

#include "layers/layer.h"
#include "platform/archive_stream.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "transport/statement_block.h"
#include "transport/xrit_file.h"

namespace halvarn {

namespace {

constexpr double kCelsiusZero = 273.15;

// A number as the record writes it (C locale); false for anything else.
bool ParseValue(const std::string& text, double* value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars accepts a leading minus but no leading plus.
    if (begin != end && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, *value);
    // The whole text must be consumed, so "273.1K" fails. The finite test is needed because
    // from_chars also accepts "inf" and "nan".
    return result.ec == std::errc() && result.ptr == end && std::isfinite(*value);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

CCOMSXRITCalibration::CCOMSXRITCalibration() {
    SetType(kTypeCode);
    SetInstrumentName("MI imager");
    SetZenithCorrection(false);
}

void CCOMSXRITCalibration::SetDefaults() {
    CTabularCalibration::SetDefaults();
    m_strProblem.clear();
}

void CCOMSXRITCalibration::Serialize(CArchiveStream& ar) {
    CTabularCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << kVersion;
        return;
    }
    int32_t version = 0;
    // No branch depends on the version, but reading it leaves the stream where the storing side
    // left it.
    ar >> version;
}

bool CCOMSXRITCalibration::TableFromText(const std::string& text, std::vector<double>* table, std::string* problem,
                                         bool comsForms) {
    table->clear();
    // The satellites' records open with statements of their own ("CHANNEL:=IR1") before the
    // first sub-image; the block starts at the first kind statement.
    CXRITDataDefinitionBlock block;
    size_t position = 0;
    for (;;) {
        // NextStatement moves the position, so the start is kept and restored to let Parse see the
        // kind statement itself.
        const size_t start = position;
        std::string key, value;
        if (!block.NextStatement(text, &position, &key, &value)) break;
        if (CXRITDataDefinitionSubImage::KindOfKey(key) != CXRITDataDefinitionSubImage::kNone) {
            position = start;
            block.Parse(text, &position);
            break;
        }
    }
    const CXRITDataDefinitionSubImage* halftone = nullptr;
    for (const auto& sub : block.m_subImages) {
        if (sub.m_nKind == CXRITDataDefinitionSubImage::kHalftone) {
            halftone = &sub;
            break;
        }
    }
    if (!halftone) return true;
    const int bits = halftone->m_nBits;
    // Checked before the shift below, which keeps entries between 2 and 65536.
    if (bits < 1 || bits > kMaxBits) {
        *problem = StrFormat("the calibration table claims %d bits per count", bits);
        return false;
    }
    const std::string unit = Lower(halftone->m_strUnit);
    const bool kelvin = unit.find("kelvin") != std::string::npos;
    const bool albedo = unit.find("albedo") != std::string::npos;
    const size_t entries = size_t{1} << bits;
    const int32_t highestKey = halftone->m_values.empty() ? -1 : halftone->m_values.rbegin()->first;
    // The number of counts that share one key: 1024 counts over 128 keys make 8, so count 20
    // belongs to key 2; 256 counts over 8 keys make 32.
    size_t step = 1;
    if (comsForms && highestKey == 127 && entries == 1024) step = 8;
    else if (comsForms && highestKey == 7 && entries == 256) step = 32;

    std::map<int32_t, double> values;
    for (const auto& [key, text] : halftone->m_values) {
        double value = 0.0;
        if (!ParseValue(text, &value)) {
            *problem = StrFormat("the calibration value of key %d is not a number", key);
            return false;
        }
        values[key] = value;
    }
    // Albedos in tenths of a percent become percent.
    const double scale = comsForms && albedo && !values.empty() && values.rbegin()->second > 900.0 ? 10.0 : 1.0;

    try {
        table->assign(entries, 0.0);
    } catch (const std::bad_alloc&) {
        *problem = "no memory for the calibration table";
        return false;
    }
    double previous = 0.0;      // the last value found
    // Starting at -1 with the value 0 makes counts before the first key rise from zero: a first
    // value of 50 at count 4 gives 10, 20, 30 and 40 at counts 0 to 3.
    int64_t previousCount = -1;  // at this count
    int64_t lastKey = -1;
    // Each count first takes the last value found, so counts after the last key repeat it. When a
    // key is found, the gap behind it is rewritten as a line. With step 8, 300 K at key 0 and 292
    // K at key 1 become 26.85 at count 0 and 18.85 at count 8, and counts 1 to 7 fall by 1 degree
    // each.
    for (size_t k = 0; k < entries; ++k) {
        (*table)[k] = previous;
        const int64_t key = static_cast<int64_t>(k / step);
        // Only the first count of a step looks its key up; the value belongs to that count.
        if (key == lastKey) continue;
        lastKey = key;
        if (key > INT32_MAX) continue;
        auto found = values.find(static_cast<int32_t>(key));
        if (found == values.end()) continue;
        double value = found->second / scale;
        if (kelvin) value -= kCelsiusZero;
        // The counts without a value since the last one lie on the line between the two.
        const int64_t gap = static_cast<int64_t>(k) - previousCount - 1;
        for (int64_t l = 1; l <= gap; ++l)
            (*table)[static_cast<size_t>(previousCount + l)] = previous + double(l) / double(gap + 1) * (value - previous);
        (*table)[k] = value;
        previous = value;
        previousCount = static_cast<int64_t>(k);
    }
    return true;
}

bool CCOMSXRITCalibration::InitialiseFromFile(CAcquiredFile* file) {
    // Cleared first, so that a message from an earlier file does not outlive it.
    m_strProblem.clear();
    if (!CTabularCalibration::InitialiseFromFile(file)) return false;
    auto* xrit = dynamic_cast<CXRITFile*>(file);
    if (!xrit || xrit->m_imageDataFunctionHeader.recordLength == 0) return true;
    std::vector<double> table;
    std::string problem;
    if (!TableFromText(xrit->m_imageDataFunctionHeader.text, &table, &problem)) {
        // The plane stays uncalibrated: its counts are still shown, no values are made up.
        m_strProblem = "Calibration of " + file->GetName() + " not used: " + problem;
        return true;
    }
    if (table.empty()) return true;
    SetTable(std::move(table));
    return true;
}

bool CCOMSXRITCalibration::InitialiseFromPlane(CAvailableDataProduct*, CAcquiredFile* file, CAvailableData* tree) {
    const bool ok = InitialiseFromFile(file);
    if (!m_strProblem.empty() && tree && tree->GetLayer()) tree->GetLayer()->Log(m_strProblem);
    return ok;
}

}  // namespace halvarn
