/*
 * Holds the path, name, optional open handle and cached properties of one data file, and supplies
 * the default answers for files about which nothing more is known. Composite methods such as
 * GetDescription, GetPreviewName and ReadData call the simple getters, so a derived class that
 * overrides those changes the composites too. Open or SetPath gives the object its file; Clear and
 * the destructor close it and delete it when it is marked so. Values flagged as fixed outlive an
 * ordinary clear. The functions at the end turn codes into texts and check file names.
 */
#include "transport/acquired_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "foundation/path_utils.h"
#include "platform/file_helpers.h"
#include "platform/format.h"

namespace halvarn {

namespace {

std::string NameOfPath(const std::string& path) {
    std::string name;
    if (!GetFileName(path, name)) name.clear();
    return name;
}

std::string WithoutExtension(const std::string& text) {
    std::string out;
    // Text from which no extension can be removed comes back whole, so callers can append a suffix
    // either way.
    if (!RemoveFileExtension(text, out)) return text;
    return out;
}

}  // namespace

// The forced form resets the service and spacecraft codes without regard to their fixed flags.
CAcquiredFile::CAcquiredFile() { ClearCache(true); }

CAcquiredFile::CAcquiredFile(const std::string& path) : CAcquiredFile() { SetPath(path); }

CAcquiredFile::~CAcquiredFile() {
    CloseFile();
    // Deletion goes by the current path, so it follows a rename made through this object; a file
    // already moved away by others is simply not found.
    if (m_bDeleteOnClose && !m_strPath.empty()) std::remove(m_strPath.c_str());
}

CAcquiredFile& CAcquiredFile::CopyFrom(const CAcquiredFile& other) {
    // Without this test, copying an object onto itself would delete its own data file when it is
    // marked for deletion.
    if (&other == this) return *this;
    // The old file is closed and, if marked, deleted before the path is overwritten, as nothing
    // would name it afterwards. The other object's handle is not taken over.
    CloseFile();
    if (m_bDeleteOnClose && !m_strPath.empty()) std::remove(m_strPath.c_str());
    m_strPath = other.m_strPath;
    m_strName = other.m_strName;
    m_nDataTime = other.m_nDataTime;
    m_nArchiveTime = other.m_nArchiveTime;
    m_bArchiveTimeFixed = other.m_bArchiveTimeFixed;
    m_nByteOrder = other.m_nByteOrder;
    m_nCounterStamp = other.m_nCounterStamp;
    m_bStampInName = other.m_bStampInName;
    const bool dataTimeKnown = other.m_bDataTimeKnown;
    const bool byteOrderKnown = other.m_bByteOrderKnown;
    const int64_t dataTime = other.m_nDataTime;
    const int32_t byteOrder = other.m_nByteOrder;
    // A fixed code is copied together with its flag, which is what carries it through the unforced
    // ClearCache below.
    if (other.m_bServiceCodeFixed) {
        m_nServiceCode = other.m_nServiceCode;
        m_bServiceCodeKnown = true;
        m_bServiceCodeFixed = true;
    }
    if (other.m_bSpacecraftCodeFixed) {
        m_nSpacecraftCode = other.m_nSpacecraftCode;
        m_bSpacecraftCodeKnown = true;
        m_bSpacecraftCodeFixed = true;
    }
    ClearCache(false);
    // The cache clear forgets the data time and byte order; they were copied, not derived.
    m_nDataTime = dataTime;
    m_bDataTimeKnown = dataTimeKnown;
    m_nByteOrder = byteOrder;
    m_bByteOrderKnown = byteOrderKnown;
    return *this;
}

// Unforced, so a fixed archive time and fixed service and spacecraft codes stay.
void CAcquiredFile::Reset() { Clear(false); }

std::string CAcquiredFile::GetCanonicalName(bool /*canonical*/, bool fullPath, bool /*useCache*/) {
    return fullPath ? m_strPath : m_strName;
}

bool CAcquiredFile::Open(const std::string& path, bool deleteOnClose) {
    // The old file goes before the new one is tried: after a failed open the object has no path,
    // and the earlier file is closed and, if marked, deleted.
    Clear(false);
    if (path.empty()) return false;
    m_pFile = std::fopen(path.c_str(), "rb");
    if (!m_pFile) return false;
    SetPath(path);
    m_bDeleteOnClose = deleteOnClose;
    int64_t created = 0;
    // The file's creation time serves as the data time, or the current time if it cannot be read.
    // The known flag stays false, as nothing was read from the data itself.
    m_nDataTime = GetFileCreationTimeSeconds(path, created) ? created : static_cast<int64_t>(std::time(nullptr));
    // A tick count, not a date: it only serves to tell names apart, as 16 hexadecimal digits in
    // RenameToCanonicalName and GetPreviewName.
    m_nCounterStamp = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return true;
}

// The default has no headers to write, so a usable stream is all that success needs.
bool CAcquiredFile::WriteHeaders(std::FILE* file) { return file != nullptr; }

uint64_t CAcquiredFile::GetHeaderLength() { return 0; }
uint64_t CAcquiredFile::GetDataOffset() { return 0; }
uint64_t CAcquiredFile::GetDataLengthBits() { return GetDataLength() * 8; }

// Asks by path, so it needs no open handle and sees the size at the moment of the call. The result
// is -1 for an empty path, a failed stat or anything but a regular file, such as a folder.
int64_t CAcquiredFile::MeasureFile() const {
    if (m_strPath.empty()) return -1;
    struct stat st {};
    if (::stat(m_strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// An unmeasurable file and an empty one both give 0; a caller that must tell them apart uses
// MeasureFile, as ReadData does.
uint64_t CAcquiredFile::GetDataLength() {
    const int64_t size = MeasureFile();
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

// Joins product names with "+", so "A" and "B" appear as "A+B"; with the defaults all five parts
// read "Unknown". When it rebuilds the text it moves the shared product cursor, so it must not be
// called in the middle of another walk through the names.
std::string CAcquiredFile::GetDescription(bool useCache) {
    if (!useCache || m_strDescription.empty()) {
        std::string names, name;
        bool more = GetFirstProductName(&name, useCache);
        bool first = true;
        while (more) {
            if (!first && !names.empty()) names += "+";
            names += name;
            first = false;
            name.clear();
            more = GetNextProductName(&name, useCache);
        }
        m_strDescription = StrFormat("%s, %s, %s, %s, %s", GetServiceName(useCache).c_str(),
                                     GetSourceName(useCache).c_str(), GetTypeName(false, true, useCache).c_str(),
                                     GetSubtypeName(useCache).c_str(), names.c_str());
    }
    return m_strDescription;
}

int32_t CAcquiredFile::GetServiceCode(bool) { return -1; }
std::string CAcquiredFile::GetServiceName(bool) { return "Unknown"; }
int32_t CAcquiredFile::GetDataType(bool) { return -1; }
std::string CAcquiredFile::GetSourceName(bool) { return "Unknown"; }
int32_t CAcquiredFile::GetTypeCode(bool) { return -1; }

std::string CAcquiredFile::GetTypeName(bool withCode, bool /*codeOnlyIfUnnamed*/, bool useCache) {
    std::string text = "Unknown";
    const int32_t code = GetTypeCode(useCache);
    // A code of 5 gives "Unknown (5)"; -1 means no code and adds nothing.
    if (withCode && code != -1) text += StrFormat(" (%d)", code);
    return text;
}

std::string CAcquiredFile::GetSubtypeName(bool) { return "Unknown"; }

// Starts a walk through the names. A filled list is rewound to entry 0; with an empty one the
// cursor is -1 and GetNextProductName supplies the single name. Without the cache the list is
// dropped first.
bool CAcquiredFile::GetFirstProductName(std::string* out, bool useCache) {
    if (!useCache) m_productNames.clear();
    m_nProductCursor = m_productNames.empty() ? -1 : 0;
    return GetNextProductName(out, useCache);
}

// Stores the one name of a single-product file and hands it out at once. The list has to be empty
// on entry: cursor 1 then lies past the only entry and ends the walk, while with one name already
// present it would give out the new name a second time.
bool CAcquiredFile::TakeOnlyProductName(const std::string& name, std::string* out) {
    try {
        m_productNames.push_back(name);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_nProductCursor = 1;
    *out = name;
    return true;
}

bool CAcquiredFile::GetNextProductName(std::string* out, bool /*useCache*/) {
    if (!out) return false;
    if (!m_productNames.empty()) {
        // With two names the cursor gives entries 0 and 1, then stands at 2 and the walk ends. A
        // cursor of -1 also means finished.
        if (m_nProductCursor >= 0 && m_nProductCursor <= static_cast<int>(m_productNames.size()) - 1) {
            *out = m_productNames[static_cast<size_t>(m_nProductCursor++)];
            return true;
        }
        return false;
    }
    // With no list yet, text already in the output is taken as the name, so callers pass an empty
    // string to get "Unknown". The name is stored and the cursor set to -1, which makes the next
    // call return false.
    if (out->empty()) *out = "Unknown";
    m_productNames.push_back(*out);
    m_nProductCursor = -1;
    return true;
}

int32_t CAcquiredFile::GetChannelKind(const std::string&, bool) { return -1; }

std::string CAcquiredFile::GetChannelKindName(const std::string& channel, bool shortForm, bool useCache) {
    return ChannelKindName(GetChannelKind(channel, useCache), shortForm);
}

int32_t CAcquiredFile::GetPlaneKind(const std::string& channel, bool useCache) {
    return PlaneKindOfChannelKind(GetChannelKind(channel, useCache));
}

int32_t CAcquiredFile::GetChannelNumber(const std::string&, bool) { return 0; }
double CAcquiredFile::GetWavelength(const std::string&, bool) { return 0.0; }
int32_t CAcquiredFile::GetSpacecraftCode(bool) { return -1; }

std::string CAcquiredFile::GetSpacecraftName(bool useCache) {
    const int32_t code = GetSpacecraftCode(useCache);
    // Code 0 would read "None" in the name table and -1 the unknown text; both give an empty name
    // here instead.
    if (code == -1 || code == 0) return {};
    return SatelliteNameText(code, {});
}

int32_t CAcquiredFile::GetPassDirection() { return 0; }
std::string CAcquiredFile::GetPassDirectionName(bool) { return {}; }

// Asks the file system each time and falls back to the stored data time if there is no path or no
// answer.
int64_t CAcquiredFile::GetFileTime() {
    int64_t created = 0;
    if (!m_strPath.empty() && GetFileCreationTimeSeconds(m_strPath, created)) return created;
    return m_nDataTime;
}

int64_t CAcquiredFile::GetTime(bool) { return m_nDataTime; }
int64_t CAcquiredFile::GetTimeStamp() { return m_nDataTime; }
int32_t CAcquiredFile::GetSequenceNumber(bool) { return 1; }
int32_t CAcquiredFile::GetSegmentNumber(bool) { return 1; }
int32_t CAcquiredFile::GetFirstSegmentNumber(bool) { return 1; }
int32_t CAcquiredFile::GetLastSegmentNumber(bool) { return 1; }
int32_t CAcquiredFile::GetSegmentCount(bool) { return 1; }
bool CAcquiredFile::IsImage(bool) { return false; }
int32_t CAcquiredFile::GetColumns(const std::string&, bool) { return 0; }
int32_t CAcquiredFile::GetLines(const std::string&, bool) { return 0; }
int32_t CAcquiredFile::GetBitsPerPixel(const std::string&, bool) { return 0; }

int32_t CAcquiredFile::GetSignificantBits(const std::string& channel, bool useCache) {
    return GetBitsPerPixel(channel, useCache);
}

int32_t CAcquiredFile::GetSegmentFirstColumn(const std::string&, bool) { return 0; }

int32_t CAcquiredFile::GetSegmentFirstLine(const std::string& channel, bool useCache) {
    return (GetSegmentNumber(useCache) - GetFirstSegmentNumber(useCache)) * GetLines(channel, useCache);
}

int32_t CAcquiredFile::GetImageLines(const std::string& channel, bool useCache) {
    return GetLines(channel, useCache) * GetSegmentCount(useCache);
}

bool CAcquiredFile::IsThermalChannel(const std::string&, bool) { return false; }
bool CAcquiredFile::IsColumnOrderReversed(bool) { return false; }
bool CAcquiredFile::IsLineOrderReversed(bool) { return false; }
bool CAcquiredFile::IsEncrypted(bool) { return false; }

// Only flags change, not the file's contents. The known flag marks "not encrypted" as settled
// rather than undetermined; ClearCache undoes all three.
bool CAcquiredFile::MarkDecrypted() {
    m_bDecrypted = true;
    m_bEncrypted = false;
    m_bEncryptedKnown = true;
    return true;
}

// By default the decrypted, decompressed and image base names are all the file's present name.
std::string CAcquiredFile::GetDecryptedName(bool fullPath) { return fullPath ? m_strPath : m_strName; }
bool CAcquiredFile::IsCompressed(bool) { return false; }
int32_t CAcquiredFile::GetCompressionCode(bool) { return -1; }

std::string CAcquiredFile::GetCompressionName(bool withCode, bool /*codeOnlyIfUnnamed*/, bool useCache) {
    std::string text = "Unknown";
    const int32_t code = GetCompressionCode(useCache);
    if (withCode && code != -1) text += StrFormat(" (%d)", code);
    return text;
}

// The counterpart of MarkDecrypted for compression, equally limited to the flags.
bool CAcquiredFile::MarkDecompressed() {
    m_bDecompressed = true;
    m_bCompressed = false;
    m_bCompressedKnown = true;
    return true;
}

int32_t CAcquiredFile::GetByteOrder(bool) { return m_nByteOrder; }
CCalibration* CAcquiredFile::CreateCalibration(bool) { return nullptr; }

std::string CAcquiredFile::GetDecompressedName(bool fullPath, bool) { return fullPath ? m_strPath : m_strName; }
std::string CAcquiredFile::GetImageBaseName(bool fullPath, bool) { return fullPath ? m_strPath : m_strName; }

std::string CAcquiredFile::GetPreviewName(const std::string& product, bool fullPath, bool withStamp, bool useCache) {
    // For "IMG.dat" and product "P" the result is "IMG P preview"; it has no extension and carries
    // the mark that IsPreviewFileName looks for.
    std::string name = WithoutExtension(GetImageBaseName(fullPath, useCache));
    // The product is added only if it differs from the file's own product text, so a
    // single-product file does not repeat it. With several products that text is a fixed phrase,
    // and each real name is added.
    if (!product.empty() && product != GetProductText(useCache)) name += " " + product;
    if (m_bStampInName && withStamp) name += StrFormat(" %016llX", static_cast<unsigned long long>(m_nCounterStamp));
    return name + " preview";
}

std::string CAcquiredFile::GetInfoName(bool fullPath, bool useCache) {
    return WithoutExtension(GetImageBaseName(fullPath, useCache)) + ".info";
}

// --- Non-virtual ------------------------------------------------------------------------------

void CAcquiredFile::SetPath(const std::string& path) {
    // Path and name are changed together here to keep them in step. The cache and the
    // delete-on-close mark are untouched, so that mark now applies to the new path.
    m_strPath = path;
    m_strName = NameOfPath(path);
}

bool CAcquiredFile::CloseFile() {
    // Closing twice counts as success, so the callers need not check for a handle.
    if (!m_pFile) return true;
    const bool ok = std::fclose(m_pFile) == 0;
    // Dropped even if fclose reports an error, since the stream may not be used again in either
    // case.
    m_pFile = nullptr;
    return ok;
}

void CAcquiredFile::Clear(bool resetArchiveTime) {
    CloseFile();
    // Must come before the path is cleared, or the marked file would stay on disk.
    if (m_bDeleteOnClose && !m_strPath.empty()) std::remove(m_strPath.c_str());
    m_strPath.clear();
    m_strName.clear();
    m_strNameRefusal.clear();
    if (!m_bArchiveTimeFixed || resetArchiveTime) {
        m_nArchiveTime = 0;
        m_bArchiveTimeFixed = false;
    }
    ClearCache(resetArchiveTime);
}

// Puts every derived value back to undetermined while path, name and stamp stay. Without force,
// fixed service and spacecraft codes are kept. Data time and byte order are lost too, so a caller
// that needs them must save and restore them, as CopyFrom does.
void CAcquiredFile::ClearCache(bool force) {
    m_strDescription.clear();
    if (!m_bServiceCodeFixed || force) {
        m_nServiceCode = -1;
        m_bServiceCodeKnown = false;
        m_bServiceCodeFixed = false;
    }
    if (!m_bSpacecraftCodeFixed || force) {
        m_nSpacecraftCode = -1;
        m_bSpacecraftCodeKnown = false;
        m_bSpacecraftCodeFixed = false;
    }
    m_nTypeCode = -1;
    m_bTypeCodeKnown = false;
    m_nChannelKind = m_nChannelNumber = m_nColumns = m_nLines = -1;
    m_nBitsPerPixel = m_nSignificantBits = m_nCompressionCode = m_nCalibrationKind = -1;
    m_strSourceName.clear();
    m_strSubtypeName.clear();
    m_strProductText.clear();
    m_productNames.clear();
    m_nProductCursor = -1;
    for (auto& table : m_channelTables) table.clear();
    std::fill(std::begin(m_channelScalars), std::end(m_channelScalars), -1);
    m_wavelengthTable.clear();
    m_dWavelength = -1.0;
    m_nDataTime = kUnknownTime;
    m_bDataTimeKnown = false;
    m_nSegmentNumber = m_nFirstSegment = m_nLastSegment = m_nSegmentCount = 0;
    // Each yes-or-no value has a known flag beside it, as false alone could not be told from not
    // yet determined.
    m_bIsImage = m_bIsImageKnown = m_bThermal = m_bThermalKnown = false;
    m_bEncrypted = m_bEncryptedKnown = m_bCompressed = m_bCompressedKnown = false;
    m_bByteOrderKnown = false;
    m_bDecrypted = m_bDecompressed = false;
    m_nByteOrder = -1;
}

std::string CAcquiredFile::GetProductText(bool useCache) {
    if (!useCache || m_strProductText.empty()) {
        std::string name;
        if (GetFirstProductName(&name, useCache)) {
            m_strProductText = name;
            std::string next;
            // A second name is enough to decide, so the walk stops there. It uses the same cursor
            // as GetDescription and disturbs any walk under way.
            if (GetNextProductName(&next, useCache)) m_strProductText = "(multiple products)";
        } else {
            m_strProductText = "Unknown";
        }
    }
    return m_strProductText;
}

// Returns true only if the file was moved: a name that is already right gives false, as does a
// failed move. The output path names the file where it now is in either case. With the default
// canonical name, which is the present path, nothing is moved.
bool CAcquiredFile::RenameToCanonicalName(std::string* outPath) {
    std::string target = GetCanonicalName(true, true, true);
    bool moved = false;
    if (!target.empty() && target != m_strPath && !m_strPath.empty()) {
        // An open handle follows the file on POSIX; the move leaves it usable.
        bool stamped = false;
        if (MoveFilePath(m_strPath, target, false)) {
            moved = true;
        } else {
            std::string extension, stem;
            GetFileExtension(target, extension, 1, true);
            stem = WithoutExtension(target);
            // If the plain name cannot be used, one more try is made with the stamp between stem
            // and extension, so a stamp of 255 adds " 00000000000000FF".
            target = stem + StrFormat(" %016llX", static_cast<unsigned long long>(m_nCounterStamp)) + extension;
            moved = MoveFilePath(m_strPath, target, false);
            stamped = moved;
        }
        if (moved) {
            // The path changes only after a successful move, so it keeps naming a file that
            // exists. The stamp flag tells GetPreviewName that this name needed a stamp.
            SetPath(target);
            m_bStampInName = stamped;
        }
    }
    if (outPath) *outPath = m_strPath;
    return moved;
}

// Loads the data part behind the headers into a buffer whose size is rounded up to the alignment.
// It opens its own stream, so the position of the object's handle does not matter.
bool CAcquiredFile::ReadData(std::vector<uint8_t>& buffer, uint64_t& size, uint32_t alignment, bool shrink) {
    buffer.clear();
    size = 0;
    if (alignment == 0) alignment = 1;
    std::FILE* file = m_strPath.empty() ? nullptr : std::fopen(m_strPath.c_str(), "rb");
    if (!file) return false;
    // Closes the stream on each of the many returns below.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    const int64_t fileSize = MeasureFile();
    const uint64_t offset = GetDataOffset();
    if (fileSize < 0) return false;
    // A file that ends with its headers has no data, which counts as success with an empty buffer
    // and size 0.
    if (offset >= static_cast<uint64_t>(fileSize)) return true;
    uint64_t length = std::min<uint64_t>(GetDataLength(), std::numeric_limits<uint32_t>::max());
    // errno 0: no fault of reading, the headers' own.
    if (length == 0) return errno = 0, false;
    // A length no file of this size can hold is a damaged header: nothing is allocated for it.
    if (length > static_cast<uint64_t>(fileSize)) return errno = 0, false;
    // Rounds up: 10 bytes at alignment 4 become (10 + 3) / 4 * 4 = 12. The read asks for all 12,
    // so the padding holds the file's following bytes, if there are some, and zeros otherwise.
    const uint64_t allocated = (length + alignment - 1) / alignment * alignment;
    try {
        buffer.assign(allocated, 0);
    } catch (const std::bad_alloc&) {
        buffer.clear();
        errno = ENOMEM;
        return false;
    }
    if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        buffer.clear();
        return false;
    }
    const size_t got = std::fread(buffer.data(), 1, allocated, file);
    if (std::ferror(file)) {
        buffer.clear();
        return false;
    }
    size = allocated;
    // Applies only if the file ends before the length its headers give. With offset 100, file size
    // 106, length 10 and alignment 4, 6 bytes are read and the size drops from 12 to 8; without
    // shrink it stays 12 with a zero tail.
    if (got < allocated && shrink && static_cast<uint64_t>(fileSize) - offset < length) {
        size = (got + alignment - 1) / alignment * alignment;
        buffer.resize(size);
    }
    return got > 0;
}

bool CAcquiredFile::ReadDataAsText(std::string& text) {
    text.clear();
    const int64_t fileSize = MeasureFile();
    const uint64_t offset = GetDataOffset();
    if (fileSize < 0 || offset >= static_cast<uint64_t>(fileSize)) return false;
    uint64_t length = std::min<uint64_t>(GetDataLength(), std::numeric_limits<int32_t>::max());
    // Unlike ReadData, a length beyond the end of the file is cut to what remains, so a shortened
    // text can still be read.
    length = std::min<uint64_t>(length, static_cast<uint64_t>(fileSize) - offset);
    std::FILE* file = std::fopen(m_strPath.c_str(), "rb");
    if (!file) return false;
    text.resize(length);
    size_t got = 0;
    if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && length > 0)
        got = std::fread(text.data(), 1, length, file);
    std::fclose(file);
    // Trims the text to the bytes really read, down to nothing if the seek failed.
    text.resize(got);
    // A zero byte marks the data as not being text; the result is then false although the text has
    // been filled.
    return std::memchr(text.data(), 0, text.size()) == nullptr;
}

// Picks one field of a separated text, counted from 0 at the front or from -1 at the back: in
// "A_B_C", 0 is "A" and -1 is "C". With too few fields it returns false and leaves the output
// alone; a null output merely tests whether the field exists.
bool CAcquiredFile::GetField(const std::string& text, int index, const std::string& separator, std::string* field,
                             bool rest) {
    if (separator.empty()) return false;
    const bool fromEnd = index < 0;
    std::string subject = text;
    unsigned wanted = static_cast<unsigned>(index);
    if (fromEnd) {
        std::reverse(subject.begin(), subject.end());
        // Turns -1 into 0 steps and -2 into 1 over the reversed text. The wider type lets even the
        // lowest int be negated without overflow.
        wanted = static_cast<unsigned>(-(static_cast<int64_t>(index))) - 1;
    }
    size_t start = 0;
    for (unsigned i = 0; i < wanted; ++i) {
        const size_t at = subject.find(separator, start);
        if (at == std::string::npos) return false;
        start = at + separator.size();
    }
    if (field) {
        size_t end = subject.find(separator, start);
        // With rest the field runs on to the end of the search: index 1 of "A_B_C" gives "B_C".
        // From the back it takes in all that precedes, so -2 gives "A_B".
        if (end == std::string::npos || rest) end = subject.size();
        *field = subject.substr(start, end - start);
        if (fromEnd) std::reverse(field->begin(), field->end());
    }
    return true;
}

bool CAcquiredFile::GetNameField(int index, const std::string& separator, std::string* field, bool rest) const {
    return GetField(m_strName, index, separator, field, rest);
}

std::string CAcquiredFile::InFolderOf(const std::string& path, const std::string& name) {
    std::string folder;
    if (!GetFolderPath(path, folder) || folder.empty()) return name;
    // The test keeps the root folder from giving a double slash; a path without a folder returns
    // the bare name.
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string CAcquiredFile::PlainNameComponent(const std::string& name) {
    // Both kinds of slash count as separators, so "a\b.txt" gives "b.txt". The last part must
    // still pass the name check: "a/.." gives an empty string.
    const size_t cut = name.find_last_of("/\\");
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    return IsSafeFileName(last) ? last : std::string();
}

// Refuses a name at the first rule it breaks and puts the reason in why, if given; an accepted
// name leaves why unchanged.
bool CAcquiredFile::IsSafeFileName(const std::string& name, std::string* why) {
    auto refuse = [why](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (name.empty()) return refuse("empty");
    if (name == "." || name == "..") return refuse("a folder reference");
    if (name.size() > 255) return refuse("longer than 255 bytes");
    // Read as unsigned, so bytes from 0x80 up, as in UTF-8 names, are not taken for negative
    // values below 0x20 and refused.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\') return refuse("holds a path separator");
        if (c < 0x20 || c == 0x7f) return refuse("holds a control character");
    }
    // Goes beyond the exact match above: two dots in a row are refused anywhere, so "a..b" fails
    // as well.
    if (name.find("..") != std::string::npos) return refuse("holds \"..\"");
    return true;
}

// --- Texts ----------------------------------------------------------------------------------------

std::string ChannelKindName(int32_t kind, bool shortForm) {
    static const char* const kLong[] = {"Visible", "Infra-red", "Near infra-red", "Water vapour",
                                        "Classification", "Chart", "Product"};
    static const char* const kShort[] = {"Vis", "IR", "NIR", "WV", "Class", "Chart", "Product"};
    // Both tables are indexed by the kind, so they must keep the same order and this limit must
    // follow their length.
    if (kind < 0 || kind > 6) return "Unknown";
    return shortForm ? kShort[kind] : kLong[kind];
}

// The kind is the index: 2 gives 6, and values outside 0 to 6, such as the default -1, give 0.
int32_t PlaneKindOfChannelKind(int32_t kind) {
    static const int32_t kMap[] = {1, 2, 6, 3, 7, 4, 8};
    return kind >= 0 && kind <= 6 ? kMap[kind] : 0;
}

// A numbering separate from the plane kinds: kind 2 is 4 here but 6 there, so the two results
// cannot be exchanged. Kind 5 has no case and gives 0, like an unknown kind.
int32_t MapChannelKindForOutput(int32_t kind) {
    switch (kind) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 4;
        case 3: return 3;
        case 4: return 5;
        case 6: return 9;
        default: return 0;
    }
}

std::string ByteOrderName(int32_t order) {
    if (order == 0) return "Little-endian";
    if (order == 1) return "Big-endian";
    return "Unknown";
}

std::string SatelliteNameText(int32_t code, const std::string& name) {
    // A name passed in wins, whatever the code.
    if (!name.empty()) return name;
    // The satellite codes of the image-display document, shared by the acquired files'
    // spacecraft names; code 15 was never given out.
    static const char* const kNames[] = {
        "None", "METEOSAT", "GOES-E", "GOES-W", "GMS", "GOMS", "MDD", "NOAA", "METEOR", "OKEAN",
        "SeaStar", "NOAA", "Feng Yun 1C", "METEOSAT 8 (MSG-1)", "METEOSAT (MSG)", nullptr,
        "METEOSAT 5", "METEOSAT 7", "GOES-9", "GOES-10", "GOES-12", "MTSAT-1R", "MTSAT-2", "GOES-11",
        "GOES-13", "METEOSAT 9 (MSG-2)", "METEOSAT 10 (MSG-3)", "METEOSAT 6", "Metop", "DMSP", "MTSAT",
        "NWS", "GOES-14", "GOES-15", "COMS-1", "CMDPS Analysis", "NWP Product", "GOCI Image",
        "Typhoon Track", "Electro-L1", "Electro-L2", "HimawariCast", "Himawari-6", "Himawari-7",
        "Himawari-8", "Himawari-9", "GOES-16", "GOES-17", "GOES-18", "GOES-19", "Himawari", "EMWIN",
        "METEOSAT 11 (MSG-4)", "Terra", "Aqua", "Suomi NPP", "JPSS-1 (NOAA-20)", "GEO-KOMPSAT-2A",
        "Feng Yun 3A", "Feng Yun 3B", "Feng Yun 3C", "Feng Yun 3D", "Feng Yun 3E", "Feng Yun 3F",
        "Feng Yun 3G", "Feng Yun 3H", "JPSS-2 (NOAA-21)", "RGB Product", "MTG-I1", "MTG-I2", "MTG-I3",
        "MTG-I4", "MTG-S1", "MTG-S2"
    };
    // The code is the position in the table, so new names belong at the end, where this count
    // takes them in by itself. The null entry holds place 15, which keeps "METEOSAT 5" at 16.
    constexpr int32_t kCount = static_cast<int32_t>(sizeof kNames / sizeof kNames[0]);
    if (code < 0 || code >= kCount || kNames[code] == nullptr) return "(unknown satellite)";
    return kNames[code];
}

bool IsPreviewFileName(const std::string& name) {
    // The search starts at position 1 because something must stand before the mark: "A preview"
    // and "A preview.png" match, " preview" alone does not.
    return name.size() > 1 && name.find(" preview", 1) != std::string::npos;
}

}  // namespace halvarn
