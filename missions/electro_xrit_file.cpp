#include "missions/electro_xrit_file.h"

#include <strings.h>

#include <new>

#include "calibration/calibration.h"
#include "foundation/time_ex.h"
#include "platform/format.h"

namespace halvarn {

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) { return uint32_t{Get16(p)} << 16 | Get16(p + 2); }

constexpr int32_t kCalibrationType = 25;

std::string WithCode(const char* name, int32_t code, bool withCode, bool codeOnlyIfUnnamed) {
    std::string text = name;
    if (withCode && !codeOnlyIfUnnamed) text += StrFormat(" (%d)", code);
    return text;
}

}  // namespace

CElectroXRITFile::CElectroXRITFile() { SetClassCode(kElectroXRITFile); }

void CElectroXRITFile::Reset() { CXRITFile::Clear(true); }

bool CElectroXRITFile::Open(const std::string& path, bool deleteOnClose) {
    return OpenWithAllHeaders(path, deleteOnClose);
}

bool CElectroXRITFile::ReadHeader(uint8_t type) {
    if (!IsOpen()) return false;
    if (type != TElectroXRITSegmentIdentification::kType && type != 129) return CXRITFile::ReadHeader(type);
    return ReadKeptHeader(type, type == 129 ? 0 : TElectroXRITSegmentIdentification::kLength);
}

bool CElectroXRITFile::GetSegmentIdentification(TElectroXRITSegmentIdentification* record) const {
    if (record) *record = {};
    const uint8_t* r =
        FindOtherHeader(TElectroXRITSegmentIdentification::kType, TElectroXRITSegmentIdentification::kLength);
    if (!r) return false;
    if (record) {
        record->headerType = r[0];
        record->recordLength = Get16(r + 1);
        record->spacecraftId = Get16(r + 3);
        record->channelId = r[5];
        record->segmentNumber = Get16(r + 6);
        record->plannedStart = Get16(r + 8);
        record->plannedEnd = Get16(r + 10);
        record->representation = r[12];
    }
    return true;
}

std::vector<TElectroXRITImageSegmentLineQuality> CElectroXRITFile::GetLineQuality() const {
    std::vector<TElectroXRITImageSegmentLineQuality> entries;
    const uint8_t* r = FindOtherHeader(129, 3);
    if (!r) return entries;
    // The record was kept whole: its length says how many entries it holds.
    const size_t count = (Get16(r + 1) - 3u) / TElectroXRITImageSegmentLineQuality::kSize;
    try {
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = r + 3 + i * TElectroXRITImageSegmentLineQuality::kSize;
            entries.push_back({Get32(e), Get16(e + 4), Get32(e + 6), e[10], e[11], e[12]});
        }
    } catch (const std::bad_alloc&) {
    }
    return entries;
}

std::string CElectroXRITFile::GetNameText() const { return GetAnnotationName(); }

std::string CElectroXRITFile::NamePiece(size_t at, size_t count) const {
    return XRITNamePiece(GetNameText(), at, count);
}

std::string CElectroXRITFile::GetProductPiece() const {
    std::string product = NamePiece(26, 9);
    return product.empty() ? NamePiece(36, 9) : product;
}

int32_t CElectroXRITFile::GetServiceCode(bool) {
    const std::string text = GetNameText();
    if (text.empty()) return -1;
    switch (text[0]) {
        case 'L': case 'l': return 0;
        case 'H': case 'h': return 1;
        default: return -1;
    }
}

std::string CElectroXRITFile::GetSourceName(bool useCache) {
    const std::string source = NamePiece(6, 6);
    return source.empty() ? CXRITFile::GetSourceName(useCache) : source;
}

std::string CElectroXRITFile::GetSubtypeName(bool useCache) {
    const std::string subtype = NamePiece(13, 6);
    return subtype.empty() ? CXRITFile::GetSubtypeName(useCache) : subtype;
}

