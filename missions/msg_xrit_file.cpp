/*
 * Answers what an MSG xRIT file is (service, spacecraft, channel, time, segment, calibration)
 * mainly from fixed character positions in its annotation text, and does the same for UNS files
 * from the file name. Open resets the headers and reads the further records, WriteHeaders puts
 * them back behind the base class's headers, and the getters cut their fields through
 * AnnotationField or NameField. Many getters keep their result behind a known flag; useCache false
 * works it out again, and ForgetDerived drops a group of them when headers change. Received text
 * that becomes a source, subtype or product name passes through PlainComponent first.
 */
#include "missions/msg_xrit_file.h"

#include <strings.h>

#include <cctype>
#include <new>

#include "calibration/calibration.h"
#include "foundation/time_ex.h"
#include "missions/mission_classes.h"
#include "missions/mission_pixel_sources.h"
#include "platform/archive_stream.h"
#include "platform/format.h"
#include "transport/xrit_bytes.h"

namespace halvarn {

namespace {

// Case is ignored, so "msg2" begins with "MSG"; a text shorter than the prefix never matches.
bool BeginsWith(const std::string& text, const char* prefix) {
    const size_t n = std::char_traits<char>::length(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}
bool Equals(const std::string& text, const char* other) { return strcasecmp(text.c_str(), other) == 0; }

// The decimal number at the start of text[first, first + count) (text that is no number reads 0).
int DecimalAt(const std::string& text, size_t first, size_t count) {
    int value = 0;
    for (size_t i = first; i < text.size() && i < first + count; ++i) {
        const char c = text[i];
        // Padding ends the number: "000007___" reads 7.
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // The value is at most 100000000 before each multiplication, so it can reach 1000000009 at
        // most, which fits in 32 bits; further digits are ignored.
        if (value > 100000000) break;
    }
    return value;
}

// Only trailing padding goes: "IR_108___" becomes "IR_108". A field made only of underscores
// becomes empty, which the callers take as absent.
std::string TrimUnderscores(std::string text) {
    while (!text.empty() && text.back() == '_') text.pop_back();
    return text;
}

// Received name fields name folders and files: each becomes one plain name component.
std::string PlainComponent(std::string text) {
    for (char& c : text)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    // Only a name that is a dot or two dots as a whole is replaced, by as many underscores; dots
    // inside a longer name stay.
    if (text == "." || text == "..") text.assign(text.size(), '_');
    return text;
}

// Before this moment the first-generation Meteosat channels were named the MSG way.
constexpr int64_t kMeteosatChannelNamesChanged = 1130230800;  // 2005-10-25 09:00:00 UTC

// The digits from position 3 are tenths: "IR_108" gives 108 / 10 = 10.8 and "VIS006" gives 0.6.
// HRV has no digits and gets a fixed value. 0 means the name tells no wavelength.
double MSGStyleWavelength(const std::string& channel) {
    if (Equals(channel, "HRV")) return 0.7;
    if (channel.size() >= 4) return DecimalAt(channel, 3, channel.size() - 3) / 10.0;
    return 0.0;
}

// "10_7" -> 10.7: the first two characters and the one at position 3 as tenths.
double TwoDigitWavelength(const std::string& channel) {
    if (channel.size() < 4) return 0.0;
    const char tenth = channel[3];
    // The character at position 2 is not looked at: "03_9" gives 3 + 0.9 = 3.9. Without a digit at
    // position 3 only the whole number counts.
    return DecimalAt(channel, 0, 2) + (tenth >= '0' && tenth <= '9' ? (tenth - '0') / 10.0 : 0.0);
}

}  // namespace

// Returns -1 for a date or time out of range, which the GetTime methods take as no time. The day
// is checked against the month of that year, so 29 February passes only in a leap year. Fields
// that held no digits arrive as 0 and fail on the year, month or day.
int64_t CheckedUTCSeconds(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 || day > GetDaysInMonth(month, year, true) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return -1;
    return UTCSecondsFromDate(year, month, day, hour, minute, second);
}

// Type 130 gives "DCP message (130)" with withCode alone and "DCP message" when codeOnlyIfUnnamed
// is set too, because the type has a name. Types without an MSG name of their own go to the
// general xRIT names with the same flags.
std::string MSGXRITFileTypeName(int32_t type, bool withCode, bool codeOnlyIfUnnamed) {
    const char* name = nullptr;
    switch (type) {
        case CMSGXRITFile::kPrologue: name = "Repeat cycle prologue"; break;
        case CMSGXRITFile::kEpilogue: name = "Repeat cycle epilogue"; break;
        case CMSGXRITFile::kDCPMessage: name = "DCP message"; break;
        case CMSGXRITFile::kBinaryFile: name = "Binary file"; break;
        default: return XRITFileTypeName(type, withCode, codeOnlyIfUnnamed);
    }
    std::string text = name;
    if (withCode && !codeOnlyIfUnnamed) text += StrFormat(" (%d)", type);
    return text;
}

// Code 2 gives "T4". A code outside 1-3, 0 included, gives "Unknown", and with withCode its number
// is added whatever codeOnlyIfUnnamed says: "Unknown (7)". GetCompressionName keeps 0 and -1 away
// from here.
std::string MSGCompressionName(int32_t code, bool withCode, bool codeOnlyIfUnnamed) {
    static const char* const kNames[] = {"JPEG", "T4", "WaveLet"};
    const bool named = code >= 1 && code <= 3;
    std::string text = named ? kNames[code - 1] : "Unknown";
    if (withCode && (!named || !codeOnlyIfUnnamed)) text += StrFormat(" (%d)", code);
    return text;
}

// --- CMSGXRITFile --------------------------------------------------------------------------------

CMSGXRITFile::CMSGXRITFile() { SetClassCode(kMSGXRITFile); }

CMSGXRITFile::~CMSGXRITFile() = default;

CAcquiredFile& CMSGXRITFile::CopyFrom(const CAcquiredFile& other) {
    // Without this return, copying an object to itself would clear its own records below before
    // they could be read.
    if (&other == this) return *this;
    m_keyHeader = {};
    m_segmentIdentification = {};
    m_lineQualityHeader = {};
    m_lineQuality.clear();
    CXRITFile::CopyFrom(other);
    ForgetDerived();
    // The MSG records were cleared above, so a source of another class leaves them empty rather
    // than stale.
    if (const auto* msg = dynamic_cast<const CMSGXRITFile*>(&other)) {
        m_keyHeader = msg->m_keyHeader;
        m_segmentIdentification = msg->m_segmentIdentification;
        m_lineQualityHeader = msg->m_lineQualityHeader;
        try {
            for (const auto& entry : msg->m_lineQuality) m_lineQuality.push_back(entry);
        } catch (const std::bad_alloc&) {
            // the entries copied so far stay
        }
    }
    return *this;
}

void CMSGXRITFile::Reset() {
    CXRITFile::Clear(true);
    ResetHeaders();
}

bool CMSGXRITFile::Open(const std::string& path, bool deleteOnClose) {
    // The old records go before the new file is tried, so a failed open does not leave those of an
    // earlier file behind.
    ResetHeaders();
    if (!CXRITFile::Open(path, deleteOnClose)) {
        CloseFile();
        return false;
    }
    ReadRemainingHeaders();
    return true;
}

// A record with length 0 counts as absent and is skipped. The rest is gathered in one string and
// written at once after the base headers, in the order key, segment identification, line quality.
// With none present, nothing is written and the result is still true unless the stream has an
// error.
bool CMSGXRITFile::WriteHeaders(std::FILE* file) {
    if (!CXRITFile::WriteHeaders(file)) return false;
    std::string out;
    if (m_keyHeader.recordLength != 0) {
        out += static_cast<char>(m_keyHeader.headerType);
        XRITPut16(out, m_keyHeader.recordLength);
        out += static_cast<char>(m_keyHeader.keyNumber);
        out.append(reinterpret_cast<const char*>(m_keyHeader.seed.data()), m_keyHeader.seed.size());
    }
    if (m_segmentIdentification.recordLength != 0) AppendXRITSegmentIdentification(out, m_segmentIdentification);
    if (m_lineQualityHeader.recordLength != 0) {
        out += static_cast<char>(m_lineQualityHeader.headerType);
        XRITPut16(out, m_lineQualityHeader.recordLength);
        for (const auto& entry : m_lineQuality) AppendXRITSegmentLineQuality(out, entry);
    }
    return std::fwrite(out.data(), 1, out.size(), file) == out.size() && !std::ferror(file);
}

void CMSGXRITFile::Serialize(CArchiveStream& ar) {
    CXRITFile::Serialize(ar);
    if (ar.IsLoading()) ForgetDerived();
}

int32_t CMSGXRITFile::GetServiceCode(bool useCache) {
    if (useCache && m_bServiceCodeKnown) return m_nServiceCode;
    // A fixed code wins even when the caller asks for a fresh answer.
    if (m_bServiceCodeFixed) return m_nServiceCode;
    int32_t code = -1;
    if (HasAnnotation()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(m_annotationHeader.text[0])));
        // The first letter of the annotation decides, in either case: L gives 0, H gives 1,
        // anything else -1.
        code = c == 'L' ? 0 : c == 'H' ? 1 : -1;
    }
    m_nServiceCode = code;
    m_bServiceCodeKnown = true;
    return code;
}

