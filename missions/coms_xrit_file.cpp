/*
 * Answers questions about a COMS or GK-2A xRIT file from its header records and the
 * underscore-separated fields of its name. The answers build on each other: the name gives service
 * and time, the time alone decides between the two satellites, and the satellite selects the
 * channel table. Several results are cached in members, and useCache false derives them again
 * unless the service was fixed at construction. Opening reads the headers first and mends GK-2A
 * scaling afterwards, since the mending depends on the time.
 */
#include "missions/coms_xrit_file.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "calibration/calibration.h"
#include "foundation/time_ex.h"
#include "platform/format.h"

namespace halvarn {

namespace {

struct TChannel {
    const char* text;
    int32_t number;
    double wavelength;
    int32_t kind;
};

// Kinds: 0 visible, 1 infra-red, 2 near infra-red, 3 water vapour.
constexpr TChannel kCOMSChannels[] = {
    {"VIS", 1, 0.67, 0}, {"SWIR", 2, 3.7, 2}, {"WV", 3, 6.7, 3}, {"IR1", 4, 10.8, 1}, {"IR2", 5, 12.0, 1},
};

// Channels 5 and 6 are each listed under two spellings, NR and SW, with the same values.
constexpr TChannel kGK2AChannels[] = {
    {"VI004", 1, 0.47, 0},  {"VI005", 2, 0.51, 0},  {"VI006", 3, 0.64, 0},  {"VI008", 4, 0.86, 0},
    {"NR013", 5, 1.38, 2},  {"SW013", 5, 1.38, 2},  {"NR016", 6, 1.61, 2},  {"SW016", 6, 1.61, 2},
    {"SW038", 7, 3.8, 2},   {"WV063", 8, 6.2, 3},   {"WV069", 9, 6.9, 3},   {"WV073", 10, 7.3, 3},
    {"IR087", 11, 8.6, 1},  {"IR096", 12, 9.6, 1},  {"IR105", 13, 10.4, 1}, {"IR112", 14, 11.2, 1},
    {"IR123", 15, 12.3, 1}, {"IR133", 16, 13.3, 1},
};

// The result points into a static table and must not be freed. It is null for an empty or unknown
// text, and a channel of one satellite is not found in the other's table.
const TChannel* FindChannel(const std::string& text, bool gk2a) {
    if (text.empty()) return nullptr;
    if (gk2a) {
        for (const TChannel& c : kGK2AChannels)
            if (!strcasecmp(c.text, text.c_str())) return &c;
    } else {
        for (const TChannel& c : kCOMSChannels)
            if (!strcasecmp(c.text, text.c_str())) return &c;
    }
    return nullptr;
}


// GK-2A: from 2019-07-22 on, and the first days of July 2019 (before the 6th).
bool IsGK2ATime(int64_t t) {
    static const int64_t kFrom = UTCSecondsFromDate(2019, 7, 22, 0, 0, 0);
    static const int64_t kEarlyFrom = UTCSecondsFromDate(2019, 7, 1, 0, 0, 0);
    static const int64_t kEarlyTo = UTCSecondsFromDate(2019, 7, 6, 0, 0, 0);
    // Both ends matter: midnight at the start of 6 July is already outside the early period, and
    // times from then until 22 July count as COMS.
    return t >= kFrom || (t >= kEarlyFrom && t < kEarlyTo);
}

// The scale factor GK-2A means by a placeholder CFAC of an image this wide; 0 when unknown.
int32_t GK2AScale(uint16_t columns) {
    // The factors grow with the width at about 3713.7 per column. A width not listed gives 0, and
    // the placeholder then stays in the header.
    switch (columns) {
        case 2200: return 8170135;
        case 2750: return 10212669;
        case 11000: return 40850675;
        default: return 0;
    }
}

bool IsPlaceholder(int32_t value) { return value == INT32_MIN || value == INT32_MAX; }

}  // namespace

CCOMSXRITFile::CCOMSXRITFile(int32_t service) {
    SetClassCode(kCOMSXRITFile);
    // A service in this range is fixed for good, and GetServiceCode no longer looks at the name.
    // Other values leave the service to be derived from the extension.
    if (service >= kLRIT && service <= kUHRIT) {
        m_nServiceCode = service;
        m_bServiceCodeKnown = true;
        m_bServiceCodeFixed = true;
    }
}

void CCOMSXRITFile::Reset() { CXRITFile::Clear(true); }

bool CCOMSXRITFile::Open(const std::string& path, bool deleteOnClose) {
    const bool opened = OpenWithAllHeaders(path, deleteOnClose);
    MendGK2AScaling();  // without records read it finds nothing to mend
    return opened;
}

bool CCOMSXRITFile::NameField(int index, std::string* field) const {
    const std::string text = GetNameText();
    // A text without an underscore has no fields, which sends the callers to their fallback rules.
    if (text.find('_') == std::string::npos) return false;
    return GetField(text, index, "_", field, false);
}

std::string CCOMSXRITFile::GetNameText() const {
    std::string plain = GetAnnotationName();
    // The annotation name wins over the file's own name, so answers taken from the name can change
    // once the annotation record has been read.
    return plain.empty() ? m_strName : plain;
}

int32_t CCOMSXRITFile::GetServiceCode(bool useCache) {
    if (m_bServiceCodeFixed || (useCache && m_bServiceCodeKnown)) return m_nServiceCode;
    int32_t service = kServiceUnknown;
    const std::string text = GetNameText();
    // The extension counts only in a name with an underscore: "a.lrit" stays unknown. The unknown
    // result is remembered too, until it is asked for without the cache.
    if (text.find('_') != std::string::npos) {
        const size_t dot = text.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : text.substr(dot + 1);
        if (!strcasecmp(extension.c_str(), "lrit")) service = kLRIT;
        else if (!strcasecmp(extension.c_str(), "hrit")) service = kHRIT;
        else if (!strcasecmp(extension.c_str(), "uhrit")) service = kUHRIT;
    }
    m_nServiceCode = service;
    m_bServiceCodeKnown = true;
    return service;
}

int64_t CCOMSXRITFile::GetTime(bool useCache) {
    if (useCache && m_bDataTimeKnown) return m_nDataTime;
    std::string date, time;
    bool fromName = false;
    // The date is the third field from the end and the time the second. In
    // IMG_FD_001_IR105_20190722_001000_01.lrit they are 20190722 and 001000. If a field is missing
    // or out of range, a time already held is used, and after that the time stamp.
    if (NameField(-3, &date) && NameField(-2, &time)) {
        const int year = XRITNameDigits(date, 0, 4), month = XRITNameDigits(date, 4, 2), day = XRITNameDigits(date, 6, 2);
        const int hour = XRITNameDigits(time, 0, 2), minute = XRITNameDigits(time, 2, 2), second = XRITNameDigits(time, 4, 2);
        if (year >= 1970 && year <= 3000 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 &&
            hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59) {
            m_nDataTime = UTCSecondsFromDate(year, month, day, hour, minute, second);
            fromName = true;
        }
    }
    // A time held already stays; the unknown placeholder is no time.
    if (!fromName && (m_nDataTime <= 0 || m_nDataTime == kUnknownTime)) m_nDataTime = GetTimeStamp();
    // A UHRIT file's name may come later (the annotation): ask again next time.
    m_bDataTimeKnown = fromName || GetServiceCode(useCache) != kUHRIT;
    return m_nDataTime;
}

// The time is the only criterion, so a wrong time also changes the channel, wavelength and
// spacecraft code.
bool CCOMSXRITFile::IsGK2A() { return IsGK2ATime(GetTime(true)); }

std::string CCOMSXRITFile::GetSourceName(bool) { return IsGK2A() ? "GK-2A" : "COMS"; }

std::string CCOMSXRITFile::GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    if (m_primaryHeader.recordLength == 0) return CXRITFile::GetTypeName(withCode, codeOnlyIfUnnamed, useCache);
    return COMSXRITFileTypeName(GetTypeCode(useCache), withCode, codeOnlyIfUnnamed);
}