int32_t CElectroXRITFile::GetTypeCode(bool) {
    if (m_primaryHeader.recordLength == 0) return -1;
    const std::string product = GetProductPiece();
    if (!strcasecmp(product.c_str(), "PRO")) return kPrologue;
    if (!strcasecmp(product.c_str(), "EPI")) return kEpilogue;
    return m_primaryHeader.fileTypeCode;
}

std::string CElectroXRITFile::GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    const int32_t code = GetTypeCode(useCache);
    if (code == -1) return "Unknown";
    return ElectroXRITFileTypeName(code, withCode, codeOnlyIfUnnamed);
}

bool CElectroXRITFile::GetNextProductName(std::string* out, bool useCache) {
    if (out && m_productNames.empty()) {
        // From the annotation, else from the file's own name when it is of the same form.
        const std::string text = GetNameText().empty() ? m_strName : GetNameText();
        std::string product;
        if (text.find('_') != std::string::npos) {
            product = XRITNamePiece(text, 26, 9);
            if (product.empty()) product = XRITNamePiece(text, 36, 9);
        }
        if (!product.empty()) return TakeOnlyProductName(product, out);
    }
    return CXRITFile::GetNextProductName(out, useCache);
}

double CElectroXRITFile::GetWavelength(const std::string&, bool useCache) {
    if (GetTypeCode(useCache) != 0) return 0.0;
    const std::string product = GetProductPiece();
    if (product.size() < 4) return 0.0;
    const int whole = XRITNameDigits(product, 0, 2), tenth = XRITNameDigits(product, 3, 1);
    if (whole < 0 || tenth < 0) return 0.0;
    return whole + tenth / 10.0;
}

int32_t CElectroXRITFile::GetChannelKind(const std::string& channel, bool useCache) {
    const double w = GetWavelength(channel, useCache);
    if (w > 0.0 && w < 1.2) return 0;
    if (w >= 1.2 && w < 3.0) return 2;
    if (w >= 5.0 && w < 8.0) return 3;
    if (w >= 3.0 && w < 15.0) return 1;
    return -1;
}

std::string CElectroXRITFile::GetChannelKindName(const std::string& channel, bool shortForm, bool useCache) {
    return ChannelKindName(GetChannelKind(channel, useCache), shortForm);
}

bool CElectroXRITFile::IsThermalChannel(const std::string& channel, bool useCache) {
    if (GetNameText().empty()) return false;
    const int32_t kind = GetChannelKind(channel, useCache);
    return kind == 1 || kind == 3;
}

int32_t CElectroXRITFile::GetSpacecraftCode(bool useCache) {
    const std::string subtype = GetSubtypeName(useCache);
    if (subtype.size() <= 3 || subtype.size() < 5) return -1;
    if (subtype[4] == '1') return 39;
    if (subtype[4] == '2') return 40;
    return -1;
}

int64_t CElectroXRITFile::GetTime(bool useCache) {
    if (useCache && m_bDataTimeKnown) return m_nDataTime;
    const std::string text = GetNameText();
    const int year = XRITNameDigits(text, 46, 4), month = XRITNameDigits(text, 50, 2), day = XRITNameDigits(text, 52, 2);
    const int hour = XRITNameDigits(text, 54, 2), minute = XRITNameDigits(text, 56, 2);
    if (year >= 1970 && year <= 3000 && month >= 1 && month <= 12 && day >= 1 &&
        day <= GetDaysInMonth(month, year, true) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59) {
        m_nDataTime = UTCSecondsFromDate(year, month, day, hour, minute, 0);
    } else if (m_nDataTime <= 0 || m_nDataTime == kUnknownTime) {
        m_nDataTime = GetTimeStamp();
    }
    m_bDataTimeKnown = true;
    return m_nDataTime;
}

int32_t CElectroXRITFile::GetSegmentNumber(bool) {
    TElectroXRITSegmentIdentification record;
    return GetSegmentIdentification(&record) ? record.segmentNumber : 1;
}

int32_t CElectroXRITFile::GetFirstSegmentNumber(bool) {
    TElectroXRITSegmentIdentification record;
    return GetSegmentIdentification(&record) ? record.plannedStart : 1;
}