// Takes the six characters from position 6. The known flag is set for an empty field too, so the
// text is not cut again, and the base class then supplies the name on each call.
std::string CMSGXRITFile::GetSourceName(bool useCache) {
    if (!useCache || !m_bSourceKnown) {
        m_strSourceName = PlainComponent(AnnotationField(6, 6));
        m_bSourceKnown = true;
    }
    return m_strSourceName.empty() ? CXRITFile::GetSourceName(useCache) : m_strSourceName;
}

std::string CMSGXRITFile::GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    const int32_t code = GetTypeCode(useCache);
    if (code == -1) return CXRITFile::GetTypeName(withCode, codeOnlyIfUnnamed, useCache);
    return MSGXRITFileTypeName(code, withCode, codeOnlyIfUnnamed);
}

// Twelve characters from position 13, so "MSG2________" becomes "MSG2". As the base class may
// supply a name for an empty field, the methods that pick a code by subtype mostly read the
// annotation field directly.
std::string CMSGXRITFile::GetSubtypeName(bool useCache) {
    if (!useCache || !m_bSubtypeKnown) {
        m_strSubtypeName = PlainComponent(AnnotationField(13, 12));
        m_bSubtypeKnown = true;
    }
    return m_strSubtypeName.empty() ? CXRITFile::GetSubtypeName(useCache) : m_strSubtypeName;
}

