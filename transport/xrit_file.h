#pragma once
// CXRITFile: the acquired file of every LRIT, HRIT and UHRIT file. It holds the header records
// of the LRIT/HRIT file format, reads them one at a time from the open data file,
// answers the generic questions from them and writes them back in front of new data.
// Every multi-byte field is big-endian in the file and kept in host order here. A record is
// present when its record length is not 0. Mission classes derive from it, read their own
// record types (128 and above) and hand the rest to ReadHeader.
#include <cstdint>
#include <string>
#include <vector>

#include "transport/acquired_file.h"

namespace halvarn {

struct TXRITPrimaryHeader {
    static constexpr uint16_t kLength = 16;
    uint8_t headerType = 0;
    uint16_t recordLength = 0;
    uint8_t fileTypeCode = 0;
    uint32_t totalHeaderLength = 0;
    uint64_t dataFieldLength = 0;  // bits
};

struct TXRITImageStructureHeader {
    static constexpr uint16_t kLength = 9;
    uint8_t headerType = 0;
    uint16_t recordLength = 0;
    uint8_t NB = 0;
    uint16_t NC = 0;
    uint16_t NL = 0;
    uint8_t compressionFlag = 0;
};

struct TXRITImageNavigationHeader {
    static constexpr uint16_t kLength = 51;
    uint8_t headerType = 0;
    uint16_t recordLength = 0;
    char projectionName[32] = {};
    int32_t CFAC = 0;
    int32_t LFAC = 0;
    int32_t COFF = 0;
    int32_t LOFF = 0;
};

// The variable records (image data function, annotation, ancillary text): the text is the
// record's bytes after the 3-byte prefix.
struct TXRITTextHeader {
    uint8_t headerType = 0;
    uint16_t recordLength = 0;
    std::string text;
};
using TXRITImageDataFunctionHeader = TXRITTextHeader;
using TXRITAnnotationHeader = TXRITTextHeader;
using TXRITAncillaryTextHeader = TXRITTextHeader;

struct TXRITTimeStampHeader {
    static constexpr uint16_t kLength = 10;
    uint8_t headerType = 0;
    uint16_t recordLength = 0;
    uint8_t pField = 0;
    uint16_t day = 0;           // days since 1958-01-01
    uint32_t milliseconds = 0;  // of the day
};

class CXRITFile : public CAcquiredFile {
public:
    enum HeaderType : uint8_t {
        kPrimary = 0,
        kImageStructure = 1,
        kImageNavigation = 2,
        kImageDataFunction = 3,
        kAnnotation = 4,
        kTimeStamp = 5,
        kAncillaryText = 6,
    };

    CXRITFile();
    ~CXRITFile() override;

    CAcquiredFile& CopyFrom(const CAcquiredFile& other) override;
    void Reset() override;
    std::string GetCanonicalName(bool canonical, bool fullPath, bool useCache) override;
    bool Open(const std::string& path, bool deleteOnClose) override;
    bool WriteHeaders(std::FILE* file) override;
    uint64_t GetHeaderLength() override;
    uint64_t GetDataOffset() override;
    uint64_t GetDataLengthBits() override;
    uint64_t GetDataLength() override;
    std::string GetServiceName(bool useCache) override;
    int32_t GetDataType(bool useCache) override;
    int32_t GetTypeCode(bool useCache) override;
    std::string GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    bool GetNextProductName(std::string* out, bool useCache) override;
    int64_t GetTimeStamp() override;
    bool IsImage(bool useCache) override;
    int32_t GetColumns(const std::string& channel, bool useCache) override;
    int32_t GetLines(const std::string& channel, bool useCache) override;
    int32_t GetBitsPerPixel(const std::string& channel, bool useCache) override;
    bool IsColumnOrderReversed(bool useCache) override;
    bool IsLineOrderReversed(bool useCache) override;
    bool IsCompressed(bool useCache) override;
    int32_t GetCompressionCode(bool useCache) override;
    std::string GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    bool MarkDecompressed() override;
    int32_t GetByteOrder(bool useCache) override;