std::string CCOMSXRITFile::GetSubtypeName(bool useCache) {
    std::string kind;
    if (NameField(0, &kind)) {
        if (kind == "IMG") return "Image";
        if (kind == "ADD") return "Additional data";
    }
    return CXRITFile::GetSubtypeName(useCache);
}

std::string CCOMSXRITFile::GetChannelText() {
    std::string channel;
    // Field 3 is read as a channel only for image data; other types get an empty text and so find
    // no channel.
    if (GetTypeCode(true) != 0 || !NameField(3, &channel)) return {};
    return channel;
}

bool CCOMSXRITFile::GetNextProductName(std::string* out, bool useCache) {
    std::string area;
    // This rule applies only while m_productNames is empty; later calls go to the base class. Area
    // FD with channel IR105 gives "FD_IR105", and without a channel just "FD".
    if (out && m_productNames.empty() && NameField(1, &area)) {
        const std::string channel = GetChannelText();
        std::string name = area;
        if (!channel.empty()) name += "_" + channel;
        return TakeOnlyProductName(name, out);
    }
    return CXRITFile::GetNextProductName(out, useCache);
}

int32_t CCOMSXRITFile::GetChannelKind(const std::string&, bool useCache) {
    // -1 means both unknown and not yet determined, so a file without a known kind is worked out
    // again on each call.
    if (useCache && m_nChannelKind != -1) return m_nChannelKind;
    int32_t kind = -1;
    switch (GetTypeCode(useCache)) {
        case 128:
        case 130:
        case 132: kind = 5; break;
        case 255: {
            const int32_t service = GetServiceCode(useCache);
            kind = (service == kLRIT || service == kHRIT) && IsImage(useCache) ? 5 : -1;
            break;
        }
        // Type 131 ends up here as well and stays at -1, because its channel text is empty.
        default: {
            if (const TChannel* channel = FindChannel(GetChannelText(), IsGK2A())) kind = channel->kind;
            break;
        }
    }
    m_nChannelKind = kind;
    return kind;
}