// The product is the nine-character field at position 26 or, when that is only padding, the one at
// 36. The name is taken only while the list is empty; later calls, and calls without out, go to
// the base class.
bool CMSGXRITFile::GetNextProductName(std::string* out, bool useCache) {
    if (out && m_productNames.empty()) {
        std::string name = AnnotationField(26, 9);
        if (name.empty()) name = AnnotationField(36, 9);
        if (!name.empty()) return TakeOnlyProductName(PlainComponent(name), out);
    }
    return CXRITFile::GetNextProductName(out, useCache);
}

// The channel argument is not used; the answer is for the file's own channel. Wavelength decides
// first, and the product name only when no range fits, as with 0 for an unknown wavelength.
// Examples: 0.6 gives 0, 1.6 gives 2, 6.2 gives 3, 10.8 gives 1.
int32_t CMSGXRITFile::GetChannelKind(const std::string&, bool useCache) {
    if (useCache && m_bChannelKindKnown) return m_nChannelKind;
    const double w = GetWavelength({}, useCache);
    int32_t kind = -1;
    // The range from 5 to 8 lies inside the one from 3 to 15, so it has to be tested first;
    // otherwise a water-vapour channel at 6.2 would come out as infra-red.
    if (w > 0 && w < 1.2) kind = 0;
    else if (w >= 1.2 && w < 3) kind = 2;
    else if (w >= 5 && w < 8) kind = 3;
    else if (w >= 3 && w < 15) kind = 1;
    else {
        const std::string product = GetProductText(useCache);
        if (BeginsWith(product, "VIS") || BeginsWith(product, "HRV")) kind = 0;
        else if (BeginsWith(product, "IR_")) kind = 1;
        else if (BeginsWith(product, "NIR")) kind = 2;
        else if (BeginsWith(product, "WV_")) kind = 3;
        else if (GetSpacecraftCode(useCache) == 14) kind = 4;
    }
    m_nChannelKind = kind;
    m_bChannelKindKnown = true;
    return kind;
}

std::string CMSGXRITFile::GetChannelKindName(const std::string& channel, bool shortForm, bool useCache) {
    return ChannelKindName(GetChannelKind(channel, useCache), shortForm);
}