    // Clears the cache (not forced), zeroes every record and drops the texts and other records.
    virtual void ResetHeaders();
    // Reads one record of the type at the current position of the open file.
    virtual bool ReadHeader(uint8_t type);

    // The type of the next record without moving; false at the end of the header part.
    bool PeekHeaderType(uint8_t* type);
    // Reads every record after the primary header until a read fails, then closes the file
    // (what a mission class does in its Open). True when the header part was read to its end.
    bool ReadRemainingHeaders();
    void Clear(bool reset);
    // The first record of the type among the other records kept as read, when it is at least
    // minLength bytes long; null otherwise. Mission classes read their records through it.
    const uint8_t* FindOtherHeader(uint8_t type, uint16_t minLength) const;
    uint8_t* FindOtherHeader(uint8_t type, uint16_t minLength);
    // The value of "key = value" (up to the next ';') in the first ancillary text that has it;
    // empty otherwise.
    std::string GetAncillaryValue(const std::string& key) const;
    // The text of the first kept record of the type (a mission's text record): its bytes after
    // the 3-byte prefix; empty when there is none.
    std::string GetOtherHeaderText(uint8_t type) const;
    // The annotation as one plain file-name component; empty when there is none.
    std::string GetAnnotationName() const;

    TXRITPrimaryHeader m_primaryHeader;
    TXRITImageStructureHeader m_imageStructureHeader;
    TXRITImageNavigationHeader m_imageNavigationHeader;
    TXRITImageDataFunctionHeader m_imageDataFunctionHeader;
    TXRITAnnotationHeader m_annotationHeader;
    TXRITTimeStampHeader m_timeStampHeader;
    std::vector<TXRITAncillaryTextHeader> m_ancillaryTextHeaders;  // in the order read
    std::vector<uint8_t> m_otherHeaders;                           // as in the file

protected:
    // The Open of a mission class: the generic Open, every further record, then the cache
    // cleared (the annotation and time stamp may change what the records said while they were
    // read one by one).
    bool OpenWithAllHeaders(const std::string& path, bool deleteOnClose);
    // Reads a mission record into the kept records; false when it is shorter than minLength
    // (which ends the header part).
    bool ReadKeptHeader(uint8_t type, size_t minLength);
    // Bytes of the open file from the current position to its end; -1 when unknown.
    int64_t RemainingBytes();
    bool ReadTextRecord(TXRITTextHeader& record);
};

// Stands for a mission's xRIT file class until the mission registers its own: the object
// carries the mission's class code and reads every header record when it opens, as the
// mission class would. For the GK-2A and GOES codes it also answers encryption and
// compression from the kept key and NOAA records, which is what the session layers ask.
class CXRITStandInFile : public CXRITFile {
public:
    explicit CXRITStandInFile(int32_t classCode) { SetClassCode(classCode); }
    bool Open(const std::string& path, bool deleteOnClose) override;
    bool IsEncrypted(bool useCache) override;
    bool MarkDecrypted() override;
    bool IsCompressed(bool useCache) override;
    int32_t GetCompressionCode(bool useCache) override;
    bool MarkDecompressed() override;
};

// The number written with exactly the digits text[at, at + count); -1 otherwise.
int XRITNameDigits(const std::string& text, size_t at, size_t count);
// text[at, at + count) without its trailing '_' fill; empty when text is shorter.
std::string XRITNamePiece(const std::string& text, size_t at, size_t count);

std::string XRITFileTypeName(int32_t type, bool withCode, bool codeOnlyIfUnnamed);
std::string XRITCompressionName(int32_t flag, bool withCode, bool codeOnlyIfUnnamed);
std::string XRITServiceName(int32_t service);
// The default product name of a file type; empty when the type has none.
std::string XRITDefaultProductName(int32_t type);

}  // namespace halvarn
