/*
 * Reads the header records of an xRIT file, answers questions about the file from them and writes
 * them out again. Open accepts a file only if it starts with a primary record, whose total header
 * length then limits how far ReadRemainingHeaders goes. PeekHeaderType and ReadHeader alternate
 * over the records: known types fill their own members, others are kept byte for byte in
 * m_otherHeaders. A recordLength of zero marks a record as absent, and the getters then fall back
 * to the base class or a neutral value. ResetHeaders restores that state before another file is
 * read.
 */
#include "transport/xrit_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/format.h"
#include "transport/xrit_bytes.h"
#include "transport/xrit_kept_records.h"

namespace halvarn {

namespace {


// 1958-01-01 (the CCSDS epoch) lies 4383 days before 1970-01-01.
constexpr int64_t kDaysFrom1958To1970 = 4383;

}  // namespace

CXRITFile::CXRITFile() { SetClassCode(kXRITFile); }

CXRITFile::~CXRITFile() { ResetHeaders(); }

CAcquiredFile& CXRITFile::CopyFrom(const CAcquiredFile& other) {
    // Without this check ResetHeaders would wipe the very records about to be copied.
    if (&other == this) return *this;
    // Comes before the base copy because it also clears the cache. If the source is not an xRIT
    // file, the records simply stay empty.
    ResetHeaders();
    CAcquiredFile::CopyFrom(other);
    if (const auto* xrit = dynamic_cast<const CXRITFile*>(&other)) {
        m_primaryHeader = xrit->m_primaryHeader;
        m_imageStructureHeader = xrit->m_imageStructureHeader;
        m_imageNavigationHeader = xrit->m_imageNavigationHeader;
        m_imageDataFunctionHeader = xrit->m_imageDataFunctionHeader;
        m_annotationHeader = xrit->m_annotationHeader;
        m_timeStampHeader = xrit->m_timeStampHeader;
        m_ancillaryTextHeaders = xrit->m_ancillaryTextHeaders;
        m_otherHeaders = xrit->m_otherHeaders;
    }
    return *this;
}

void CXRITFile::Reset() {
    CAcquiredFile::Clear(false);
    ResetHeaders();
}

std::string CXRITFile::GetCanonicalName(bool canonical, bool fullPath, bool useCache) {
    // The text is tested as well as the length, because a failed read can leave an annotation with
    // a length but no text.
    if (canonical && m_annotationHeader.recordLength != 0 && !m_annotationHeader.text.empty()) {
        const std::string& name = m_annotationHeader.text;
        std::string why;
        if (IsSafeFileName(name, &why)) {
            m_strNameRefusal.clear();
            return fullPath ? InFolderOf(m_strPath, name) : name;
        }
        // A name from outside that is not one plain file-name component never names a file.
        m_strNameRefusal = StrFormat("the annotation %s", why.c_str());
    }
    return CAcquiredFile::GetCanonicalName(canonical, fullPath, useCache);
}

bool CXRITFile::Open(const std::string& path, bool deleteOnClose) {
    // Must come first: a header length left from an earlier file would make PeekHeaderType stop
    // too soon.
    ResetHeaders();
    if (!CAcquiredFile::Open(path, deleteOnClose)) return false;
    uint8_t type = 0xff;
    if (!PeekHeaderType(&type) || type != kPrimary || !ReadHeader(kPrimary) || m_primaryHeader.recordLength == 0) {
        CloseFile();
        m_strPath.clear();
        m_strName.clear();
        return false;
    }
    // A file shorter than its declared headers gives false but stays open with its primary record
    // in place. OpenWithAllHeaders relies on this and still collects the records that are there.
    const int64_t size = MeasureFile();
    return size >= 0 && static_cast<uint64_t>(size) >= m_primaryHeader.totalHeaderLength;
}

// Writes the primary record first, then the others in a fixed order that need not be the order
// they were read in. Lengths go out as stored, so code that changes a text must also update
// recordLength, which counts the three prefix bytes (23 for 20 characters), and the total header
// length.
bool CXRITFile::WriteHeaders(std::FILE* file) {
    if (!file) return false;
    std::string out;
    if (m_primaryHeader.recordLength != 0) {
        out += static_cast<char>(m_primaryHeader.headerType);
        XRITPut16(out, m_primaryHeader.recordLength);
        out += static_cast<char>(m_primaryHeader.fileTypeCode);
        XRITPut32(out, m_primaryHeader.totalHeaderLength);
        XRITPut64(out, m_primaryHeader.dataFieldLength);
    }
    if (m_imageStructureHeader.recordLength != 0) {
        out += static_cast<char>(m_imageStructureHeader.headerType);
        XRITPut16(out, m_imageStructureHeader.recordLength);
        out += static_cast<char>(m_imageStructureHeader.NB);
        XRITPut16(out, m_imageStructureHeader.NC);
        XRITPut16(out, m_imageStructureHeader.NL);
        out += static_cast<char>(m_imageStructureHeader.compressionFlag);
    }
    if (m_imageNavigationHeader.recordLength != 0) {
        out += static_cast<char>(m_imageNavigationHeader.headerType);
        XRITPut16(out, m_imageNavigationHeader.recordLength);
        // Appended by size and not as a C string, so zero bytes in the name are written too and
        // the record keeps its length.
        out.append(m_imageNavigationHeader.projectionName, sizeof m_imageNavigationHeader.projectionName);
        // The casts keep the bit pattern of negative values: -1 is written as four 0xff bytes, and
        // ReadHeader casts it back.
        XRITPut32(out, static_cast<uint32_t>(m_imageNavigationHeader.CFAC));
        XRITPut32(out, static_cast<uint32_t>(m_imageNavigationHeader.LFAC));
        XRITPut32(out, static_cast<uint32_t>(m_imageNavigationHeader.COFF));
        XRITPut32(out, static_cast<uint32_t>(m_imageNavigationHeader.LOFF));
    }
    auto text = [&out](const TXRITTextHeader& record) {
        if (record.recordLength == 0) return;
        out += static_cast<char>(record.headerType);
        XRITPut16(out, record.recordLength);
        out += record.text;
    };
    text(m_imageDataFunctionHeader);
    text(m_annotationHeader);
    if (m_timeStampHeader.recordLength != 0) {
        out += static_cast<char>(m_timeStampHeader.headerType);
        XRITPut16(out, m_timeStampHeader.recordLength);
        out += static_cast<char>(m_timeStampHeader.pField);
        XRITPut16(out, m_timeStampHeader.day);
        XRITPut32(out, m_timeStampHeader.milliseconds);
    }
    for (const auto& record : m_ancillaryTextHeaders) text(record);
    // These records still carry their own type and length bytes, so they need no prefix here.
    out.append(reinterpret_cast<const char*>(m_otherHeaders.data()), m_otherHeaders.size());
    // True means that the stream took every byte; they may still be in its buffer, so closing or
    // flushing can fail later.
    return std::fwrite(out.data(), 1, out.size(), file) == out.size() && !std::ferror(file);
}

uint64_t CXRITFile::GetHeaderLength() {
    return m_primaryHeader.recordLength != 0 ? m_primaryHeader.totalHeaderLength : 0;
}

uint64_t CXRITFile::GetDataOffset() { return GetHeaderLength(); }

uint64_t CXRITFile::GetDataLengthBits() {
    return m_primaryHeader.recordLength != 0 ? m_primaryHeader.dataFieldLength : CAcquiredFile::GetDataLengthBits();
}

uint64_t CXRITFile::GetDataLength() {
    if (m_primaryHeader.recordLength == 0) return CAcquiredFile::GetDataLength();
    // Rounds up to whole bytes: 17 bits give 2 + 1 = 3. Adding 7 before dividing could overflow
    // for lengths near the 64-bit limit.
    return m_primaryHeader.dataFieldLength / 8 + (m_primaryHeader.dataFieldLength % 8 != 0 ? 1 : 0);
}

std::string CXRITFile::GetServiceName(bool useCache) { return XRITServiceName(GetServiceCode(useCache)); }

// Codes 0, 1 and 2 are those XRITServiceName calls LRIT, HRIT and UHRIT; other codes have no data
// type and give -1.
int32_t CXRITFile::GetDataType(bool useCache) {
    switch (GetServiceCode(useCache)) {
        case 0: return 8;
        case 1: return 9;
        case 2: return 21;
        default: return -1;
    }
}

// The code is read from a single byte, so -1 cannot be mistaken for a real type.
int32_t CXRITFile::GetTypeCode(bool) {
    return m_primaryHeader.recordLength != 0 ? m_primaryHeader.fileTypeCode : -1;
}

std::string CXRITFile::GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    const int32_t code = GetTypeCode(useCache);
    if (code == -1) return "Unknown";
    return XRITFileTypeName(code, withCode, codeOnlyIfUnnamed);
}