double CMSGXRITFile::GetWavelength(const std::string&, bool useCache) {
    // A negative value marks the wavelength as not yet worked out; 0 is a kept answer meaning
    // unknown.
    if (useCache && m_dWavelength >= 0) return m_dWavelength;
    double w = 0.0;
    if (HasAnnotation()) {
        const std::string channel = GetProductText(useCache);
        const std::string subtype = GetSubtypeName(useCache);
        // The subtype decides how the channel name is read, as the two notations would give
        // nonsense for each other: "10_7" read the MSG way gives 0.7 rather than 10.7.
        if (BeginsWith(subtype, "MSG")) {
            w = MSGStyleWavelength(channel);
        } else if (Equals(subtype, "MET5") || Equals(subtype, "MET6") || Equals(subtype, "MET7")) {
            // For these satellites the notation depends on the file's time, so GetTime takes part
            // in the wavelength: 11.5 is written "IR_115" before the change and "11_5" from it on.
            if (channel.size() >= 4)
                w = GetTime(useCache) < kMeteosatChannelNamesChanged ? MSGStyleWavelength(channel)
                                                                      : TwoDigitWavelength(channel);
        } else if (BeginsWith(subtype, "GOES") || BeginsWith(subtype, "MTSAT")) {
            w = TwoDigitWavelength(channel);
        }
    }
    m_dWavelength = w;
    return w;
}

// Maps the subtype field to a spacecraft code, with -1 for an unknown one. A code marked as fixed
// is returned even with useCache false.
int32_t CMSGXRITFile::GetSpacecraftCode(bool useCache) {
    if ((useCache && m_bSpacecraftCodeKnown) || m_bSpacecraftCodeFixed) return m_nSpacecraftCode;
    const std::string subtype = HasAnnotation() ? AnnotationField(13, 12) : std::string();
    int32_t code = -1;
    if (BeginsWith(subtype, "MSG")) {
        // The character after "MSG" picks the satellite, so "MSG2" gives 25. The size test makes a
        // bare "MSG" fall to the default.
        switch (subtype.size() > 3 ? subtype[3] : 0) {
            case '1': code = 13; break;
            case '2': code = 25; break;
            case '3': code = 26; break;
            case '4': code = 52; break;
            default: break;
        }
    } else if (Equals(subtype, "MET5")) {
        code = 16;
    } else if (Equals(subtype, "MET6")) {
        code = 27;
    } else if (Equals(subtype, "MET7")) {
        code = 17;
    } else if (BeginsWith(subtype, "GOES")) {
        static const int32_t kGOES[] = {18, 19, 23, 20, 24, 32, 33, 46, 47, 48, 49};  // GOES-9 .. GOES-19
        const int number = DecimalAt(subtype, 4, 2);
        // The range test keeps the index inside the table: "GOES13" gives entry 13 - 9 = 4, which
        // is 24. A new satellite needs both a table entry and a higher limit.
        if (number >= 9 && number <= 19) code = kGOES[number - 9];
    } else if (BeginsWith(subtype, "MTSAT")) {
        const char c = subtype.size() > 5 ? subtype[5] : 0;
        code = c == '1' ? 21 : c == '2' ? 22 : -1;
    } else if (BeginsWith(subtype, "MPEF")) {
        code = 14;
    }
    m_nSpacecraftCode = code;
    m_bSpacecraftCodeKnown = true;
    return code;
}

// Reads year, month, day, hour and minute from positions 46 to 57: "200601011200" is 2006-01-01
// 12:00:00 UTC. The annotation carries no seconds, so they are 0.
int64_t CMSGXRITFile::GetTime(bool useCache) {
    if (useCache && m_bTimeDerived) return m_nDataTime;
    int64_t t = -1;
    if (HasAnnotation()) {
        const std::string& a = m_annotationHeader.text;
        t = CheckedUTCSeconds(DecimalAt(a, 46, 4), DecimalAt(a, 50, 2), DecimalAt(a, 52, 2), DecimalAt(a, 54, 2),
                              DecimalAt(a, 56, 2), 0);
        // A field shorter than its digits is no time.
        if (a.size() < 58) t = -1;
    }
    // Without a usable time in the annotation a positive time already held stays, and only
    // otherwise is the time stamp taken. The flag below is set in either case, so the fallback is
    // kept as well.
    if (t >= 0) m_nDataTime = t;
    else if (m_nDataTime <= 0) m_nDataTime = GetTimeStamp();
    m_bTimeDerived = true;
    return m_nDataTime;
}

int32_t CMSGXRITFile::GetSequenceNumber(bool useCache) {
    // Here 0 means not worked out yet, so a number that really reads 0 is read again on each call.
    if (useCache && m_nSequenceNumber > 0) return m_nSequenceNumber;
    int32_t number = 1;
    if (HasAnnotation()) {
        const std::string& a = m_annotationHeader.text;
        const std::string subtype = AnnotationField(13, 12);
        // The field at position 36 is a number only for certain types and subtypes; for image
        // files it can be a segment or product field. Everything not listed keeps the number 1.
        switch (GetTypeCode(useCache)) {
            case 0:
            case 2:
                if (Equals(subtype, "SERVICE")) number = DecimalAt(a, 36, 5);
                break;
            case 1:
                if (Equals(subtype, "DCP") || Equals(subtype, "GTS")) number = DecimalAt(a, 36, 6);
                break;
            case kDCPMessage: number = DecimalAt(a, 36, 6); break;
            default: break;
        }
    }
    m_nSequenceNumber = number;
    return number;
}