int32_t CElectroXRITFile::GetLastSegmentNumber(bool) {
    TElectroXRITSegmentIdentification record;
    return GetSegmentIdentification(&record) ? record.plannedEnd : 1;
}

int32_t CElectroXRITFile::GetSegmentCount(bool) {
    TElectroXRITSegmentIdentification record;
    if (!GetSegmentIdentification(&record)) return 1;
    return int32_t{record.plannedEnd} - int32_t{record.plannedStart} + 1;
}

bool CElectroXRITFile::IsCompressed(bool useCache) { return GetCompressionCode(useCache) > 0; }

int32_t CElectroXRITFile::GetCompressionCode(bool) {
    TElectroXRITSegmentIdentification record;
    if (GetSegmentIdentification(&record)) return record.representation;
    if (m_imageStructureHeader.recordLength != 0) return m_imageStructureHeader.compressionFlag;
    return -1;
}

std::string CElectroXRITFile::GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    TElectroXRITSegmentIdentification record;
    if (!GetSegmentIdentification(&record)) return "Unknown";
    if (record.representation == 0) {
        return XRITCompressionName(m_imageStructureHeader.recordLength != 0 ? m_imageStructureHeader.compressionFlag : 0,
                                   withCode, codeOnlyIfUnnamed);
    }
    return ElectroXRITCompressionName(GetCompressionCode(useCache), withCode, codeOnlyIfUnnamed);
}

bool CElectroXRITFile::MarkDecompressed() {
    const bool generic = CXRITFile::MarkDecompressed();
    uint8_t* record =
        FindOtherHeader(TElectroXRITSegmentIdentification::kType, TElectroXRITSegmentIdentification::kLength);
    if (m_annotationHeader.text.size() < 60 || !record) return false;
    m_annotationHeader.text[59] = '_';
    record[12] = 0;
    ClearCache(false);
    return generic;
}

std::string CElectroXRITFile::GetDecompressedName(bool fullPath, bool useCache) {
    std::string name = m_strName;
    if (name.size() < 2) return CXRITFile::GetDecompressedName(fullPath, useCache);
    name[name.size() - 2] = '_';
    return fullPath ? InFolderOf(m_strPath, name) : name;
}

std::string CElectroXRITFile::GetImageBaseName(bool fullPath, bool useCache) {
    const std::string text = GetNameText();
    if (text.empty()) return CXRITFile::GetImageBaseName(fullPath, useCache);
    std::string name = text;
    if (GetSegmentCount(useCache) >= 2) {
        // Every segment of an image shares the name with the segment field filled.
        if (text.size() < 45) return CXRITFile::GetImageBaseName(fullPath, useCache);
        name = StrFormat("%s_________%s", text.substr(0, 36).c_str(), text.substr(45).c_str());
    }
    return fullPath ? InFolderOf(m_strPath, name) : name;
}

CCalibration* CElectroXRITFile::CreateCalibration(bool useCache) {
    if (GetTypeCode(useCache) != 0) return nullptr;
    return CCalibration::CreateByType(kCalibrationType);
}

std::string ElectroXRITFileTypeName(int32_t type, bool withCode, bool codeOnlyIfUnnamed) {
    if (type == CElectroXRITFile::kPrologue) return WithCode("Repeat cycle prologue", type, withCode, codeOnlyIfUnnamed);
    if (type == CElectroXRITFile::kEpilogue) return WithCode("Repeat cycle epilogue", type, withCode, codeOnlyIfUnnamed);
    return XRITFileTypeName(type, withCode, codeOnlyIfUnnamed);
}

std::string ElectroXRITCompressionName(int32_t code, bool withCode, bool codeOnlyIfUnnamed) {
    static const char* const kNames[] = {"Non-specific", "JPEG", "T4", "WaveLet"};
    const bool named = code >= 0 && code <= 3;
    std::string text = named ? kNames[code] : "Unknown";
    if (withCode && (!named || !codeOnlyIfUnnamed)) text += StrFormat(" (%d)", code);
    return text;
}

}  // namespace halvarn
