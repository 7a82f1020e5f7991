/*
 * Builds count-to-value tables for images of other satellites relayed in MSG format. The GOES
 * class takes its table from the text of the segment's own image data function header. The
 * Meteosat class needs the product and the tree: it works out satellite and channel, finds the
 * cycle's prologue, reads eight digits from it and computes brightness temperatures in Celsius
 * from them. Missing data is not an error in either class: the plane stays without a new table and
 * the call still succeeds, while false means that the base class refused the file or memory ran
 * out.
 */
#include "missions/msg_relay_calibrations.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>

#include "foundation/registry_helpers.h"
#include "missions/msg_cycle_prologue.h"
#include "missions/msg_xrit_file.h"
#include "platform/archive_stream.h"
#include "platform/format.h"
#include "presentation/available_data.h"
#include "transport/statement_block.h"
#include "transport/xrit_file.h"

namespace halvarn {

namespace {

constexpr double kCelsiusZero = 273.15;

// Accepts a number only if it fills the whole text apart from outer spaces; "1.5x" is refused, as
// are infinities and NaN. A refused text can still have changed *value, so callers that must keep
// an old number parse into a separate variable.
bool ParseNumber(std::string_view text, double* value) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // std::from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(*value);
}

// Brightness temperature constants (A, B) of channels 1 and 2 of Meteosat-5, -6 and -7.
struct TemperatureConstants {
    int satellite;
    // a1 and b1 belong to the infra-red channel, a2 and b2 to water vapour. They enter the
    // temperature as b / (ln(radiance) - a).
    double a1, b1, a2, b2;
};
constexpr TemperatureConstants kConstants[] = {
    {5, 6.7348, -1272.2, 9.2361, -2266.7},
    {6, 6.7615, -1267.2, 9.1124, -2264.9},
    {7, 6.9618, -1255.5465, 9.2477, -2233.4882},
};

const TemperatureConstants* FindConstants(int satellite) {
    for (const auto& c : kConstants)
        if (c.satellite == satellite) return &c;
    return nullptr;
}

// Where the relayed prologue holds the coefficient and the space count, behind its headers.
constexpr uint64_t kCoefficientsOffset = 1389;
// Used instead of the offset above when the image's source name begins with "MSG"; both count from
// the start of the prologue's data field.
constexpr uint64_t kCoefficientsOffsetMSG = 1444;

}  // namespace

// --- GOES --------------------------------------------------------------------------------------

CMSGXRITGOESCalibration::CMSGXRITGOESCalibration() {
    SetType(kTypeCode);
    SetInstrumentName("Imager");
}

void CMSGXRITGOESCalibration::Serialize(CArchiveStream& ar) {
    CTabularCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << kVersion;
        return;
    }
    // The version is read although nothing depends on it, because the stream must move past it to
    // whatever was stored next.
    int32_t version = 0;
    ar >> version;
}

// Uses the first halftone sub-image of the text. The result has one entry per possible count, 1024
// for 10 bits, or is empty when there is no halftone block or its bit count is out of range; only
// the latter sets problem.
std::vector<double> CMSGXRITGOESCalibration::TableFromText(const std::string& text, std::string* problem) {
    CXRITDataDefinitionBlock block;
    size_t position = 0;
    block.Parse(text, &position);
    const auto halftone = std::find_if(block.m_subImages.begin(), block.m_subImages.end(), [](const auto& sub) {
        return sub.m_nKind == CXRITDataDefinitionSubImage::kHalftone;
    });
    if (halftone == block.m_subImages.end()) return {};
    const int bits = halftone->m_nBits;
    // Must come before the shift below, which would be undefined for a negative or very large bit
    // count and could ask for an enormous table.
    if (bits < 1 || bits > kMaxBits) {
        if (problem) *problem = StrFormat("the calibration table claims %d bits per count", bits);
        return {};
    }
    std::string unit = halftone->m_strUnit;
    std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool kelvin = unit.find("kelvin") != std::string::npos;
    const size_t entries = size_t{1} << bits;
    std::vector<double> table(entries, 0.0);
    double previous = 0.0;          // the last value, 0 before the first
    int64_t previousCount = -1;     // its count
    for (size_t count = 0; count < entries; ++count) {
        const auto found = halftone->m_values.find(static_cast<int32_t>(count));
        double value = 0;
        if (found == halftone->m_values.end() || !ParseNumber(found->second, &value)) {
            // An unreadable number is treated like a missing one. Counts after the last good value
            // keep that value to the end of the table.
            table[count] = previous;  // stays unless a later value closes the gap
            continue;
        }
        // Converted before the gap is filled, so that both ends of the line are in Celsius.
        if (kelvin) value -= kCelsiusZero;
        // The counts since the last value lie on the line between the two values.
        const int64_t gap = static_cast<int64_t>(count) - previousCount - 1;
        // With 10 at count 2 and 40 at count 5 the gap is 2, and counts 3 and 4 get 20 and 30.
        // Before the first value the line starts from 0 at count -1: a first value of 30 at count
        // 2 gives 10 and 20 for counts 0 and 1.
        for (int64_t l = 1; l <= gap; ++l)
            table[static_cast<size_t>(previousCount + l)] = previous + double(l) / double(gap + 1) * (value - previous);
        table[count] = value;
        previous = value;
        previousCount = static_cast<int64_t>(count);
    }
    return table;
}