// Without a segment identification record the file counts as the single segment 1 of 1; the three
// getters below follow the same rule.
int32_t CMSGXRITFile::GetSegmentNumber(bool) {
    return m_segmentIdentification.recordLength != 0 ? m_segmentIdentification.segmentSequenceNumber : 1;
}

int32_t CMSGXRITFile::GetFirstSegmentNumber(bool) {
    return m_segmentIdentification.recordLength != 0 ? m_segmentIdentification.plannedStartSegment : 1;
}

int32_t CMSGXRITFile::GetLastSegmentNumber(bool) {
    return m_segmentIdentification.recordLength != 0 ? m_segmentIdentification.plannedEndSegment : 1;
}

int32_t CMSGXRITFile::GetSegmentCount(bool) {
    if (m_segmentIdentification.recordLength == 0) return 1;
    // Both ends are included: segments 1 to 8 give 8. The operands are signed, so an end below the
    // start gives zero or less instead of wrapping to a huge count.
    return static_cast<int32_t>(m_segmentIdentification.plannedEndSegment) -
           static_cast<int32_t>(m_segmentIdentification.plannedStartSegment) + 1;
}

bool CMSGXRITFile::IsThermalChannel(const std::string& channel, bool useCache) {
    if (useCache && m_bThermalKnown) return m_bThermal;
    bool thermal = false;
    if (HasAnnotation()) {
        const std::string subtype = AnnotationField(13, 12);
        // GOES9 and MTSAT files are never reported as thermal, whatever their channel; for the
        // others infra-red (1) and water vapour (3) count.
        if (!BeginsWith(subtype, "GOES9") && !BeginsWith(subtype, "MTSAT")) {
            const int32_t kind = GetChannelKind(channel, useCache);
            thermal = kind == 1 || kind == 3;
        }
    }
    m_bThermal = thermal;
    m_bThermalKnown = true;
    return thermal;
}

bool CMSGXRITFile::IsEncrypted(bool useCache) {
    if (useCache && m_bEncryptedKnown) return m_bEncrypted;
    // Position 60 holds the encryption mark, E when encrypted. A shorter annotation counts as not
    // encrypted.
    m_bEncrypted = HasAnnotation() && m_annotationHeader.text.size() > 60 && m_annotationHeader.text[60] == 'E';
    m_bEncryptedKnown = true;
    return m_bEncrypted;
}

// The base class is marked first, then the mark in the annotation is blanked. An annotation too
// short to hold that mark gives false, even when the base class step succeeded.
bool CMSGXRITFile::MarkDecrypted() {
    const bool marked = CXRITFile::MarkDecrypted();
    if (m_annotationHeader.text.size() <= 60) return false;
    m_annotationHeader.text[60] = '_';
    return marked;
}

std::string CMSGXRITFile::WithCharFromEnd(bool fullPath, size_t fromEnd, char c) const {
    std::string name = fullPath ? m_strPath : m_strName;
    // The name itself must be long enough, not just the path; otherwise counting back from the end
    // of the path could overwrite a separator or a folder's character.
    if (name.size() >= fromEnd && m_strName.size() >= fromEnd) name[name.size() - fromEnd] = c;
    return name;
}

// The last character of the name is the encryption mark and the one before it the compression
// mark, matching positions 60 and 59 of a 61-character annotation. Only the name is worked out
// here; no file is renamed.
std::string CMSGXRITFile::GetDecryptedName(bool fullPath) { return WithCharFromEnd(fullPath, 1, '_'); }

std::string CMSGXRITFile::GetDecompressedName(bool fullPath, bool) { return WithCharFromEnd(fullPath, 2, '_'); }

// The segment identification record outranks the base class's answer whenever it is present, even
// when its representation is 0.
int32_t CMSGXRITFile::GetCompressionCode(bool useCache) {
    if (m_segmentIdentification.recordLength != 0) return m_segmentIdentification.dataFieldRepresentation;
    return CXRITFile::GetCompressionCode(useCache);
}