// The default name for the file type is used only while no product names are held. Types without a
// default go on to the base class.
bool CXRITFile::GetNextProductName(std::string* out, bool useCache) {
    if (out && m_productNames.empty()) {
        const std::string name = XRITDefaultProductName(GetTypeCode(true));
        if (!name.empty()) return TakeOnlyProductName(name, out);
    }
    return CAcquiredFile::GetNextProductName(out, useCache);
}

int64_t CXRITFile::GetTimeStamp() {
    if (m_timeStampHeader.recordLength == 0) return CAcquiredFile::GetTimeStamp();
    // Turns days since 1958 and milliseconds of the day into Unix seconds. Day 4384 with 1500 ms
    // gives 1 * 86400 + 1 = 86401; the fraction is dropped, and days before 4383 come out
    // negative.
    return (static_cast<int64_t>(m_timeStampHeader.day) - kDaysFrom1958To1970) * 86400 +
           m_timeStampHeader.milliseconds / 1000;
}

bool CXRITFile::IsImage(bool useCache) {
    if (!useCache || !m_bIsImageKnown) {
        // Type 0 is image data. Without a primary record the code is -1, so the answer is false.
        m_bIsImage = GetTypeCode(useCache) == 0;
        m_bIsImageKnown = true;
    }
    return m_bIsImage;
}