std::string CCOMSXRITFile::GetChannelKindName(const std::string& channel, bool shortForm, bool useCache) {
    return ChannelKindName(GetChannelKind(channel, useCache), shortForm);
}

int32_t CCOMSXRITFile::GetChannelNumber(const std::string&, bool) {
    // The channel argument is ignored, since a file holds one channel. In a COMS file "IR1" gives
    // 4; an unknown channel gives 0.
    const TChannel* channel = FindChannel(GetChannelText(), IsGK2A());
    return channel ? channel->number : 0;
}

double CCOMSXRITFile::GetWavelength(const std::string&, bool) {
    const TChannel* channel = FindChannel(GetChannelText(), IsGK2A());
    return channel ? channel->wavelength : 0.0;
}

int32_t CCOMSXRITFile::GetSpacecraftCode(bool useCache) {
    // The type comes first; the satellite is asked only for types 0 and 255.
    switch (GetTypeCode(useCache)) {
        case 0:
        case 255: return IsGK2A() ? 57 : 34;
        case 128: return 35;
        case 130:
        case 132: return 37;
        case 131: return 38;
        default: return -1;
    }
}

std::string CCOMSXRITFile::GetTextRecord(uint8_t type) const {
    return type >= 129 && type <= 132 ? GetOtherHeaderText(type) : std::string();
}

int32_t CCOMSXRITFile::GetSegmentNumber(bool) {
    TCOMSSegmentationHeader segmentation;
    // A file without a segmentation record counts as segment 1 of 1, in line with GetSegmentCount.
    // Numbering starts at 1, so the last number equals the count.
    return GetSegmentationHeader(&segmentation) ? segmentation.sequenceNumber : 1;
}

int32_t CCOMSXRITFile::GetFirstSegmentNumber(bool) { return 1; }

int32_t CCOMSXRITFile::GetLastSegmentNumber(bool useCache) { return GetSegmentCount(useCache); }

int32_t CCOMSXRITFile::GetSegmentCount(bool) {
    TCOMSSegmentationHeader segmentation;
    return GetSegmentationHeader(&segmentation) ? segmentation.segmentCount : 1;
}

bool CCOMSXRITFile::IsImage(bool useCache) {
    if (useCache && m_bIsImageKnown) return m_bIsImage;
    const int32_t service = GetServiceCode(useCache);
    bool image = false;
    switch (GetTypeCode(useCache)) {
        case 0: image = true; break;
        case 129: image = false; break;
        case 128:
        case 130:
        case 131:
        case 132:
        // These types are images only as LRIT or HRIT; with an unknown service or UHRIT the answer
        // is no.
        case 255: image = service == kLRIT || service == kHRIT; break;
        default: image = CXRITFile::IsImage(false); break;
    }
    m_bIsImage = image;
    m_bIsImageKnown = true;
    return image;
}

int32_t CCOMSXRITFile::GetBitsPerPixel(const std::string& channel, bool useCache) {
    if (GetServiceCode(useCache) == kUHRIT) return 16;
    return CXRITFile::GetBitsPerPixel(channel, useCache);
}

int32_t CCOMSXRITFile::GetSignificantBits(const std::string& channel, bool useCache) {
    const int32_t service = GetServiceCode(useCache);
    const int32_t bits = GetBitsPerPixel(channel, useCache);
    // HRIT stores 10 significant bits in 16-bit pixels. UHRIT asks the base class directly,
    // because GetBitsPerPixel here answers 16 for it regardless of the header.
    if (service == kHRIT && bits == 16) return 10;
    if (service == kUHRIT) return CXRITFile::GetBitsPerPixel(channel, useCache);
    return bits;
}