// Codes 1 to 3 name the MSG representations. With 0 the compression flag of the image structure
// record supplies the name if there is one, and -1 is left to the base class.
std::string CMSGXRITFile::GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    const int32_t code = GetCompressionCode(useCache);
    if (code > 0 || code < -1) return MSGCompressionName(code, withCode, codeOnlyIfUnnamed);
    if (code == 0 && m_imageStructureHeader.recordLength != 0)
        return XRITCompressionName(m_imageStructureHeader.compressionFlag, withCode, codeOnlyIfUnnamed);
    if (code == 0) return XRITCompressionName(0, withCode, codeOnlyIfUnnamed);
    return CXRITFile::GetCompressionName(withCode, codeOnlyIfUnnamed, useCache);
}

bool CMSGXRITFile::MarkDecompressed() {
    const bool marked = CXRITFile::MarkDecompressed();
    std::string& a = m_annotationHeader.text;
    // False only when neither the annotation nor a segment identification record can carry the
    // change; one of them is enough to go on.
    if (a.size() <= 59 && m_segmentIdentification.recordLength == 0) return false;
    if (a.size() > 59) a[59] = '_';
    // GetCompressionCode reads this field first, so it has to become 0 or the file would still
    // count as compressed.
    m_segmentIdentification.dataFieldRepresentation = 0;
    return marked;
}

// Copies what decompression changes in the headers. Take it before the data field length is set
// and before MarkDecompressed, or the restore would bring back the changed values.
CMSGXRITFile::TDecompressionMarks CMSGXRITFile::SaveDecompressionMarks() const {
    return {m_primaryHeader, m_imageStructureHeader, m_segmentIdentification, m_annotationHeader.text};
}

void CMSGXRITFile::RestoreDecompressionMarks(const TDecompressionMarks& marks) {
    m_primaryHeader = marks.primary;
    m_imageStructureHeader = marks.structure;
    m_segmentIdentification = marks.identification;
    m_annotationHeader.text = marks.annotation;
    m_bDecompressed = false;
    // The cached answer may come from the changed headers, so it has to be worked out again.
    m_bCompressedKnown = false;
}

// Only image files (type 0) have a calibration; -1 means none. The codes 15 and 16 are the type
// codes of the relayed GOES and Meteosat calibrations. An MSG image needs service code 1 as well,
// so one with service code 0 gets -1.
int32_t CMSGXRITFile::GetCalibrationType(bool useCache) {
    if (useCache && m_bCalibrationKnown) return m_nCalibrationKind;
    int32_t type = -1;
    if (GetTypeCode(useCache) == 0) {
        const std::string subtype = AnnotationField(13, 12);
        if (GetServiceCode(useCache) == 1 && BeginsWith(subtype, "MSG")) type = 2;
        else if (Equals(subtype, "MET5") || Equals(subtype, "MET6") || Equals(subtype, "MET7")) type = 16;
        else if (BeginsWith(subtype, "GOES")) type = 15;
        else if (BeginsWith(subtype, "MTSAT")) type = 13;
    }
    m_nCalibrationKind = type;
    m_bCalibrationKnown = true;
    return type;
}

// Null when the file has no calibration type, so callers must test the result.
CCalibration* CMSGXRITFile::CreateCalibration(bool useCache) {
    const int32_t type = GetCalibrationType(useCache);
    return type == -1 ? nullptr : CCalibration::CreateByType(type);
}

std::string CMSGXRITFile::GetImageBaseName(bool fullPath, bool useCache) {
    const std::string& a = m_annotationHeader.text;
    // A name from outside that is not one plain component never names a preview.
    if (!HasAnnotation() || !IsSafeFileName(a)) return CXRITFile::GetImageBaseName(fullPath, useCache);
    std::string name = a;
    // The nine characters from position 36 hold the segment and are blanked, so all segments of an
    // image share one name: "-000007___-" becomes "-_________-". The size test keeps substr from
    // throwing on a text shorter than 45 characters.
    if (GetSegmentCount(useCache) >= 2) name = a.substr(0, 36) + "_________" + (a.size() > 45 ? a.substr(45) : "");
    return fullPath ? InFolderOf(m_strPath, name) : name;
}

void CMSGXRITFile::ResetHeaders() {
    CXRITFile::ResetHeaders();
    m_keyHeader = {};
    m_segmentIdentification = {};
    m_lineQualityHeader = {};
    m_lineQuality.clear();
    m_lineQuality.shrink_to_fit();
    ForgetDerived();
}

void CMSGXRITFile::ForgetDerived() {
    m_bSourceKnown = m_bSubtypeKnown = m_bChannelKindKnown = m_bTimeDerived = m_bCalibrationKnown = false;
    // GetSequenceNumber takes 0 as not known.
    m_nSequenceNumber = 0;
}