// Columns, lines and bits per pixel come from the one image structure record, whatever the
// arguments; without that record each of them is 0.
int32_t CXRITFile::GetColumns(const std::string&, bool) {
    return m_imageStructureHeader.recordLength != 0 ? m_imageStructureHeader.NC : 0;
}

int32_t CXRITFile::GetLines(const std::string&, bool) {
    return m_imageStructureHeader.recordLength != 0 ? m_imageStructureHeader.NL : 0;
}

int32_t CXRITFile::GetBitsPerPixel(const std::string&, bool) {
    return m_imageStructureHeader.recordLength != 0 ? m_imageStructureHeader.NB : 0;
}

// Only the sign of the factor counts. A missing navigation record means normal order, and the same
// goes for LFAC and the lines.
bool CXRITFile::IsColumnOrderReversed(bool) {
    return m_imageNavigationHeader.recordLength != 0 && m_imageNavigationHeader.CFAC < 0;
}

bool CXRITFile::IsLineOrderReversed(bool) {
    return m_imageNavigationHeader.recordLength != 0 && m_imageNavigationHeader.LFAC < 0;
}

bool CXRITFile::IsCompressed(bool) {
    return m_imageStructureHeader.recordLength != 0 && m_imageStructureHeader.compressionFlag != 0;
}

int32_t CXRITFile::GetCompressionCode(bool) {
    // Keeps "no structure record" (-1) apart from "not compressed" (0), so that GetCompressionName
    // can hand the first case to the base class.
    return m_imageStructureHeader.recordLength != 0 ? m_imageStructureHeader.compressionFlag : -1;
}

std::string CXRITFile::GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) {
    const int32_t code = GetCompressionCode(useCache);
    if (code == -1) return CAcquiredFile::GetCompressionName(withCode, codeOnlyIfUnnamed, useCache);
    return XRITCompressionName(code, withCode, codeOnlyIfUnnamed);
}

// The base class is told in either case; false means only that there was no structure record to
// change. Otherwise IsCompressed and WriteHeaders see flag 0 from here on.
bool CXRITFile::MarkDecompressed() {
    CAcquiredFile::MarkDecompressed();
    if (m_imageStructureHeader.recordLength == 0) return false;
    m_imageStructureHeader.compressionFlag = 0;
    return true;
}

int32_t CXRITFile::GetByteOrder(bool) {
    m_nByteOrder = 1;
    m_bByteOrderKnown = true;
    return m_nByteOrder;
}

void CXRITFile::ResetHeaders() {
    // Answers cached from the old records must not outlive them.
    ClearCache(false);
    m_primaryHeader = {};
    m_imageStructureHeader = {};
    m_imageNavigationHeader = {};
    m_imageDataFunctionHeader = {};
    m_annotationHeader = {};
    m_timeStampHeader = {};
    m_ancillaryTextHeaders.clear();
    m_otherHeaders.clear();
    // clear alone keeps the capacity, so this asks for the memory to be released too.
    m_otherHeaders.shrink_to_fit();
}

