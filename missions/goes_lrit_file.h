#pragma once
// CGOESLRITFile: every xRIT file of the GOES LRIT and HRIT streams (imager and GOES-R
// products, relayed METEOSAT, MTSAT, Himawari and NOAA products, NWS charts and texts, EMWIN,
// DCS, messages). The NOAA records (128 segment identification, 129 NOAA product, 130, 131,
// 132 file name) stay among the records kept as read, where the transport layer finds them
// as well; the NOAA product identifier (and for some products the annotation or the ancillary
// text) tells source, sub-type, products, channel, spacecraft, service, segment, compression
// and time.
#include <cstdint>
#include <string>

#include "transport/xrit_file.h"

namespace halvarn {

struct TGOESSegmentHeader {
    static constexpr uint8_t kType = 128;
    static constexpr uint16_t kLength = 17;
    uint16_t imageId = 0;
    uint16_t sequenceNumber = 0;  // counted from 0
    uint16_t firstColumn = 0;
    uint16_t firstLine = 0;
    uint16_t segmentCount = 0;
    uint16_t maxColumn = 0;
    uint16_t maxLine = 0;
};

struct TGOESProductHeader {
    static constexpr uint8_t kType = 129;
    static constexpr uint16_t kLength = 14;
    char agency[4] = {};
    uint16_t productId = 0;
    uint16_t productSubId = 0;
    uint16_t parameter = 0;
    uint8_t compression = 0;
};

class CGOESLRITFile : public CXRITFile {
public:
    // The longest file name of record 132 that is kept.
    static constexpr size_t kMaxFileName = 64;

    CGOESLRITFile();

    CAcquiredFile& CopyFrom(const CAcquiredFile& other) override;
    void Reset() override;
    std::string GetCanonicalName(bool canonical, bool fullPath, bool useCache) override;
    bool Open(const std::string& path, bool deleteOnClose) override;
    int32_t GetServiceCode(bool useCache) override;
    std::string GetSourceName(bool useCache) override;
    std::string GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    std::string GetSubtypeName(bool useCache) override;
    bool GetNextProductName(std::string* out, bool useCache) override;
    int32_t GetChannelKind(const std::string& channel, bool useCache) override;
    std::string GetChannelKindName(const std::string& channel, bool shortForm, bool useCache) override;
    int32_t GetChannelNumber(const std::string& channel, bool useCache) override;
    double GetWavelength(const std::string& channel, bool useCache) override;
    int32_t GetSpacecraftCode(bool useCache) override;
    int64_t GetTime(bool useCache) override;
    int32_t GetSegmentNumber(bool useCache) override;
    int32_t GetLastSegmentNumber(bool useCache) override;
    int32_t GetSegmentCount(bool useCache) override;
    int32_t GetSegmentFirstColumn(const std::string& channel, bool useCache) override;
    int32_t GetSegmentFirstLine(const std::string& channel, bool useCache) override;
    bool IsCompressed(bool useCache) override;
    int32_t GetCompressionCode(bool useCache) override;
    std::string GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    bool MarkDecompressed() override;
    CCalibration* CreateCalibration(bool useCache) override;
    std::string GetImageBaseName(bool fullPath, bool useCache) override;
    bool ReadHeader(uint8_t type) override;

    bool GetSegmentHeader(TGOESSegmentHeader* header) const;
    bool GetProductHeader(TGOESProductHeader* header) const;
    // Record 132's file name (its first 64 characters); empty without one.
    std::string GetFileNameRecord() const;
    // The annotation text; empty when there is none.
    std::string GetAnnotation() const;
    bool HasGridMapping() const { return !GetAncillaryValue("grid_mapping").empty(); }

    // The GOES-R channel (1-16) of a CMIP or DMW product; 0 otherwise.
    int32_t GetGOESRChannel() const;
    // The GOES-R product name ("IR13 FD", "DMW IR14 FD").
    std::string GetGOESRProductName() const;

private:
    bool IsHRIT() { return GetServiceCode(true) == 1; }
    // Title (the annotation without its extension) and extension (with the dot).
    void SplitAnnotation(std::string* title, std::string* extension) const;
    int64_t TimeFromHeaders();

    // The nominal time, kept apart from the data time the base sets when it opens the file.
    int64_t m_nNominalTime = 0;
};

// Texts of the NOAA compression codes: 0 "None", 1 "Rice", 2 "JPEG", 3 "JPEG 2000", 4 "PNG",
// 5 "GIF", 6 "TIFF", 10 "PKZip", others "Unknown"; " (code)" appended when asked.
std::string GOESLRITCompressionName(int32_t code, bool withCode, bool codeOnlyIfUnnamed);
// 130 "DCS data", 214 "EMWIN data", else the xRIT name.
std::string GOESLRITFileTypeName(int32_t type, bool withCode, bool codeOnlyIfUnnamed);

}  // namespace halvarn