std::string CMSGXRITFile::AnnotationField(size_t first, size_t count) const {
    const std::string& a = m_annotationHeader.text;
    // The size test is needed because substr throws when first lies beyond the end; a field cut
    // short by the end of the text is returned as far as it goes. Without an annotation record,
    // text still held is ignored.
    if (m_annotationHeader.recordLength == 0 || a.size() <= first) return {};
    return TrimUnderscores(a.substr(first, count));
}

// Expects the file to stand at the type byte of the record, since that byte is read again as the
// first one. Types not handled here go to the base class. False means a short read or no memory
// for an entry.
bool CMSGXRITFile::ReadHeader(uint8_t type) {
    std::FILE* file = File();
    if (!file) return false;
    uint8_t b[16];
    switch (type) {
        case kKeyHeader:
            if (std::fread(b, 1, TMSGXRITKeyHeader::kLength, file) != TMSGXRITKeyHeader::kLength) return false;
            m_keyHeader.headerType = b[0];
            m_keyHeader.recordLength = XRITGet16(b + 1);
            m_keyHeader.keyNumber = b[3];
            // The key number is byte 3 and the eight seed bytes follow at 4 to 11.
            std::copy(b + 4, b + 12, m_keyHeader.seed.begin());
            return true;
        case kSegmentIdentification:
            if (std::fread(b, 1, TMSGXRITSegmentIdentification::kLength, file) != TMSGXRITSegmentIdentification::kLength)
                return false;
            m_segmentIdentification = DecodeXRITSegmentIdentification(b);
            return true;
        case kSegmentLineQuality: {
            if (std::fread(b, 1, 3, file) != 3) return false;
            m_lineQualityHeader.headerType = b[0];
            m_lineQualityHeader.recordLength = XRITGet16(b + 1);
            // The length counts the three bytes already read. A smaller value would make the
            // unsigned subtraction below wrap and ask for a vast number of entries.
            if (m_lineQualityHeader.recordLength < 3) return true;
            // The division rounds down, so bytes left over after the last whole entry are not read
            // here.
            const size_t entries = (m_lineQualityHeader.recordLength - 3u) / TMSGXRITSegmentLineQuality::kLength;
            for (size_t i = 0; i < entries; ++i) {
                if (std::fread(b, 1, TMSGXRITSegmentLineQuality::kLength, file) != TMSGXRITSegmentLineQuality::kLength)
                    return false;
                try {
                    m_lineQuality.push_back(DecodeXRITSegmentLineQuality(b));
                } catch (const std::bad_alloc&) {
                    return false;
                }
            }
            return true;
        }
        default: return CXRITFile::ReadHeader(type);
    }
}

// --- CEUMETCastUNSFile ---------------------------------------------------------------------------

CEUMETCastUNSFile::CEUMETCastUNSFile() { SetClassCode(kEUMETCastUNSFile); }

// A hyphen at position 6 selects the layout with fixed positions; other names are split at
// underscores.
bool CEUMETCastUNSFile::HasFixedLayout() const { return m_strName.size() > 6 && m_strName[6] == '-'; }

std::string CEUMETCastUNSFile::NameField(size_t first, size_t count) const {
    if (m_strName.size() <= first) return {};
    return TrimUnderscores(m_strName.substr(first, count));
}

std::string CEUMETCastUNSFile::GetCanonicalName(bool canonical, bool fullPath, bool useCache) {
    return CAcquiredFile::GetCanonicalName(canonical, fullPath, useCache);
}

// There are no xRIT headers to read, so the xRIT state is cleared, the plain file open is used,
// and the file is closed again at once.
bool CEUMETCastUNSFile::Open(const std::string& path, bool deleteOnClose) {
    CXRITFile::Clear(true);
    const bool opened = CAcquiredFile::Open(path, deleteOnClose);
    CloseFile();
    return opened;
}

// There are no headers to write, which counts as success.
bool CEUMETCastUNSFile::WriteHeaders(std::FILE*) { return true; }

uint64_t CEUMETCastUNSFile::GetDataLengthBits() { return CAcquiredFile::GetDataLength() * 8; }

uint64_t CEUMETCastUNSFile::GetDataLength() { return CAcquiredFile::GetDataLength(); }

int32_t CEUMETCastUNSFile::GetServiceCode(bool) {
    m_nServiceCode = 2;
    m_bServiceCodeKnown = true;
    return 2;
}

std::string CEUMETCastUNSFile::GetServiceName(bool useCache) {
    return GetServiceCode(useCache) == 2 ? "UNS" : CXRITFile::GetServiceName(useCache);
}