// Measures from the current position to the real end of the file, not to a declared length. Gives
// -1 on failure and 0 at or beyond the end.
int64_t CXRITFile::RemainingBytes() {
    std::FILE* file = File();
    if (!file) return -1;
    const off_t at = ::ftello(file);
    struct stat st {};
    if (at < 0 || ::fstat(::fileno(file), &st) != 0) return -1;
    return st.st_size > at ? static_cast<int64_t>(st.st_size - at) : 0;
}

bool CXRITFile::PeekHeaderType(uint8_t* type) {
    std::FILE* file = File();
    if (!type || !file) return false;
    const off_t at = ::ftello(file);
    if (at < 0) return false;
    // Stops where the headers end, so that data bytes are not taken for a record type. With a
    // total of 25, a peek at offset 16 succeeds and one at 25 fails. Before the primary record is
    // read the total is 0 and sets no limit.
    if (m_primaryHeader.totalHeaderLength != 0 && static_cast<uint64_t>(at) >= m_primaryHeader.totalHeaderLength)
        return false;
    const int c = std::fgetc(file);
    if (c == EOF) return false;
    // Steps back over the byte, because ReadHeader expects to start at the type byte.
    if (::fseeko(file, -1, SEEK_CUR) != 0) return false;
    *type = static_cast<uint8_t>(c);
    return true;
}

// Expects an open file, which ReadHeader has checked. A text cut off by the end of the file is
// kept as far as it goes and counts as read: with a length of 23 and only 5 bytes left, the text
// has 5 characters.
bool CXRITFile::ReadTextRecord(TXRITTextHeader& record) {
    std::FILE* file = File();
    uint8_t prefix[3];
    if (std::fread(prefix, 1, 3, file) != 3) return false;
    record.headerType = prefix[0];
    record.recordLength = XRITGet16(prefix + 1);
    record.text.clear();
    // Lengths up to 3 hold no text, and below 3 the unsigned subtraction further down would wrap
    // to a huge number.
    if (record.recordLength <= 3) return false;
    // The declared length is bounded by what the file really holds before anything is sized.
    const int64_t remaining = RemainingBytes();
    const size_t wanted = std::min<size_t>(record.recordLength - 3u, remaining < 0 ? 0 : static_cast<size_t>(remaining));
    record.text.resize(wanted);
    const size_t got = wanted ? std::fread(record.text.data(), 1, wanted, file) : 0;
    record.text.resize(got);
    return got > 0;  // a record whose text is missing altogether is no record
}

