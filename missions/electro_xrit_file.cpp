/*
 * Answers the questions the generic xRIT code asks about an Electro-L file from two sources: the
 * annotation text, cut at fixed character positions, and the kept segment identification record.
 * Product, wavelength, channel kind and thermal test build on one another in that order, so a
 * change to the product field reaches all of them. Where a name field is missing, most getters
 * fall back to the base class or to an "unknown" value. MarkDecompressed is the one method that
 * edits the headers, and it drops the cached values afterwards.
 */
#include "missions/electro_xrit_file.h"

#include <strings.h>

#include <new>

#include "calibration/calibration.h"
#include "foundation/time_ex.h"
#include "platform/format.h"
#include "transport/xrit_bytes.h"

namespace halvarn {

namespace {

// Must stay equal to CElectroXRITCalibration::kTypeCode, because CreateCalibration finds the class
// by this number.
constexpr int32_t kCalibrationType = 25;

// For names that are known: the code is added only when it is wanted for named values too, so
// codeOnlyIfUnnamed suppresses it here.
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
    if (type != TElectroXRITSegmentIdentification::kType && type != TElectroXRITImageSegmentLineQuality::kType) return CXRITFile::ReadHeader(type);
    // The line quality record is a list of entries and so has no single length to ask for; 0 is
    // passed in its place.
    return ReadKeptHeader(type, type == TElectroXRITImageSegmentLineQuality::kType ? 0 : TElectroXRITSegmentIdentification::kLength);
}

bool CElectroXRITFile::GetSegmentIdentification(TElectroXRITSegmentIdentification* record) const {
    return ReadXRITSegmentIdentification(*this, record);
}

std::vector<TElectroXRITImageSegmentLineQuality> CElectroXRITFile::GetLineQuality() const {
    return ReadXRITSegmentLineQuality(*this);
}

std::string CElectroXRITFile::GetNameText() const { return GetAnnotationName(); }

std::string CElectroXRITFile::NamePiece(size_t at, size_t count) const {
    return XRITNamePiece(GetNameText(), at, count);
}

std::string CElectroXRITFile::GetProductPiece() const {
    // A prologue or epilogue leaves the channel field as underscores, which NamePiece trims to
    // nothing; the segment field at 36 then yields "PRO" or "EPI". An image named "10_7_076E" in
    // the channel field is answered from there.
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
    // Without a primary header there is no type to report, whatever the name says. With one, a PRO
    // or EPI product overrides the header's own file type code.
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
    // The name is parsed only while no product is listed yet; later calls go to the base, which
    // carries on the enumeration.
    if (out && m_productNames.empty()) {
        // From the annotation, else from the file's own name when it is of the same form.
        const std::string text = GetNameText().empty() ? m_strName : GetNameText();
        std::string product;
        // A text without any underscore is not of the mission's form, so its characters at 26 and
        // 36 are not taken for a product.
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
    // Two digits, a separator, then one digit: "10_7_076E" gives 10 and 7, hence 10.7. A negative
    // result marks text that is not a number.
    const int whole = XRITNameDigits(product, 0, 2), tenth = XRITNameDigits(product, 3, 1);
    if (whole < 0 || tenth < 0) return 0.0;
    return whole + tenth / 10.0;
}

int32_t CElectroXRITFile::GetChannelKind(const std::string& channel, bool useCache) {
    const double w = GetWavelength(channel, useCache);
    if (w > 0.0 && w < 1.2) return 0;
    if (w >= 1.2 && w < 3.0) return 2;
    // Tested before the wider 3 to 15 range, which contains it: 6.2 gives kind 3 and 10.7 gives
    // kind 1. In the other order kind 3 could never be returned.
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
    // The fifth character is read below, so five are needed: "GOMS2" has '2' there and gives 40.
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
    // The month is checked before GetDaysInMonth uses it, so keep this order. "201705181530" at
    // position 46 passes and gives 2017-05-18 15:30:00 UTC.
    if (year >= 1970 && year <= 3000 && month >= 1 && month <= 12 && day >= 1 &&
        day <= GetDaysInMonth(month, year, true) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59) {
        m_nDataTime = UTCSecondsFromDate(year, month, day, hour, minute, 0);
    } else if (m_nDataTime <= 0 || m_nDataTime == kUnknownTime) {
        // Reached only when the name has no valid date and no usable time was set before; a time
        // already held is kept.
        m_nDataTime = GetTimeStamp();
    }
    m_bDataTimeKnown = true;
    return m_nDataTime;
}

int32_t CElectroXRITFile::GetSegmentNumber(bool) {
    // Without the record a file counts as segment 1 of 1; the first, last and count getters use
    // the same default, so the four agree.
    TElectroXRITSegmentIdentification record;
    return GetSegmentIdentification(&record) ? record.segmentSequenceNumber : 1;
}

int32_t CElectroXRITFile::GetFirstSegmentNumber(bool) {
    TElectroXRITSegmentIdentification record;
    return GetSegmentIdentification(&record) ? record.plannedStartSegment : 1;
}

int32_t CElectroXRITFile::GetLastSegmentNumber(bool) {
    TElectroXRITSegmentIdentification record;
    return GetSegmentIdentification(&record) ? record.plannedEndSegment : 1;
}

int32_t CElectroXRITFile::GetSegmentCount(bool) {
    TElectroXRITSegmentIdentification record;
    if (!GetSegmentIdentification(&record)) return 1;
    // Both ends are included: planned segments 1 to 6 make 6.
    return int32_t{record.plannedEndSegment} - int32_t{record.plannedStartSegment} + 1;
}

bool CElectroXRITFile::IsCompressed(bool useCache) { return GetCompressionCode(useCache) > 0; }

int32_t CElectroXRITFile::GetCompressionCode(bool) {
    TElectroXRITSegmentIdentification record;
    // The mission record takes precedence over the image structure's flag. With neither the result
    // is -1, which IsCompressed treats as not compressed.
    if (GetSegmentIdentification(&record)) return record.dataFieldRepresentation;
    if (m_imageStructureHeader.recordLength != 0) return m_imageStructureHeader.compressionFlag;
    return -1;
}

std::string CElectroXRITFile::GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    TElectroXRITSegmentIdentification record;
    if (!GetSegmentIdentification(&record)) return "Unknown";
    // A representation of 0 names no mission method, so the generic flag in the image structure
    // supplies the name.
    if (record.dataFieldRepresentation == 0) {
        return XRITCompressionName(m_imageStructureHeader.recordLength != 0 ? m_imageStructureHeader.compressionFlag : 0,
                                   withCode, codeOnlyIfUnnamed);
    }
    return ElectroXRITCompressionName(GetCompressionCode(useCache), withCode, codeOnlyIfUnnamed);
}

bool CElectroXRITFile::MarkDecompressed() {
    const bool generic = CXRITFile::MarkDecompressed();
    uint8_t* record =
        FindOtherHeader(TElectroXRITSegmentIdentification::kType, TElectroXRITSegmentIdentification::kLength);
    // The flag sits at position 59, so the text needs at least 60 characters. On this early return
    // the base's change has already been made.
    if (m_annotationHeader.text.size() < 60 || !record) return false;
    m_annotationHeader.text[59] = '_';
    // Byte 12 of the kept record is the data field representation, the same byte that the session
    // layer puts back when replacing the file fails. Editing the raw bytes matters because the
    // record is written out from them.
    record[12] = 0;
    ClearCache(false);
    return generic;
}

std::string CElectroXRITFile::GetDecompressedName(bool fullPath, bool useCache) {
    std::string name = m_strName;
    if (name.size() < 2) return CXRITFile::GetDecompressedName(fullPath, useCache);
    // The flag is the last character but one: a name ending in "-C_" becomes "-__".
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
        // Characters 36 to 44, such as "000001___", become underscores while the time and flag
        // from 45 on stay, so segments 1 and 2 of an image give the same name.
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
    // An unknown code is shown whenever codes are wanted: with both flags set, 7 gives "Unknown
    // (7)" but 1 gives plain "JPEG".
    if (withCode && (!named || !codeOnlyIfUnnamed)) text += StrFormat(" (%d)", code);
    return text;
}

}  // namespace halvarn