std::string CEUMETCastUNSFile::GetSourceName(bool useCache) {
    if (!useCache || !m_bSourceKnown) {
        m_strSourceName = HasFixedLayout() ? PlainComponent(NameField(29, 9)) : std::string("EUMETSAT");
        m_bSourceKnown = true;
    }
    return m_strSourceName.empty() ? CAcquiredFile::GetSourceName(useCache) : m_strSourceName;
}

int32_t CEUMETCastUNSFile::GetTypeCode(bool) { return 2; }

std::string CEUMETCastUNSFile::GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool) {
    return MSGXRITFileTypeName(2, withCode, codeOnlyIfUnnamed);
}

std::string CEUMETCastUNSFile::GetSubtypeName(bool useCache) {
    if (!useCache || !m_bSubtypeKnown) {
        std::string subtype;
        if (HasFixedLayout()) {
            subtype = NameField(7, 8);
        } else {
            // The subtype runs from position 6 to the last underscore: "AAAAA_SST_20200101120000"
            // gives "SST". With no underscore after position 6 it stays empty and the base class
            // names it.
            const size_t last = m_strName.rfind('_');
            if (last != std::string::npos && last > 6) subtype = m_strName.substr(6, last - 6);
        }
        m_strSubtypeName = PlainComponent(subtype);
        m_bSubtypeKnown = true;
    }
    return m_strSubtypeName.empty() ? CAcquiredFile::GetSubtypeName(useCache) : m_strSubtypeName;
}

bool CEUMETCastUNSFile::GetNextProductName(std::string* out, bool useCache) {
    if (out && m_productNames.empty()) {
        const std::string name = HasFixedLayout() ? PlainComponent(NameField(16, 11)) : std::string("Product");
        // An empty field falls through to the plain file's product naming.
        if (!name.empty()) return TakeOnlyProductName(name, out);
    }
    return CAcquiredFile::GetNextProductName(out, useCache);
}

int32_t CEUMETCastUNSFile::GetChannelKind(const std::string&, bool) { return -1; }

int64_t CEUMETCastUNSFile::GetTime(bool useCache) {
    if (useCache && m_bTimeDerived) return m_nDataTime;
    int64_t t = -1;
    const std::string& n = m_strName;
    if (HasFixedLayout()) {
        // The last digit read is at position 60, so a shorter name has no complete time.
        if (n.size() >= 61)
            t = CheckedUTCSeconds(DecimalAt(n, 49, 4), DecimalAt(n, 53, 2), DecimalAt(n, 55, 2), DecimalAt(n, 57, 2),
                                  DecimalAt(n, 59, 2), 0);
    } else if (!n.empty()) {
        std::string field;
        // The field must hold 14 digits' worth of text, from year to second: "20200101120000" is
        // 2020-01-01 12:00:00 UTC.
        if (GetNameField(-1, "_", &field, false) && field.size() >= 14)
            t = CheckedUTCSeconds(DecimalAt(field, 0, 4), DecimalAt(field, 4, 2), DecimalAt(field, 6, 2),
                                  DecimalAt(field, 8, 2), DecimalAt(field, 10, 2), DecimalAt(field, 12, 2));
    }
    if (t >= 0) m_nDataTime = t;
    else if (m_nDataTime <= 0) m_nDataTime = GetTimeStamp();
    m_bTimeDerived = true;
    return m_nDataTime;
}

// GetTime falls back on this value, so a name without a usable time leaves the held time as it
// was.
int64_t CEUMETCastUNSFile::GetTimeStamp() { return m_nDataTime; }

int32_t CEUMETCastUNSFile::GetSequenceNumber(bool useCache) {
    if (useCache && m_nSequenceNumber > 0) return m_nSequenceNumber;
    int32_t number = 1;
    if (HasFixedLayout()) number = DecimalAt(m_strName, 37, 6) * 100 + DecimalAt(m_strName, 44, 2);
    m_nSequenceNumber = number;
    return number;
}

// Each factory returns a new object on every call. The calibrations, navigation and pixel source
// are registered along with the file classes, so this one call covers them all.
void RegisterMSGXRITFileClasses() {
    RegisterAcquiredFileClass(CAcquiredFile::kMSGXRITFile, [] { return new CMSGXRITFile(); });
    RegisterAcquiredFileClass(CAcquiredFile::kEUMETCastUNSFile, [] { return new CEUMETCastUNSFile(); });
    RegisterMSGCalibrationsAndNavigation();
    RegisterMSGPixelSource();
}

}  // namespace halvarn