// Reads one record from the current position, which must be its first byte. The fixed-size cases
// read all their bytes before storing any, so a truncated record leaves its member unchanged.
bool CXRITFile::ReadHeader(uint8_t type) {
    std::FILE* file = File();
    if (!file) return false;
    auto readFixed = [file](uint8_t* bytes, size_t length) { return std::fread(bytes, 1, length, file) == length; };
    // Must hold the longest fixed record, the image navigation one, whose last field ends at byte
    // 51.
    uint8_t b[64];
    switch (type) {
        case kPrimary:
            if (!readFixed(b, TXRITPrimaryHeader::kLength)) return false;
            m_primaryHeader.headerType = b[0];
            m_primaryHeader.recordLength = XRITGet16(b + 1);
            m_primaryHeader.fileTypeCode = b[3];
            m_primaryHeader.totalHeaderLength = XRITGet32(b + 4);
            m_primaryHeader.dataFieldLength = XRITGet64(b + 8);
            return true;
        case kImageStructure:
            if (!readFixed(b, TXRITImageStructureHeader::kLength)) return false;
            m_imageStructureHeader.headerType = b[0];
            m_imageStructureHeader.recordLength = XRITGet16(b + 1);
            m_imageStructureHeader.NB = b[3];
            m_imageStructureHeader.NC = XRITGet16(b + 4);
            m_imageStructureHeader.NL = XRITGet16(b + 6);
            m_imageStructureHeader.compressionFlag = b[8];
            return true;
        case kImageNavigation:
            if (!readFixed(b, TXRITImageNavigationHeader::kLength)) return false;
            m_imageNavigationHeader.headerType = b[0];
            m_imageNavigationHeader.recordLength = XRITGet16(b + 1);
            std::memcpy(m_imageNavigationHeader.projectionName, b + 3, 32);
            m_imageNavigationHeader.CFAC = static_cast<int32_t>(XRITGet32(b + 35));
            m_imageNavigationHeader.LFAC = static_cast<int32_t>(XRITGet32(b + 39));
            m_imageNavigationHeader.COFF = static_cast<int32_t>(XRITGet32(b + 43));
            m_imageNavigationHeader.LOFF = static_cast<int32_t>(XRITGet32(b + 47));
            return true;
        case kTimeStamp:
            if (!readFixed(b, TXRITTimeStampHeader::kLength)) return false;
            m_timeStampHeader.headerType = b[0];
            m_timeStampHeader.recordLength = XRITGet16(b + 1);
            m_timeStampHeader.pField = b[3];
            m_timeStampHeader.day = XRITGet16(b + 4);
            m_timeStampHeader.milliseconds = XRITGet32(b + 6);
            return true;
        case kImageDataFunction:
            return ReadTextRecord(m_imageDataFunctionHeader);
        case kAnnotation:
            return ReadTextRecord(m_annotationHeader);
        case kAncillaryText: {
            // This type may occur more than once. Reading into a local record means that a failed
            // read adds nothing to the list.
            TXRITAncillaryTextHeader record;
            if (!ReadTextRecord(record)) return false;
            m_ancillaryTextHeaders.push_back(std::move(record));
            return true;
        }
        default: {
            if (!readFixed(b, 3)) return false;
            const uint16_t length = XRITGet16(b + 1);
            // A zero length is accepted as an empty record: its three bytes are consumed and
            // nothing is kept.
            if (length == 0) return true;
            // A record shorter than its own prefix, or longer than the file, is damaged.
            if (length < 3 || RemainingBytes() < static_cast<int64_t>(length) - 3) return false;
            // Goes back over the prefix so that it is stored with the body. FindOtherHeader and
            // WriteHeaders need complete records, one directly after another.
            if (::fseeko(file, -3, SEEK_CUR) != 0) return false;
            const size_t at = m_otherHeaders.size();
            try {
                m_otherHeaders.resize(at + length);
            } catch (const std::bad_alloc&) {
                return false;
            }
            if (!readFixed(m_otherHeaders.data() + at, length)) {
                // Takes the partly filled space off again, so that only whole records stay in the
                // buffer.
                m_otherHeaders.resize(at);
                return false;
            }
            return true;
        }
    }
}

// Reads until PeekHeaderType finds no further record. A failed record ends the walk, since the
// start of the next one is then unknown; those read before it are kept. The file is closed in
// either case.
bool CXRITFile::ReadRemainingHeaders() {
    uint8_t type = 0;
    bool whole = true;
    while (PeekHeaderType(&type)) {
        if (!ReadHeader(type)) {
            whole = false;
            break;
        }
    }
    CloseFile();
    return whole;
}

bool CXRITFile::OpenWithAllHeaders(const std::string& path, bool deleteOnClose) {
    ResetHeaders();
    const bool opened = CXRITFile::Open(path, deleteOnClose);
    // Tests IsOpen and not the result, so a file too short for its declared headers still yields
    // what it has. A damaged later record does not change the returned value.
    if (IsOpen()) {
        ReadRemainingHeaders();
        // Drops answers that may have been worked out before all the records were in.
        ClearCache(false);
    }
    return opened;
}

bool CXRITFile::ReadKeptHeader(uint8_t type, size_t minLength) {
    // Kept among the other records, read whole within the file's real size.
    const size_t before = m_otherHeaders.size();
    // The qualified call runs this class's reader even if a derived class has its own. The type
    // must be one without a case there, or m_otherHeaders does not grow. A record that is too
    // short gives false but stays in the buffer.
    if (!CXRITFile::ReadHeader(type)) return false;
    return m_otherHeaders.size() - before >= minLength;
}

std::string CXRITFile::GetOtherHeaderText(uint8_t type) const {
    // Asks for three prefix bytes and at least one of text, so the subtraction below cannot wrap.
    // Length bytes 0x00 0x0A give 7 characters.
    const uint8_t* r = FindOtherHeader(type, 4);
    if (!r) return {};
    // The record was kept whole only when the file held all of it.
    return std::string(reinterpret_cast<const char*>(r + 3), static_cast<size_t>(r[1] << 8 | r[2]) - 3u);
}