bool CMSGXRITGOESCalibration::InitialiseFromFile(CAcquiredFile* file) {
    if (!CTabularCalibration::InitialiseFromFile(file)) return false;
    auto* xrit = dynamic_cast<CXRITFile*>(file);
    // A file without this header keeps whatever the base class set up, and that counts as success.
    if (!xrit || xrit->m_imageDataFunctionHeader.recordLength == 0) return true;
    std::vector<double> table;
    try {
        table = TableFromText(xrit->m_imageDataFunctionHeader.text, nullptr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!table.empty()) SetTable(std::move(table));
    return true;
}

bool CMSGXRITGOESCalibration::InitialiseFromPlane(CAvailableDataProduct*, CAcquiredFile* file, CAvailableData*) {
    return InitialiseFromFile(file);
}

// --- Meteosat first generation --------------------------------------------------------------------

CMSGXRITMeteosatCalibration::CMSGXRITMeteosatCalibration() {
    SetType(kTypeCode);
    SetInstrumentName("Imager");
}

// Satellite and channel are left alone here and in SetDefaults; Load and InitialiseFromPlane reset
// them explicitly.
void CMSGXRITMeteosatCalibration::ResetOwnValues() {
    CTabularCalibration::ResetOwnValues();
    m_dCoefficient = m_dSpaceCount = m_dTemperatureA = m_dTemperatureB = 0;
}

void CMSGXRITMeteosatCalibration::SetDefaults() {
    CTabularCalibration::SetDefaults();
    m_dCoefficient = m_dSpaceCount = m_dTemperatureA = m_dTemperatureB = 0;
}

CSettings& CMSGXRITMeteosatCalibration::CopyFrom(const CSettings& other) {
    CTabularCalibration::CopyFrom(other);
    // A source of another class passes on only what the base class copies.
    if (const auto* o = dynamic_cast<const CMSGXRITMeteosatCalibration*>(&other)) {
        m_nSatellite = o->m_nSatellite;
        m_nChannel = o->m_nChannel;
        m_dCoefficient = o->m_dCoefficient;
        m_dSpaceCount = o->m_dSpaceCount;
        m_dTemperatureA = o->m_dTemperatureA;
        m_dTemperatureB = o->m_dTemperatureB;
    }
    return *this;
}

bool CMSGXRITMeteosatCalibration::Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    if (setDefaultsFirst) {
        SetDefaults();
        m_nSatellite = 0;
        m_nChannel = -1;
    }
    double* values[] = {&m_dCoefficient, &m_dSpaceCount, &m_dTemperatureA, &m_dTemperatureB};
    const char* names[] = {"Calibration coefficient", "Space count", "Temperature A", "Temperature B"};
    for (size_t k = 0; k < 4; ++k) {
        std::string text;
        // The present value serves as the default text, and a text that does not parse leaves the
        // member unchanged.
        ReadRegistryString(key, names[k], &text, FormatFixed(*values[k], 8));
        double value = 0;
        if (ParseNumber(text, &value)) *values[k] = value;
    }
    CloseRegistryKey(key, openKey != nullptr);
    return true;
}

bool CMSGXRITMeteosatCalibration::Save(HKEY parent, std::string_view subKey, HKEY openKey) {
    HKEY key = OpenKey(parent, subKey, openKey);
    if (!key) return false;
    const double values[] = {m_dCoefficient, m_dSpaceCount, m_dTemperatureA, m_dTemperatureB};
    const char* names[] = {"Calibration coefficient", "Space count", "Temperature A", "Temperature B"};
    bool ok = true;
    // The write stands before "&& ok" so that the remaining values are still written after one has
    // failed.
    for (size_t k = 0; k < 4; ++k) ok = WriteRegistryString(key, names[k], FormatFixed(values[k], 8)) == 0 && ok;
    CloseRegistryKey(key, openKey != nullptr);
    return ok;
}

void CMSGXRITMeteosatCalibration::Serialize(CArchiveStream& ar) {
    CTabularCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << kVersion << m_nSatellite << m_nChannel << m_dCoefficient << m_dSpaceCount << m_dTemperatureA
           << m_dTemperatureB;
        return;
    }
    int32_t version = 0;
    // The order must match the storing branch above exactly, since the stream carries no names.
    ar >> version >> m_nSatellite >> m_nChannel >> m_dCoefficient >> m_dSpaceCount >> m_dTemperatureA >>
        m_dTemperatureB;
}

// Satellite 0 and channel -1 stand for the stored ones. The result is 0 for a satellite outside
// the constants table and for channels other than infra-red and water vapour.
double CMSGXRITMeteosatCalibration::GetTemperatureA(int satellite, int channel) const {
    const TemperatureConstants* c = FindConstants(satellite == 0 ? m_nSatellite : satellite);
    const int ch = channel == -1 ? m_nChannel : channel;
    if (!c) return 0;
    return ch == kChannelInfraRed ? c->a1 : ch == kChannelWaterVapour ? c->a2 : 0;
}