int32_t CCOMSXRITFile::GetSegmentFirstLine(const std::string& channel, bool useCache) {
    // The record counts lines from 1; the system counts them from 0, as the base rule does.
    TCOMSSegmentationHeader segmentation;
    // 1101 becomes 1100; a recorded 0 stays 0 instead of turning into -1.
    if (GetSegmentationHeader(&segmentation)) return segmentation.firstLine > 0 ? segmentation.firstLine - 1 : 0;
    return CXRITFile::GetSegmentFirstLine(channel, useCache);
}

int32_t CCOMSXRITFile::GetImageLines(const std::string& channel, bool useCache) {
    // UHRIT images are taken as square, so the column count serves as the number of lines.
    if (GetServiceCode(useCache) == kUHRIT)
        return m_imageStructureHeader.recordLength != 0 ? m_imageStructureHeader.NC : 0;
    TCOMSSegmentationHeader segmentation;
    if (m_imageStructureHeader.recordLength != 0 && GetSegmentationHeader(&segmentation) &&
        segmentation.firstLine > 0 && segmentation.sequenceNumber > 0 &&
        segmentation.sequenceNumber <= segmentation.segmentCount) {
        const int64_t from = segmentation.segmentCount - segmentation.sequenceNumber + 1;
        const int64_t lines = int64_t{segmentation.firstLine} - 1 + int64_t{m_imageStructureHeader.NL} * from;
        return static_cast<int32_t>(std::min<int64_t>(lines, INT32_MAX));
    }
    return CXRITFile::GetImageLines(channel, useCache);
}

bool CCOMSXRITFile::IsEncrypted(bool) {
    TGK2AKeyHeader key;
    // Key number 0 means the same as having no key record: not encrypted.
    return GetKeyHeader(&key) && key.keyNumber != 0;
}

bool CCOMSXRITFile::MarkDecrypted() {
    const bool base = CXRITFile::MarkDecrypted();
    // The base result is stored first and the key number set on the left of &&, so both steps run
    // even if one fails. With the key at 0, IsEncrypted answers no.
    return SetGK2AKeyNumber(*this, 0) && base;
}

bool CCOMSXRITFile::IsCompressed(bool useCache) {
    const bool flagged = m_imageStructureHeader.recordLength != 0 && m_imageStructureHeader.compressionFlag != 0;
    // For the picture types the flag in the header is not consulted, since their data field is
    // itself an encoded picture.
    switch (GetTypeCode(useCache)) {
        case 128:
        case 130:
        case 132: return true;
        case 255: return IsImage(useCache);
        default: return flagged;
    }
}

int32_t CCOMSXRITFile::GetCompressionCode(bool useCache) {
    if (useCache && m_nCompressionCode != -1) return m_nCompressionCode;
    int32_t code = -1;
    if (m_imageStructureHeader.recordLength != 0) {
        switch (m_imageStructureHeader.compressionFlag) {
            case 0: code = 0; break;
            // The same flag means JPEG 2000 in a UHRIT file and lossless JPEG in the others, so
            // the service must be known for the right code.
            case 1: code = GetServiceCode(useCache) == kUHRIT ? 3 : 1; break;
            case 2: code = 2; break;
            default: code = -1; break;
        }
    } else if (m_primaryHeader.recordLength != 0) {
        code = m_primaryHeader.fileTypeCode == 255 ? 0 : -1;
    } else {
        code = CXRITFile::GetCompressionCode(useCache);
    }
    m_nCompressionCode = code;
    return code;
}

std::string CCOMSXRITFile::GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    return COMSXRITCompressionName(GetCompressionCode(useCache), withCode, codeOnlyIfUnnamed);
}

int32_t CCOMSXRITFile::GetByteOrder(bool useCache) {
    // Worked out on each call, even with useCache; that argument only reaches the service code.
    m_nByteOrder = GetServiceCode(useCache) == kUHRIT ? 0 : 1;
    m_bByteOrderKnown = true;
    return m_nByteOrder;
}

CCalibration* CCOMSXRITFile::CreateCalibration(bool useCache) {
    if (GetTypeCode(useCache) != 0) return nullptr;
    // 24 is CCOMSXRITCalibration::kTypeCode, and the two must stay equal. Types other than image
    // data have no calibration and get null.
    return CCalibration::CreateByType(24);
}

