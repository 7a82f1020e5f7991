#pragma once
// CJMAXRITFile: the xRIT files of the Japan Meteorological Agency as HimawariCast disseminates
// them (and as the MTSAT files were named). Beside the generic records a file carries an image
// segment identification record (128), a 16-bit value (129) and three text records (130-132:
// line offsets, line times, quality); they stay among the records kept as read, so they are
// written back unchanged. The annotation ("IMG_DK01B05_202009201110_010") names sub-type,
// product, channel and data time at fixed positions shared by every segment of an image.
#include <cstdint>
#include <string>

#include "transport/xrit_file.h"
#include "transport/xrit_kept_records.h"

namespace halvarn {

// LNS (firstLine): the segment's first line in the whole image, from 1.
using TJMASegmentIdentification = TXRITImageSegmentation;

class CJMAXRITFile : public CXRITFile {
public:
    enum Service : int32_t { kServiceUnknown = -1, kLRIT = 0, kHRIT = 1 };
    // The spacecraft codes of the satellite table.
    enum Spacecraft : int32_t { kMTSAT1R = 21, kMTSAT2 = 22, kHimawariCast = 41, kHimawari9 = 45 };

    // Without a service it comes from the bits per pixel once the headers are read (16: HRIT).
    explicit CJMAXRITFile(int32_t spacecraft = -1, int32_t service = kServiceUnknown);

    void Reset() override;
    std::string GetCanonicalName(bool canonical, bool fullPath, bool useCache) override;
    bool Open(const std::string& path, bool deleteOnClose) override;
    int32_t GetServiceCode(bool useCache) override;
    std::string GetSourceName(bool useCache) override;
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
    int32_t GetSignificantBits(const std::string& channel, bool useCache) override;
    int32_t GetSegmentFirstLine(const std::string& channel, bool useCache) override;
    int32_t GetCompressionCode(bool useCache) override;
    std::string GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    CCalibration* CreateCalibration(bool useCache) override;
    std::string GetImageBaseName(bool fullPath, bool useCache) override;
    bool ReadHeader(uint8_t type) override;

    // The segment identification record as read; false (record zeroed) when the file has none.
    bool GetSegmentIdentification(TJMASegmentIdentification* record) const {
        return ReadXRITImageSegmentation(*this, record);
    }
    // The 16-bit value of record 129; false without it.
    bool GetRecord129(uint16_t* value) const;
    // The text of record 130-132; empty when absent.
    std::string GetTextRecord(uint8_t type) const;
    // The annotation's characters [at, at + count) with trailing '_' removed; empty when the
    // annotation is shorter.
    std::string AnnotationPiece(size_t at, size_t count) const;
    // The channel text: characters 5 to 7 of the product text ("B05", "IR1").
    std::string GetChannelText() const { return AnnotationPiece(8, 3); }

private:
    // Table row of the channel text for this spacecraft; null when it names none.
    const struct TJMAChannel* FindChannel();
};

}  // namespace halvarn