double CMSGXRITMeteosatCalibration::GetTemperatureB(int satellite, int channel) const {
    const TemperatureConstants* c = FindConstants(satellite == 0 ? m_nSatellite : satellite);
    const int ch = channel == -1 ? m_nChannel : channel;
    if (!c) return 0;
    return ch == kChannelInfraRed ? c->b1 : ch == kChannelWaterVapour ? c->b2 : 0;
}

// A file alone is not enough, because the coefficients lie in the prologue, which only the tree
// can find. InitialiseFromPlane therefore calls the base class version by name.
bool CMSGXRITMeteosatCalibration::InitialiseFromFile(CAcquiredFile*) { return false; }

// The first five digits are the coefficient in units of 0.00001, the last three the space count in
// tenths: "01000050" gives 0.01 and 5.0. The members change only when both parts are good.
bool CMSGXRITMeteosatCalibration::TakeCoefficients(const char (&digits)[8]) {
    // Stricter than ParseNumber, which would let spaces, signs and decimal points through.
    if (!std::all_of(digits, digits + 8, [](char c) { return c >= '0' && c <= '9'; })) return false;
    double coefficient = 0, space = 0;
    if (!ParseNumber(std::string_view(digits, 5), &coefficient) || !ParseNumber(std::string_view(digits + 5, 3), &space))
        return false;
    m_dCoefficient = coefficient / 100000;
    m_dSpaceCount = space / 10;
    return true;
}

// Stores the constants even for the visible channel, where they are 0, but makes a table only for
// infra-red and water vapour.
bool CMSGXRITMeteosatCalibration::BuildTable() {
    m_dTemperatureA = GetTemperatureA();
    m_dTemperatureB = GetTemperatureB();
    if (m_nChannel != kChannelInfraRed && m_nChannel != kChannelWaterVapour) return false;
    std::vector<double> table(256);
    for (size_t count = 0; count < table.size(); ++count) {
        // Below the space count the radiance is negative and the entry not a number: no value.
        const double radiance = (static_cast<double>(count) - m_dSpaceCount) * m_dCoefficient;
        // For Meteosat-7 infra-red with coefficient 0.01 and space count 5, count 105 has radiance
        // 1 and logarithm 0, so the entry is -1255.5465 / -6.9618 - 273.15, about -92.8. At the
        // space count itself the logarithm is minus infinity and the entry becomes -273.15.
        table[count] = m_dTemperatureB / (std::log(radiance) - m_dTemperatureA) - kCelsiusZero;
    }
    SetTable(std::move(table));
    return true;
}

bool CMSGXRITMeteosatCalibration::InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file,
                                                      CAvailableData* tree) {
    if (!CTabularCalibration::InitialiseFromFile(file)) return false;
    // Reset first, so that a plane that cannot be identified does not keep the satellite or
    // channel of an earlier one.
    m_nSatellite = 0;
    m_nChannel = -1;
    if (!product) return true;
    const std::string& subType = product->m_strSubtypeName;
    // The satellite number follows a three-character prefix: "MET7" gives 7. Without digits there
    // it stays 0 and the plane is left uncalibrated below.
    if (subType.size() > 3) {
        int number = 0;
        const auto result = std::from_chars(subType.data() + 3, subType.data() + subType.size(), number);
        if (result.ec == std::errc()) m_nSatellite = number;
    }
    switch (file->GetChannelKind(std::string(), true)) {
    case CCalibration::kVisible: m_nChannel = kChannelVisible; break;
    case CCalibration::kInfraRed: m_nChannel = kChannelInfraRed; break;
    case CCalibration::kWaterVapour: m_nChannel = kChannelWaterVapour; break;
    default: break;
    }
    if (m_nSatellite <= 0 || m_nChannel < 0) return true;
    // The image's own product name is passed because these relays file the prologue under it and
    // not under the default "PRO".
    const std::string path = FindCycleProloguePath(tree, product->m_strSourceName, subType, product->m_time.GetTime(),
                                                   product->m_strName);
    if (path.empty()) return true;
    CMSGXRITFile prologue;
    // Opened as an xRIT file only to learn where the data field starts; the digits are then read
    // directly from the same path.
    if (!prologue.Open(path, false)) return true;
    const bool msg = strncasecmp(file->GetSourceName(true).c_str(), "MSG", 3) == 0;
    const uint64_t at = prologue.GetDataOffset() + (msg ? kCoefficientsOffsetMSG : kCoefficientsOffset);
    char digits[8] = {};
    bool complete = false;
    if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        complete = ::fseeko(in, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(digits, 1, 8, in) == 8;
        std::fclose(in);
    }
    // A short or garbled read leaves the plane uncalibrated rather than half-read numbers.
    if (!complete || !TakeCoefficients(digits)) {
        LogToTree(tree, "Meteosat calibration of " + file->GetName() + " not read from " + path);
        return true;
    }
    try {
        // The result is ignored on purpose of the rule above: a visible plane gets no temperature
        // table but is still initialised.
        BuildTable();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace halvarn