std::string CCOMSXRITFile::GetImageBaseName(bool fullPath, bool useCache) {
    const std::string text = GetNameText();
    // IMG_FD_001_IR105_20190722_001000_07.lrit becomes the same name ending in _00.lrit, which
    // lets segments be matched as one image. If fewer than three characters follow the underscore,
    // nothing is appended after "00".
    const size_t last = text.rfind('_');
    if (last == std::string::npos) return CXRITFile::GetImageBaseName(fullPath, useCache);
    // The two characters after the last "_" are the segment number: every segment of an
    // image shares the name with "00" there.
    std::string name = text.substr(0, last + 1) + "00" + (last + 3 < text.size() ? text.substr(last + 3) : "");
    return fullPath ? InFolderOf(m_strPath, name) : name;
}

bool CCOMSXRITFile::ReadHeader(uint8_t type) {
    if (!IsOpen()) return false;
    // The key, segmentation and text records return from here and do not reach the base reader.
    switch (type) {
        case TGK2AKeyHeader::kType:
        case TCOMSSegmentationHeader::kType: return ReadKeptHeader(type, TGK2AKeyHeader::kLength);
        case 129:
        case 130:
        case 131:
        case 132: return ReadKeptHeader(type, 4);  // a text record without text ends the header part
        default:
            break;
    }
    if (!CXRITFile::ReadHeader(type)) return false;
    // The scaling is mended once every record is read (Open): which satellite sent the file
    // is known only from the annotation or the time stamp, which follow the records it mends.
    if (type == kAnnotation) MendGK2ATextType();
    return true;
}

void CCOMSXRITFile::MendGK2AScaling() {
    if (m_imageStructureHeader.recordLength == 0 || m_imageNavigationHeader.recordLength == 0) return;
    // One placeholder is enough to go on, but each factor is replaced on its own below, so a real
    // value beside it survives.
    if (!IsPlaceholder(m_imageNavigationHeader.CFAC) && !IsPlaceholder(m_imageNavigationHeader.LFAC)) return;
    // Asked without the cache, because a time remembered earlier may predate the annotation that
    // carries the name.
    if (!IsGK2ATime(GetTime(false))) return;
    const int32_t scale = GK2AScale(m_imageStructureHeader.NC);
    if (scale == 0) return;
    if (IsPlaceholder(m_imageNavigationHeader.CFAC)) m_imageNavigationHeader.CFAC = scale;
    // The line factor takes the opposite sign: 2750 columns give CFAC 10212669 and LFAC -10212669.
    if (IsPlaceholder(m_imageNavigationHeader.LFAC)) m_imageNavigationHeader.LFAC = -scale;
}

void CCOMSXRITFile::MendGK2ATextType() {
    if (m_primaryHeader.recordLength == 0 || m_primaryHeader.fileTypeCode != 255) return;
    if (m_annotationHeader.text.size() < 7 || strncasecmp(m_annotationHeader.text.c_str(), "ADD_ANT", 7) != 0) return;
    if (!IsGK2ATime(GetTime(false))) return;
    // The type is changed in the header held in memory, so later type queries see 2 instead of
    // 255. Answers cached under the old type would no longer fit, hence the ClearCache.
    m_primaryHeader.fileTypeCode = 2;
    ClearCache(false);
}

std::string COMSXRITFileTypeName(int32_t type, bool withCode, bool codeOnlyIfUnnamed) {
    const char* name = nullptr;
    switch (type) {
        case 0: name = "Image data"; break;
        case 128: name = "CMDPS analysis data"; break;
        case 129: name = "NWP data"; break;
        case 130:
        case 132: name = "GOCI image data"; break;
        case 131: name = "Typhoon information"; break;
        case 255: name = "Other"; break;
        default: return XRITFileTypeName(type, withCode, codeOnlyIfUnnamed);
    }
    std::string text = name;
    // A named type carries its number only when codeOnlyIfUnnamed is false: 131 gives "Typhoon
    // information (131)" or just the name. Types not listed are left to the general xRIT names.
    if (withCode && !codeOnlyIfUnnamed) text += StrFormat(" (%d)", type);
    return text;
}

std::string COMSXRITCompressionName(int32_t code, bool withCode, bool codeOnlyIfUnnamed) {
    static const char* const kNames[] = {"None", "Lossless JPEG", "Lossy JPEG", "JPEG 2000"};
    // The range test guards the array index. Code -1 becomes "Unknown", and with withCode "Unknown
    // (-1)" even when codeOnlyIfUnnamed is set.
    const bool named = code >= 0 && code <= 3;
    std::string text = named ? kNames[code] : "Unknown";
    if (withCode && (!named || !codeOnlyIfUnnamed)) text += StrFormat(" (%d)", code);
    return text;
}

}  // namespace halvarn
