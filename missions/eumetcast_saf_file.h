#pragma once
// CEUMETCastSAFFile: every file of the "EUMETCast Other" ingester, known by its name alone:
// GOES-R ABI, GLM, EXIS, SEISS and SUVI products ("OR_..." and "ABI..." names), GOES imager
// (GVAR) files, the "E-UNS_" files and everything else of the EUMETCast service through the
// name tables (missions/saf_name_tables.h). The compression comes from the last extension.
#include <cstdint>
#include <optional>
#include <string>

#include "missions/saf_rule_expression.h"
#include "transport/acquired_file.h"

namespace halvarn {

// 0 "Text" ... 12 "CAP data"; "Unknown" for other codes; " (%d)" appended on request (not
// for -1).
std::string EUMETCastSAFFileTypeName(int32_t code, bool withCode = false);
// 0 "EUMETCast", 1 "UNS", 2 "GOES ABI L1b", 3 "GOES GVAR", 4 "GOES ABI L2+", 5 "GOES SEISS L1b",
// 6 "GOES GLM L2", 7 "GOES EXIS L1b", 8 "GOES SUVI L1b"; "Unknown" otherwise.
std::string EUMETCastSAFServiceName(int32_t service);

class CEUMETCastSAFFile : public CAcquiredFile {
public:
    static constexpr int32_t kCalibrationType = 27;  // GOES ABI

    CEUMETCastSAFFile();
    CEUMETCastSAFFile(const CEUMETCastSAFFile& other);
    CEUMETCastSAFFile& operator=(const CEUMETCastSAFFile& other);
    ~CEUMETCastSAFFile() override;

    // The base's opening; the handle is closed at once (the netCDF library opens by path).
    bool Open(const std::string& path, bool deleteOnClose) override;
    int32_t GetServiceCode(bool useCache) override;
    std::string GetServiceName(bool useCache) override;
    int32_t GetDataType(bool useCache) override;
    std::string GetSourceName(bool useCache) override;
    int32_t GetTypeCode(bool useCache) override;
    std::string GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    std::string GetSubtypeName(bool useCache) override;
    bool GetNextProductName(std::string* out, bool useCache) override;
    int32_t GetChannelKind(const std::string& channel, bool useCache) override;
    std::string GetChannelKindName(const std::string& channel, bool shortForm, bool useCache) override;
    int32_t GetChannelNumber(const std::string& channel, bool useCache) override;
    double GetWavelength(const std::string& channel, bool useCache) override;
    int32_t GetSpacecraftCode(bool useCache) override;
    int64_t GetTime(bool useCache) override;
    int32_t GetSequenceNumber(bool useCache) override;
    bool IsImage(bool useCache) override;
    bool IsThermalChannel(const std::string& channel, bool useCache) override;
    bool IsCompressed(bool useCache) override;
    int32_t GetCompressionCode(bool useCache) override;
    std::string GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    CCalibration* CreateCalibration(bool useCache) override;
    std::string GetDecompressedName(bool fullPath, bool useCache) override;

private:
    bool IsGOESR(bool useCache) { const int32_t s = GetServiceCode(useCache); return s == 2 || (s >= 4 && s <= 8); }
    // The GOES-R descriptor ("ABI-L1b-RadM1-M6C01"): f0 for "ABI..." names, field 1 otherwise.
    std::string Descriptor() const;
    SAFNameQuery Query(bool useCache);
    // The calendar fields of the name by the service's rule; nullopt when it has none.
    std::optional<SAFStamp> NameStamp(bool useCache);
    std::string ComputeProduct(bool useCache);
};

}  // namespace halvarn