std::string CXRITFile::GetAnnotationName() const {
    if (m_annotationHeader.recordLength == 0 || m_annotationHeader.text.empty()) return {};
    return PlainNameComponent(m_annotationHeader.text);
}

// With reset true this does the same as Reset; otherwise only the header records and the cache go.
void CXRITFile::Clear(bool reset) {
    if (reset) CAcquiredFile::Clear(false);
    ResetHeaders();
}

// Takes the value from the first record that gives a clear one, up to the semicolon or the end of
// the text. In "Mode = A;Band = 3", Mode gives A and Band gives 3. An empty result can mean either
// a missing key or an empty value.
std::string CXRITFile::GetAncillaryValue(const std::string& key) const {
    if (key.empty()) return {};
    const std::string needle = key + " = ";
    for (const auto& record : m_ancillaryTextHeaders) {
        const std::string& text = record.text;
        const size_t at = text.find(needle);
        if (at == std::string::npos) continue;
        const size_t from = at + needle.size();
        const size_t semicolon = text.find(';', from);
        // With no semicolon but another equals sign ahead, the end of the value cannot be told, as
        // in "Mode = A Band = 3", so the next record is tried.
        if (semicolon == std::string::npos && text.find('=', from) != std::string::npos) continue;
        return text.substr(from, semicolon == std::string::npos ? std::string::npos : semicolon - from);
    }
    return {};
}

// The pointer leads into m_otherHeaders at the record's type byte and is valid only until that
// buffer is changed.
const uint8_t* CXRITFile::FindOtherHeader(uint8_t type, uint16_t minLength) const {
    size_t at = 0;
    return FindKeptXRITRecord(m_otherHeaders, type, minLength, &at) ? m_otherHeaders.data() + at : nullptr;
}

uint8_t* CXRITFile::FindOtherHeader(uint8_t type, uint16_t minLength) {
    // as_const selects the const overload; without it this function would call itself. The object
    // is not const here, so casting const away again is allowed.
    return const_cast<uint8_t*>(std::as_const(*this).FindOtherHeader(type, minLength));
}

// A known name gets its code only with withCode set and codeOnlyIfUnnamed clear: type 2 gives
// "Alpha-numeric text (2)" or just the name. An unknown type shows its code whenever withCode is
// set, so 7 gives "Unknown (7)".
std::string XRITFileTypeName(int32_t type, bool withCode, bool codeOnlyIfUnnamed) {
    static const char* const kNames[] = {"Image data", "GTS message", "Alpha-numeric text", "Encryption key message"};
    if (type >= 0 && type <= 3) {
        std::string text = kNames[type];
        if (withCode && !codeOnlyIfUnnamed) text += StrFormat(" (%d)", type);
        return text;
    }
    return withCode ? StrFormat("Unknown (%d)", type) : "Unknown";
}

std::string XRITCompressionName(int32_t flag, bool withCode, bool codeOnlyIfUnnamed) {
    static const char* const kNames[] = {"None", "Lossless", "Lossy"};
    if (flag >= 0 && flag <= 2) {
        std::string text = kNames[flag];
        if (withCode && !codeOnlyIfUnnamed) text += StrFormat(" (%d)", flag);
        return text;
    }
    return withCode ? StrFormat("Unknown (%d)", flag) : "Unknown";
}

std::string XRITServiceName(int32_t service) {
    switch (service) {
        case 0: return "LRIT";
        case 1: return "HRIT";
        case 2: return "UHRIT";
        default: return "Unknown";
    }
}

// Reads exactly count digits, so "0130" gives 130; a range past the end or any other character
// gives -1. Keep count at nine or less, so that the value fits an int.
int XRITNameDigits(const std::string& text, size_t at, size_t count) {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Only underscores at the end are removed, as padding: "IR_108___" becomes "IR_108". A range past
// the end gives an empty string.
std::string XRITNamePiece(const std::string& text, size_t at, size_t count) {
    if (at + count > text.size()) return {};
    std::string piece = text.substr(at, count);
    while (!piece.empty() && piece.back() == '_') piece.pop_back();
    return piece;
}

std::string XRITDefaultProductName(int32_t type) {
    switch (type) {
        case 0: return "Product";
        case 1:
        case 3: return "Message";
        case 2: return "Text";
        // The empty name tells GetNextProductName to ask the base class.
        default: return {};
    }
}

}  // namespace halvarn
