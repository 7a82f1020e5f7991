#pragma once
// The MSG xRIT file: every LRIT and HRIT file the EUMETCast ingesters take from their source
// folders (Meteosat images, prologues and epilogues, and the relayed products: Meteosat first
// generation, GOES, MTSAT, MPEF, texts, GTS and DCP messages, binary files). It reads the
// three MSG header records on top of the generic xRIT ones and answers most questions from
// fixed positions of the annotation text, which is the file's name. The UNS file, the plain
// user notification text disseminated beside them, takes every answer from its name.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/xrit_file.h"
#include "transport/xrit_kept_records.h"

namespace halvarn {

struct TMSGXRITKeyHeader {
    static constexpr uint16_t kLength = 12;
    uint8_t headerType = 0;
    uint16_t recordLength = 0;
    uint8_t keyNumber = 0;
    std::array<uint8_t, 8> seed{};  // byte for byte as received
};

// The segment records it shares with the Electro-L files.
using TMSGXRITSegmentIdentification = TXRITSegmentIdentification;
using TMSGXRITSegmentLineQuality = TXRITSegmentLineQuality;

struct TMSGXRITLineQualityHeader {
    uint8_t headerType = 0;
    uint16_t recordLength = 0;
};

class CMSGXRITFile : public CXRITFile {
public:
    enum HeaderType : uint8_t { kKeyHeader = 7, kSegmentIdentification = 128, kSegmentLineQuality = 129 };
    enum FileType : int32_t { kPrologue = 128, kEpilogue = 129, kDCPMessage = 130, kBinaryFile = 144 };

    CMSGXRITFile();
    ~CMSGXRITFile() override;

    CAcquiredFile& CopyFrom(const CAcquiredFile& other) override;
    void Reset() override;
    bool Open(const std::string& path, bool deleteOnClose) override;
    bool WriteHeaders(std::FILE* file) override;
    void Serialize(CArchiveStream& ar) override;
    int32_t GetServiceCode(bool useCache) override;
    std::string GetSourceName(bool useCache) override;
    std::string GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    std::string GetSubtypeName(bool useCache) override;
    bool GetNextProductName(std::string* out, bool useCache) override;
    int32_t GetChannelKind(const std::string& channel, bool useCache) override;
    std::string GetChannelKindName(const std::string& channel, bool shortForm, bool useCache) override;
    double GetWavelength(const std::string& channel, bool useCache) override;
    int32_t GetSpacecraftCode(bool useCache) override;
    int64_t GetTime(bool useCache) override;
    int32_t GetSequenceNumber(bool useCache) override;
    int32_t GetSegmentNumber(bool useCache) override;
    int32_t GetFirstSegmentNumber(bool useCache) override;
    int32_t GetLastSegmentNumber(bool useCache) override;
    int32_t GetSegmentCount(bool useCache) override;
    bool IsThermalChannel(const std::string& channel, bool useCache) override;
    bool IsEncrypted(bool useCache) override;
    bool MarkDecrypted() override;
    std::string GetDecryptedName(bool fullPath) override;
    int32_t GetCompressionCode(bool useCache) override;
    std::string GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    bool MarkDecompressed() override;
    CCalibration* CreateCalibration(bool useCache) override;
    std::string GetDecompressedName(bool fullPath, bool useCache) override;
    std::string GetImageBaseName(bool fullPath, bool useCache) override;
    void ResetHeaders() override;
    bool ReadHeader(uint8_t type) override;

    // What MarkDecompressed and a new data field length change, to undo them when the
    // decompressed file could not be written.
    struct TDecompressionMarks {
        TXRITPrimaryHeader primary;
        TXRITImageStructureHeader structure;
        TMSGXRITSegmentIdentification identification;
        std::string annotation;
    };
    TDecompressionMarks SaveDecompressionMarks() const;
    void RestoreDecompressionMarks(const TDecompressionMarks& marks);

    // The calibration type code of the file (-1: none); what CreateCalibration makes.
    int32_t GetCalibrationType(bool useCache);
    bool HasAnnotation() const { return m_annotationHeader.recordLength != 0 && !m_annotationHeader.text.empty(); }

    TMSGXRITKeyHeader m_keyHeader;
    TMSGXRITSegmentIdentification m_segmentIdentification;
    TMSGXRITLineQualityHeader m_lineQualityHeader;
    std::vector<TMSGXRITSegmentLineQuality> m_lineQuality;

protected:
    // Forgets every value derived here (the base cache keeps its own).
    void ForgetDerived();
    // Characters [first, first + count) of the annotation with trailing underscores removed;
    // empty when the annotation is shorter.
    std::string AnnotationField(size_t first, size_t count) const;
    // The name with one character replaced counted from its end (1: the last).
    std::string WithCharFromEnd(bool fullPath, size_t fromEnd, char c) const;

    bool m_bSourceKnown = false, m_bSubtypeKnown = false, m_bChannelKindKnown = false;
    bool m_bTimeDerived = false, m_bCalibrationKnown = false;
    int32_t m_nSequenceNumber = 0;
};

// The user notification files ("E-UNS_-" names): plain text, no xRIT headers.
class CEUMETCastUNSFile : public CMSGXRITFile {
public:
    CEUMETCastUNSFile();

    std::string GetCanonicalName(bool canonical, bool fullPath, bool useCache) override;
    bool Open(const std::string& path, bool deleteOnClose) override;
    bool WriteHeaders(std::FILE* file) override;
    uint64_t GetHeaderLength() override { return 0; }
    uint64_t GetDataOffset() override { return 0; }
    uint64_t GetDataLengthBits() override;
    uint64_t GetDataLength() override;
    int32_t GetServiceCode(bool useCache) override;
    std::string GetServiceName(bool useCache) override;
    std::string GetSourceName(bool useCache) override;
    int32_t GetTypeCode(bool useCache) override;
    std::string GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    std::string GetSubtypeName(bool useCache) override;
    bool GetNextProductName(std::string* out, bool useCache) override;
    int32_t GetChannelKind(const std::string& channel, bool useCache) override;
    int64_t GetTime(bool useCache) override;
    int64_t GetTimeStamp() override;
    int32_t GetSequenceNumber(bool useCache) override;

private:
    // The name has the fixed "E-UNS_-" layout (its 7th character is '-').
    bool HasFixedLayout() const;
    std::string NameField(size_t first, size_t count) const;
};

// Texts of the MSG file types: 128 prologue, 129 epilogue, 130 DCP message, 144 binary file,
// the xRIT names for the rest.
std::string MSGXRITFileTypeName(int32_t type, bool withCode, bool codeOnlyIfUnnamed);
std::string MSGCompressionName(int32_t code, bool withCode, bool codeOnlyIfUnnamed);

// Seconds since 1970 of a UTC date and time whose every field is in range (day within its
// month, year 1970-3000); -1 otherwise.
int64_t CheckedUTCSeconds(int year, int month, int day, int hour, int minute, int second);

// Enters the MSG xRIT (110) and UNS (111) file classes in the acquired-file factory, and the
// MSG pixel source.
void RegisterMSGXRITFileClasses();

}  // namespace halvarn
