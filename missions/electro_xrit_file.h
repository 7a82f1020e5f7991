#pragma once
// CElectroXRITFile: the LRIT and HRIT files of the Electro-L satellites. Beside the generic
// records a file carries a segment identification record (128: spacecraft, channel, segment
// numbers and the data field's compression) and an image segment line quality record (129);
// both stay among the records kept as read and are written back as they are. The annotation
// is the file's name ("H-000-GOMS2_-GOMS2_4_____-10_7_076E-000001___-201705181530-C_"), read
// at fixed positions: service, source, sub-type (its fifth character the spacecraft),
// channel, segment field (the product of a prologue or epilogue), time and compressed flag.
#include <cstdint>
#include <string>
#include <vector>

#include "transport/xrit_file.h"
#include "transport/xrit_kept_records.h"

namespace halvarn {

// The segment records it shares with the Meteosat files.
using TElectroXRITSegmentIdentification = TXRITSegmentIdentification;
using TElectroXRITImageSegmentLineQuality = TXRITSegmentLineQuality;

class CElectroXRITFile : public CXRITFile {
public:
    static constexpr int32_t kPrologue = 128;
    static constexpr int32_t kEpilogue = 129;

    CElectroXRITFile();

    void Reset() override;
    bool Open(const std::string& path, bool deleteOnClose) override;
    bool ReadHeader(uint8_t type) override;
    int32_t GetServiceCode(bool useCache) override;
    std::string GetSourceName(bool useCache) override;
    std::string GetSubtypeName(bool useCache) override;
    int32_t GetTypeCode(bool useCache) override;
    std::string GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    bool GetNextProductName(std::string* out, bool useCache) override;
    double GetWavelength(const std::string& channel, bool useCache) override;
    int32_t GetChannelKind(const std::string& channel, bool useCache) override;
    std::string GetChannelKindName(const std::string& channel, bool shortForm, bool useCache) override;
    bool IsThermalChannel(const std::string& channel, bool useCache) override;
    int32_t GetSpacecraftCode(bool useCache) override;
    int64_t GetTime(bool useCache) override;
    int32_t GetSegmentNumber(bool useCache) override;
    int32_t GetFirstSegmentNumber(bool useCache) override;
    int32_t GetLastSegmentNumber(bool useCache) override;
    int32_t GetSegmentCount(bool useCache) override;
    bool IsCompressed(bool useCache) override;
    int32_t GetCompressionCode(bool useCache) override;
    std::string GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    bool MarkDecompressed() override;
    std::string GetDecompressedName(bool fullPath, bool useCache) override;
    std::string GetImageBaseName(bool fullPath, bool useCache) override;
    CCalibration* CreateCalibration(bool useCache) override;

    // The segment identification record as read; false (record zeroed) when there is none.
    bool GetSegmentIdentification(TElectroXRITSegmentIdentification* record) const;
    // The entries of the line quality record; empty without one.
    std::vector<TElectroXRITImageSegmentLineQuality> GetLineQuality() const;
    // The annotation as one plain file-name component; empty when there is none.
    std::string GetNameText() const;
    // Characters [at, at + count) of the name text without trailing '_'; empty when shorter.
    std::string NamePiece(size_t at, size_t count) const;
    // The product text: the channel field, else the segment field.
    std::string GetProductPiece() const;
};

// 128 "Repeat cycle prologue", 129 "Repeat cycle epilogue", else the xRIT names.
std::string ElectroXRITFileTypeName(int32_t type, bool withCode, bool codeOnlyIfUnnamed);
// 0 "Non-specific", 1 "JPEG", 2 "T4", 3 "WaveLet", else "Unknown".
std::string ElectroXRITCompressionName(int32_t code, bool withCode, bool codeOnlyIfUnnamed);

}  // namespace halvarn
