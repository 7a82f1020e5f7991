/*
 * Answers what the program asks about one MTG FCI product file by taking its name apart; the
 * content is not read here. Many answers rest on two codes, the service and the file type, and
 * both come from the product part that GetProductField cuts out of m_strName. For image chunks,
 * two fixed channel tables add the kind, wavelength and image size. The codes, the source and
 * subtype names, the time and the segment number are kept in inherited members once derived, and
 * passing useCache as false derives them again. Where the name tells nothing, several methods fall
 * back on the base class.
 */
#include "missions/mtg_fci_file.h"

#include <strings.h>

#include "calibration/calibration.h"
#include "missions/mtg_names.h"
#include "platform/format.h"

namespace halvarn {

namespace {

// The row number is the channel number that MTGFCIChannelName takes, and GetNextProductName lists
// the names in this order, so moving a row renumbers a channel. The bound of 16 in
// MTGFCIChannelName has to match the number of rows.
constexpr MTGFCIChannel kFDHSI[] = {
    {"VIS_04", 0, 0.44, 11136, 11136, 3280}, {"VIS_05", 0, 0.51, 11136, 11136, 3280},
    {"VIS_06", 0, 0.64, 11136, 11136, 3280}, {"VIS_08", 0, 0.87, 11136, 11136, 3280},
    {"VIS_09", 0, 0.91, 11136, 11136, 3280}, {"NIR_13", 2, 1.38, 11136, 11136, 3280},
    {"NIR_16", 2, 1.61, 11136, 11136, 3280}, {"NIR_22", 2, 2.25, 11136, 11136, 3280},
    {"IR_38", 1, 3.8, 5568, 5568, 1640},     {"WV_63", 3, 6.3, 5568, 5568, 1640},
    {"WV_73", 3, 7.3, 5568, 5568, 1640},     {"IR_87", 1, 8.7, 5568, 5568, 1640},
    {"IR_97", 1, 9.7, 5568, 5568, 1640},     {"IR_105", 1, 10.5, 5568, 5568, 1640},
    {"IR_123", 1, 12.3, 5568, 5568, 1640},   {"IR_133", 1, 13.3, 5568, 5568, 1640},
};
// The _HR ending keeps these names apart from the FDHSI ones, so a search over both tables can
// match one row only. Each channel has twice the columns of its FDHSI namesake: 22272 against
// 11136 for VIS_06, 11136 against 5568 for IR_105.
constexpr MTGFCIChannel kHRFI[] = {
    {"VIS_06_HR", 0, 0.64, 22272, 22272, 6558},
    {"NIR_22_HR", 2, 2.25, 22272, 22272, 6558},
    {"IR_38_HR", 1, 3.8, 11136, 11136, 3280},
    {"IR_105_HR", 1, 10.5, 11136, 11136, 3280},
};

bool Is(const std::string& field, const char* word) { return strcasecmp(field.c_str(), word) == 0; }

}  // namespace

std::string MTGFCIFileTypeName(int32_t code, bool withCode) {
    static const char* const kNames[] = {"Image data", "Repeat cycle trailer", "NetCDF data",
                                         "BUFR data",  "GRIB data",            "CAP data"};
    const bool known = code >= 0 && code <= 5;
    std::string name = known ? kNames[code] : "Unknown";
    // Code 0 gives "Image data (0)" and code 9 gives "Unknown (9)", but -1, the value of an
    // undetermined type, stays a plain "Unknown".
    if (withCode && (known || code != -1)) name += StrFormat(" (%d)", code);
    return name;
}

std::string MTGFCIChannelName(int channel) { return channel >= 0 && channel < 16 ? kFDHSI[channel].name : ""; }
std::string MTGFCIHRChannelName(int channel) { return channel >= 0 && channel < 4 ? kHRFI[channel].name : ""; }

// The result points into a static table, so it stays valid for the whole run and must not be
// freed. Ignoring case lets a group name such as "ir_105" find IR_105.
const MTGFCIChannel* FindMTGFCIChannel(const std::string& name) {
    if (name.empty()) return nullptr;
    for (const auto& c : kFDHSI)
        if (Is(name, c.name)) return &c;
    for (const auto& c : kHRFI)
        if (Is(name, c.name)) return &c;
    return nullptr;
}

CMTGFCIFile::CMTGFCIFile() { SetClassCode(kMTGFCIFile); }

// Delegating to the default constructor sets the class code before CopyFrom takes over the other
// file's state.
CMTGFCIFile::CMTGFCIFile(const CMTGFCIFile& other) : CMTGFCIFile() { CopyFrom(other); }

CMTGFCIFile& CMTGFCIFile::operator=(const CMTGFCIFile& other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

CMTGFCIFile::~CMTGFCIFile() = default;

bool CMTGFCIFile::Open(const std::string& path, bool deleteOnClose) {
    if (!CAcquiredFile::Open(path, deleteOnClose)) return false;
    // The pointer is cleared together with the close, so the stale handle cannot be used or closed
    // a second time.
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    return true;
}

bool CMTGFCIFile::GetProductField(std::string* part) const { return MTGProductPart(m_strName, part); }

int32_t CMTGFCIFile::GetServiceCode(bool useCache) {
    // The flag, not the value, marks the code as known. The -1 of a name without a product part is
    // therefore kept as well, and such a name is not parsed at every call.
    if (!useCache || !m_bServiceCodeKnown) {
        std::string part;
        m_nServiceCode = GetProductField(&part) ? MTGServiceCode(part) : -1;
        m_bServiceCodeKnown = true;
    }
    return m_nServiceCode;
}

std::string CMTGFCIFile::GetServiceName(bool useCache) { return MTGServiceName(GetServiceCode(useCache)); }

int32_t CMTGFCIFile::GetDataType(bool useCache) {
    const int32_t service = GetServiceCode(useCache);
    return service == 0 || service == 1 ? 23 : -1;
}

std::string CMTGFCIFile::GetSourceName(bool useCache) {
    if (!useCache || m_strSourceName.empty()) {
        std::string part;
        // The base's name goes in first and stands unless the product part says more. Level 1C
        // counts only for the instrument FCI, while level 2 is accepted whatever the instrument.
        m_strSourceName = CAcquiredFile::GetSourceName(useCache);
        if (GetProductField(&part)) {
            const std::string level = MTGProductField(part, "-", 1);
            if (Is(MTGInstrument(part), "FCI") && Is(level, "1C")) m_strSourceName = "FCI L1c";
            else if (Is(level, "2")) m_strSourceName = "FCI L2";
        }
    }
    return m_strSourceName;
}

int32_t CMTGFCIFile::GetTypeCode(bool useCache) {
    if (!useCache || !m_bTypeCodeKnown) {
        // The -1 remains when the name has no product part or when its container is none of the
        // four tested below.
        m_nTypeCode = -1;
        std::string part;
        if (GetProductField(&part)) {
            const std::string container = MTGContainer(part);
            if (container == "NC4E") {
                const std::string chunk = MTGChunkPart(part);
                // Only a BODY chunk becomes type 0, the value that IsImage, ImageChannel and the
                // segment methods test for. A netCDF file with any other chunk part than BODY or
                // TRAIL, an empty one included, is type 2.
                m_nTypeCode = chunk == "BODY" ? 0 : chunk == "TRAIL" ? 1 : 2;
            } else if (container == "BUFR") {
                m_nTypeCode = 3;
            } else if (container == "GRIB") {
                m_nTypeCode = 4;
            } else if (container == "CAP") {
                m_nTypeCode = 5;
            }
        }
        m_bTypeCodeKnown = true;
    }
    return m_nTypeCode;
}

std::string CMTGFCIFile::GetTypeName(bool withCode, bool, bool useCache) {
    return MTGFCIFileTypeName(GetTypeCode(useCache), withCode);
}

std::string CMTGFCIFile::GetSubtypeName(bool useCache) {
    if (!useCache || m_strSubtypeName.empty()) {
        std::string part;
        m_strSubtypeName = GetProductField(&part) ? MTGCoverageName(part) : std::string();
        if (m_strSubtypeName.empty()) m_strSubtypeName = CAcquiredFile::GetSubtypeName(useCache);
    }
    return m_strSubtypeName;
}

bool CMTGFCIFile::GetNextProductName(std::string* out, bool useCache) {
    if (!out) return false;
    // The list is built only while it is empty, and the base class then steps through it. A filled
    // list is not rebuilt here, even with useCache false.
    if (m_productNames.empty()) {
        out->clear();
        m_nProductCursor = -1;
        std::string part;
        const int32_t type = GetTypeCode(useCache);
        if (GetProductField(&part)) {
            // For image chunks and trailers the mode in field 3 selects a whole channel table. Any
            // other mode leaves the list empty and the cursor at -1.
            if (type == 0 || type == 1) {
                const std::string mode = MTGProductField(part, "-", 3);
                if (Is(mode, "FDHSI"))
                    for (const auto& c : kFDHSI) m_productNames.emplace_back(c.name);
                else if (Is(mode, "HRFI"))
                    for (const auto& c : kHRFI) m_productNames.emplace_back(c.name);
            } else if (type >= 2 && type <= 5) {
                // Without a product code the base names the product "Unknown".
                const std::string code = MTGProductField(part, "-", 2);
                if (!code.empty()) m_productNames.push_back(code);
            }
        }
        if (!m_productNames.empty()) m_nProductCursor = 0;
    }
    return CAcquiredFile::GetNextProductName(out, useCache);
}

// Gate for the kind, wavelength, column and line queries. A trailer lists channel names too but
// gets null here, so its channels answer kind -1, wavelength 0 and no columns or lines.
const MTGFCIChannel* CMTGFCIFile::ImageChannel(const std::string& channel, bool useCache) {
    return GetTypeCode(useCache) == 0 ? FindMTGFCIChannel(channel) : nullptr;
}

int32_t CMTGFCIFile::GetChannelKind(const std::string& channel, bool useCache) {
    const MTGFCIChannel* c = ImageChannel(channel, useCache);
    return c ? c->kind : -1;
}

double CMTGFCIFile::GetWavelength(const std::string& channel, bool useCache) {
    const MTGFCIChannel* c = ImageChannel(channel, useCache);
    return c ? c->wavelength : 0.0;
}

int32_t CMTGFCIFile::GetSpacecraftCode(bool useCache) {
    if (!useCache || !m_bSpacecraftCodeKnown) {
        std::string part;
        m_nSpacecraftCode = GetProductField(&part) ? MTGSpacecraftCode(part) : -1;
        m_bSpacecraftCodeKnown = true;
    }
    return m_nSpacecraftCode;
}

int64_t CMTGFCIFile::GetTime(bool useCache) {
    if (!useCache || !m_bDataTimeKnown) {
        int64_t time = 0;
        // The service code is needed to read the nominal time. If that fails, a positive time
        // already held is kept, and only without one does the file's time stamp serve.
        if (MTGNominalTime(m_strName, GetServiceCode(useCache), &time)) m_nDataTime = time;
        else if (m_nDataTime <= 0) m_nDataTime = GetTimeStamp();
        m_bDataTimeKnown = true;
    }
    return m_nDataTime;
}

int32_t CMTGFCIFile::GetSegmentNumber(bool useCache) {
    // Segments count from 1, so a value of 0 or less means not yet known and no separate flag is
    // needed. Files other than image chunks, and chunks without a positive number, are segment 1.
    if (!useCache || m_nSegmentNumber <= 0) {
        m_nSegmentNumber = 1;
        if (GetTypeCode(useCache) == 0) {
            const int32_t chunk = MTGChunkNumber(m_strName);
            if (chunk > 0) m_nSegmentNumber = chunk;
        }
    }
    return m_nSegmentNumber;
}

int32_t CMTGFCIFile::GetLastSegmentNumber(bool useCache) { return GetSegmentCount(useCache); }

int32_t CMTGFCIFile::GetSegmentCount(bool useCache) {
    if (GetTypeCode(useCache) != 0) return 1;
    switch (GetServiceCode(useCache)) {
        case 0: return 40;
        case 1: return 10;
        default: return 1;
    }
}

bool CMTGFCIFile::IsImage(bool useCache) { return GetTypeCode(useCache) == 0; }

int32_t CMTGFCIFile::GetColumns(const std::string& channel, bool useCache) {
    const MTGFCIChannel* c = ImageChannel(channel, useCache);
    return c ? c->columns : 0;
}

// Gives the height of the whole image, not of one chunk: IR_105 has 5568 lines for service 0 and
// 1640 for service 1. Any other service gives 0 even for a known channel.
int32_t CMTGFCIFile::GetImageLines(const std::string& channel, bool useCache) {
    const MTGFCIChannel* c = ImageChannel(channel, useCache);
    if (!c) return 0;
    switch (GetServiceCode(useCache)) {
        case 0: return c->linesFD;
        case 1: return c->linesQ4;
        default: return 0;
    }
}

bool CMTGFCIFile::IsThermalChannel(const std::string& channel, bool useCache) {
    const int32_t kind = GetChannelKind(channel, useCache);
    // Infra-red and water vapour count as thermal, so IR_38 and WV_63 do but NIR_16 does not. The
    // -1 of an unknown channel gives false.
    return kind == 1 || kind == 3;
}

bool CMTGFCIFile::IsLineOrderReversed(bool) { return true; }

CCalibration* CMTGFCIFile::CreateCalibration(bool) { return CCalibration::CreateByType(kCalibrationType); }

std::string CMTGFCIFile::GetImageBaseName(bool fullPath, bool useCache) {
    const std::string base = MTGImageBaseName(fullPath ? m_strPath : m_strName);
    return base.empty() ? CAcquiredFile::GetImageBaseName(fullPath, useCache) : base;
}

}  // namespace halvarn
