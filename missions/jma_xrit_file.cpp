/*
 * Answers questions about a JMA image segment from its header records. Open reads the headers and
 * settles the service; the getters then work on what was read. The annotation supplies sub-type,
 * product, channel and time by fixed character positions, while the segment identification record
 * supplies numbering and first line. Channel text and spacecraft code together select a table row,
 * from which number, wavelength and kind follow, and the kind also feeds the significant bits.
 * When a record or text piece is missing, several getters fall back to CXRITFile.
 */
#include "missions/jma_xrit_file.h"

#include <strings.h>

#include "calibration/calibration.h"
#include "foundation/time_ex.h"
#include "platform/format.h"
#include "transport/xrit_bytes.h"

namespace halvarn {

// A channel table row, wavelength in micrometres. It stands outside the unnamed namespace because
// the header names it as FindChannel's return type in halvarn. Several rows may share one number:
// B13 and IR1 both give 13 and 10.4.
struct TJMAChannel {
    const char* text;
    int32_t number;  // 0: no channel number
    double wavelength;
};

namespace {

// Must stay equal to CJMAXRITCalibration::kTypeCode, the code RegisterJMAXRITClasses registers;
// otherwise CreateCalibration asks the factory for another type.
constexpr int32_t kCalibrationType = 13;

// MTSAT and the older Himawari imagers.
constexpr TJMAChannel kMTSATChannels[] = {
    {"VIS", 0, 0.7}, {"IR1", 0, 11.0}, {"IR2", 0, 12.0}, {"IR3", 0, 6.7}, {"IR4", 0, 3.7},
};

// HimawariCast and Himawari-8 and 9: the sixteen bands, and the MTSAT names of five of them.
constexpr TJMAChannel kHimawariChannels[] = {
    {"B01", 1, 0.47},  {"B02", 2, 0.51},  {"B03", 3, 0.64},  {"VIS", 3, 0.64},  {"B04", 4, 0.86},
    {"B05", 5, 1.6},   {"B06", 6, 2.3},   {"B07", 7, 3.9},   {"IR4", 7, 3.9},   {"B08", 8, 6.2},
    {"IR3", 8, 6.2},   {"B09", 9, 6.9},   {"B10", 10, 7.3},  {"B11", 11, 8.6},  {"B12", 12, 9.6},
    {"B13", 13, 10.4}, {"IR1", 13, 10.4}, {"B14", 14, 11.2}, {"B15", 15, 12.4}, {"IR2", 15, 12.4},
    {"B16", 16, 13.3},
};

// Decides the channel table and the rounding of minutes. Codes 42 and 43 use the MTSAT table
// instead, although GetSourceName calls the whole range 41 to 45 HimawariCast.
bool IsHimawari(int32_t spacecraft) { return spacecraft == 41 || spacecraft == 44 || spacecraft == 45; }
bool IsMTSATImager(int32_t spacecraft) {
    return spacecraft == 21 || spacecraft == 22 || spacecraft == 42 || spacecraft == 43;
}

}  // namespace

// A value given here is fixed: a positive spacecraft code is returned by GetSpacecraftCode without
// asking the base class, and a known service keeps Open from deriving one. The defaults of -1
// leave both to be found later.
CJMAXRITFile::CJMAXRITFile(int32_t spacecraft, int32_t service) {
    SetClassCode(kJMAXRITFile);
    if (spacecraft > 0) {
        m_nSpacecraftCode = spacecraft;
        m_bSpacecraftCodeKnown = true;
        m_bSpacecraftCodeFixed = true;
    }
    if (service == kLRIT || service == kHRIT) {
        m_nServiceCode = service;
        m_bServiceCodeKnown = true;
        m_bServiceCodeFixed = true;
    }
}

void CJMAXRITFile::Reset() { CXRITFile::Clear(true); }

// The service can be derived only after the headers are read, since it rests on the bits per
// pixel: 16 gives HRIT, any other depth LRIT.
bool CJMAXRITFile::Open(const std::string& path, bool deleteOnClose) {
    const bool opened = OpenWithAllHeaders(path, deleteOnClose);
    if (opened && !m_bServiceCodeFixed) {
        m_nServiceCode = GetBitsPerPixel(std::string(), false) == 16 ? kHRIT : kLRIT;
        m_bServiceCodeKnown = true;
    }
    return opened;
}

// Sets the least record length accepted for each JMA type. Lengths include the three leading bytes
// (type and 16-bit length), so record 129 with its two-byte value needs 5 and a text record with
// one character needs 4. Other types go to the base class.
bool CJMAXRITFile::ReadHeader(uint8_t type) {
    if (!IsOpen()) return false;
    size_t minimum = 0;
    switch (type) {
        case TJMASegmentIdentification::kType: minimum = TJMASegmentIdentification::kLength; break;
        case 129: minimum = 5; break;
        case 130:
        case 131:
        case 132: minimum = 4; break;  // a text record without text ends the header part
        default: return CXRITFile::ReadHeader(type);
    }
    return ReadKeptHeader(type, minimum);
}

// The value starts at byte 3, behind the type and length. A null pointer is allowed and merely
// tests for the record.
bool CJMAXRITFile::GetRecord129(uint16_t* value) const {
    const uint8_t* r = FindOtherHeader(129, 5);
    if (!r) return false;
    if (value) *value = XRITGet16(r + 3);
    return true;
}

std::string CJMAXRITFile::GetTextRecord(uint8_t type) const {
    return type >= 130 && type <= 132 ? GetOtherHeaderText(type) : std::string();
}

std::string CJMAXRITFile::AnnotationPiece(size_t at, size_t count) const {
    if (m_annotationHeader.recordLength == 0) return {};
    return XRITNamePiece(m_annotationHeader.text, at, count);
}

// A file of type 2 without an annotation has no name of its own, so one is built from its time:
// 2020-09-20 11:10:00 gives "TXT_20200920111000". GetTime has no text to parse here and uses a
// time already held or the time stamp.
std::string CJMAXRITFile::GetCanonicalName(bool canonical, bool fullPath, bool useCache) {
    if (canonical && m_primaryHeader.recordLength != 0 && m_primaryHeader.fileTypeCode == 2 &&
        m_annotationHeader.recordLength == 0) {
        const std::string name = "TXT_" + CTimeEx(GetTime(useCache)).FormatUTC("%Y%m%d%H%M%S");
        return fullPath ? InFolderOf(m_strPath, name) : name;
    }
    return CXRITFile::GetCanonicalName(canonical, fullPath, useCache);
}

int32_t CJMAXRITFile::GetServiceCode(bool) { return m_nServiceCode; }

int32_t CJMAXRITFile::GetSpacecraftCode(bool useCache) {
    if (m_bSpacecraftCodeFixed) return m_nSpacecraftCode;
    return CXRITFile::GetSpacecraftCode(useCache);
}

std::string CJMAXRITFile::GetSourceName(bool useCache) {
    const int32_t spacecraft = GetSpacecraftCode(useCache);
    if (spacecraft == 21 || spacecraft == 22) return "MTSAT";
    if (spacecraft >= 41 && spacecraft <= 45) return "HimawariCast";
    return CXRITFile::GetSourceName(useCache);
}

// "IMG_" arrives here as "IMG" because AnnotationPiece drops trailing underscores. An unlisted
// kind is returned as it stands; the type code matters only when there is no kind.
std::string CJMAXRITFile::GetSubtypeName(bool useCache) {
    const std::string kind = AnnotationPiece(0, 4);
    if (kind == "IMG") return "Image";
    if (kind == "OVL") return "Overlay";
    if (!kind.empty()) return kind;
    if (GetTypeCode(useCache) == 2) return "Message";
    return CXRITFile::GetSubtypeName(useCache);
}

// Characters 4 to 11 of "IMG_DK01B05_202009201110_010" give "DK01B05". This is taken only while
// the name list is empty; later calls go to the base class, as does a null out.
bool CJMAXRITFile::GetNextProductName(std::string* out, bool useCache) {
    const std::string product = AnnotationPiece(4, 8);
    if (out && m_productNames.empty() && !product.empty()) return TakeOnlyProductName(product, out);
    return CXRITFile::GetNextProductName(out, useCache);
}

// The same text can mean different bands, so the spacecraft picks the table first: IR1 is 10.4 um
// on Himawari but 11.0 on MTSAT. Case is ignored. The returned row lives in a static table, so
// callers need not free it.
const TJMAChannel* CJMAXRITFile::FindChannel() {
    const std::string text = GetChannelText();
    if (text.size() != 3) return nullptr;
    const int32_t spacecraft = GetSpacecraftCode(true);
    if (IsHimawari(spacecraft)) {
        for (const TJMAChannel& c : kHimawariChannels)
            if (!strcasecmp(c.text, text.c_str())) return &c;
    } else if (IsMTSATImager(spacecraft)) {
        for (const TJMAChannel& c : kMTSATChannels)
            if (!strcasecmp(c.text, text.c_str())) return &c;
    }
    return nullptr;
}

// 0 means either no table row or an MTSAT row, which has no channel number.
int32_t CJMAXRITFile::GetChannelNumber(const std::string&, bool) {
    const TJMAChannel* channel = FindChannel();
    return channel ? channel->number : 0;
}

double CJMAXRITFile::GetWavelength(const std::string&, bool) {
    const TJMAChannel* channel = FindChannel();
    return channel ? channel->wavelength : 0.0;
}

int32_t CJMAXRITFile::GetChannelKind(const std::string& channel, bool useCache) {
    const double w = GetWavelength(channel, useCache);
    // Kinds: 0 visible, 1 infra-red, 2 near infra-red. The 1.6 and 2.3 um bands are solar
    // channels with albedo tables, not temperatures.
    if (w > 0.0 && w < 1.2) return 0;
    // The limits follow on from one another: 1.6 gives kind 2 and 3.9 gives kind 1. A wavelength
    // of 0.0, for a channel without a row, passes none of them and is judged by its text below.
    if (w >= 1.2 && w < 3.0) return 2;
    if (w >= 3.0 && w < 15.0) return 1;
    const std::string text = GetChannelText();
    if (!strncasecmp(text.c_str(), "VIS", 3)) return 0;
    if (!strncasecmp(text.c_str(), "IR", 2)) return 1;
    // Reached, for example, by "B05" when the spacecraft has no channel table: no wavelength, and
    // neither prefix fits.
    return -1;
}

std::string CJMAXRITFile::GetChannelKindName(const std::string& channel, bool shortForm, bool useCache) {
    return ChannelKindName(GetChannelKind(channel, useCache), shortForm);
}

// Takes the time from the annotation if it parses, otherwise keeps a time already held or uses the
// time stamp. The result is cached in every case, so a later call with useCache does not parse
// again.
int64_t CJMAXRITFile::GetTime(bool useCache) {
    if (useCache && m_bDataTimeKnown) return m_nDataTime;
    // "YYYYMMDDhhmm" at characters 13 to 24; read only when the annotation holds all of it.
    const std::string& text = m_annotationHeader.text;
    bool fromName = false;
    if (m_annotationHeader.recordLength != 0 && text.size() >= 24) {
        const int year = XRITNameDigits(text, 12, 4), month = XRITNameDigits(text, 16, 2), day = XRITNameDigits(text, 18, 2);
        const int hour = XRITNameDigits(text, 20, 2);
        int minute = XRITNameDigits(text, 22, 2);
        // On Himawari images 11:17 becomes 11:10, so segments of one cycle share a time. The test
        // for minute > 0 keeps negative values out: -1 minus (-1 % 10) would be 0 and would pass
        // the range check below.
        if (IsHimawari(GetSpacecraftCode(useCache)) && GetTypeCode(useCache) == 0 && minute > 0)
            minute -= minute % 10;  // the image's repeat cycle starts on the ten minutes
        if (year >= 1970 && year <= 3000 && month >= 1 && month <= 12 && day >= 1 &&
            day <= GetDaysInMonth(month, year, true) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59) {
            m_nDataTime = UTCSecondsFromDate(year, month, day, hour, minute, 0);
            fromName = true;
        }
    }
    // A positive time set earlier survives an unreadable annotation; only a missing or unknown one
    // is replaced.
    if (!fromName && (m_nDataTime <= 0 || m_nDataTime == kUnknownTime)) m_nDataTime = GetTimeStamp();
    m_bDataTimeKnown = true;
    return m_nDataTime;
}

int32_t CJMAXRITFile::GetSegmentNumber(bool useCache) {
    TJMASegmentIdentification record;
    if (!GetSegmentIdentification(&record)) return CXRITFile::GetSegmentNumber(useCache);
    // Sequence numbers count from 1, so a record holding 0 is reported as segment 1.
    return record.sequenceNumber == 0 ? 1 : record.sequenceNumber;
}

int32_t CJMAXRITFile::GetLastSegmentNumber(bool useCache) {
    TJMASegmentIdentification record;
    if (!GetSegmentIdentification(&record)) return CXRITFile::GetLastSegmentNumber(useCache);
    // With numbering from 1, the last segment's number equals the segment count.
    return record.segmentCount;
}

int32_t CJMAXRITFile::GetSegmentCount(bool useCache) {
    TJMASegmentIdentification record;
    if (!GetSegmentIdentification(&record)) return CXRITFile::GetSegmentCount(useCache);
    return record.segmentCount;
}

int32_t CJMAXRITFile::GetSegmentFirstLine(const std::string& channel, bool useCache) {
    // The record counts lines from 1; the system counts them from 0.
    TJMASegmentIdentification record;
    if (GetSegmentIdentification(&record)) return record.firstLine > 0 ? record.firstLine - 1 : 0;
    return CXRITFile::GetSegmentFirstLine(channel, useCache);
}

// For 16-bit HRIT the length of the image data function record decides between 10 and 14 bits; an
// absent record, with length 0, counts as short and gives 10. Visible 8-bit LRIT has 6. Everything
// else is left to the base class.
int32_t CJMAXRITFile::GetSignificantBits(const std::string& channel, bool useCache) {
    if (m_imageStructureHeader.recordLength == 0) return CXRITFile::GetSignificantBits(channel, useCache);
    const int32_t bits = GetBitsPerPixel(channel, useCache);
    const int32_t service = GetServiceCode(useCache);
    if (service == kHRIT && bits == 16) return m_imageDataFunctionHeader.recordLength < 7001 ? 10 : 14;
    if (service == kLRIT && bits == 8 && GetChannelKind(channel, useCache) == 0) return 6;
    return CXRITFile::GetSignificantBits(channel, useCache);
}

int32_t CJMAXRITFile::GetCompressionCode(bool) {
    if (m_imageStructureHeader.recordLength == 0) return -1;
    return m_imageStructureHeader.compressionFlag;
}

std::string CJMAXRITFile::GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    static const char* const kNames[] = {"None", "Lossless JPEG", "Lossy JPEG"};
    const int32_t code = GetCompressionCode(useCache);
    // This range check also catches the -1 for a missing image structure record, before the code
    // is used as an array index.
    if (code < 0 || code > 2) return CAcquiredFile::GetCompressionName(withCode, codeOnlyIfUnnamed, useCache);
    std::string text = kNames[code];
    // Code 2 gives "Lossy JPEG (2)"; with codeOnlyIfUnnamed a named compression stays without its
    // number.
    if (withCode && !codeOnlyIfUnnamed) text += StrFormat(" (%d)", code);
    return text;
}

// Only files of type 0, the images, get a calibration. The type must have been registered by
// RegisterJMAXRITClasses beforehand.
CCalibration* CJMAXRITFile::CreateCalibration(bool useCache) {
    if (GetTypeCode(useCache) != 0) return nullptr;
    return CCalibration::CreateByType(kCalibrationType);
}

std::string CJMAXRITFile::GetImageBaseName(bool fullPath, bool useCache) {
    // Sub-type, product and data time: every segment of an image shares them.
    if (m_annotationHeader.recordLength >= 28 && m_annotationHeader.text.size() >= 24) {
        // "IMG_DK01B05_202009201110_010" is cut to "IMG_DK01B05_202009201110", leaving out the
        // segment number. The text comes from the file, so a name that IsSafeFileName refuses is
        // not used and the base class supplies one.
        const std::string name = m_annotationHeader.text.substr(0, 24);
        if (IsSafeFileName(name)) return fullPath ? InFolderOf(m_strPath, name) : name;
    }
    return CXRITFile::GetImageBaseName(fullPath, useCache);
}

}  // namespace halvarn
