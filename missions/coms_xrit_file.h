#pragma once
// CCOMSXRITFile: the LRIT, HRIT and UHRIT files of the Korean geostationary satellites, COMS
// and its successor GK-2A. Beside the generic xRIT records a file carries a key header (7),
// an image segmentation record (128) and up to four text records (129-132); they stay among
// the records kept as read (so the transport and session layers see them too) and are read
// from there. The file's time says which satellite sent it; its name (the annotation, else
// the data file's name, "IMG_FD_001_IR105_20200101_000000_01.lrit") gives kind, area,
// channel, time and service.
#include <cstdint>
#include <string>

#include "transport/xrit_file.h"
#include "transport/xrit_kept_records.h"

namespace halvarn {

// firstLine counts from 1 (GetSegmentFirstLine counts from 0).
using TCOMSSegmentationHeader = TXRITImageSegmentation;

class CCOMSXRITFile : public CXRITFile {
public:
    enum Service : int32_t { kServiceUnknown = -1, kLRIT = 0, kHRIT = 1, kUHRIT = 2 };

    // Without a service (-1) the service comes from the name's extension; with one, it stays
    // through every reset of the cached values but a full clear.
    explicit CCOMSXRITFile(int32_t service = kServiceUnknown);

    // Copying, writing and resetting the headers are the base's: the mission records are
    // among the other records it keeps.
    void Reset() override;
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
    int32_t GetFirstSegmentNumber(bool useCache) override;
    int32_t GetLastSegmentNumber(bool useCache) override;
    int32_t GetSegmentCount(bool useCache) override;
    bool IsImage(bool useCache) override;
    int32_t GetBitsPerPixel(const std::string& channel, bool useCache) override;
    int32_t GetSignificantBits(const std::string& channel, bool useCache) override;
    int32_t GetSegmentFirstLine(const std::string& channel, bool useCache) override;
    // UHRIT: the structure's columns. Otherwise, with a segmentation record, the lines up to
    // this segment and this segment's lines for every segment from it to the last: exact for
    // the last segment and never less than the image for earlier ones (the earlier segments of
    // an image hold as many lines as the later or more: 309, 309, 308, 308 for 1234). Without
    // the record, lines times segment count.
    int32_t GetImageLines(const std::string& channel, bool useCache) override;
    bool IsEncrypted(bool useCache) override;
    bool MarkDecrypted() override;
    bool IsCompressed(bool useCache) override;
    int32_t GetCompressionCode(bool useCache) override;
    std::string GetCompressionName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    int32_t GetByteOrder(bool useCache) override;
    CCalibration* CreateCalibration(bool useCache) override;
    std::string GetImageBaseName(bool fullPath, bool useCache) override;
    bool ReadHeader(uint8_t type) override;

    // The mission's records as read; false when the file has none.
    bool GetKeyHeader(TGK2AKeyHeader* header) const { return ReadGK2AKeyHeader(*this, header); }
    bool GetSegmentationHeader(TCOMSSegmentationHeader* header) const {
        return ReadXRITImageSegmentation(*this, header);
    }
    // The text of record 129-132; empty when absent.
    std::string GetTextRecord(uint8_t type) const;

    // GK-2A (by the file's time) or COMS.
    bool IsGK2A();
    // The text the name fields come from: the annotation (one plain file-name component),
    // else the data file's name.
    std::string GetNameText() const;
    // The channel text of an image file's name; empty for other files.
    std::string GetChannelText();

private:
    // GK-2A files may carry a placeholder CFAC or LFAC; the column count tells the real one.
    void MendGK2AScaling();
    // A GK-2A "Other" file whose annotation begins "ADD_ANT" is a text file.
    void MendGK2ATextType();
    bool NameField(int index, std::string* field) const;
};

// "Image data", "CMDPS analysis data", "NWP data", "GOCI image data", "Typhoon information",
// "Other", else the xRIT name; " (code)" appended as XRITFileTypeName does.
std::string COMSXRITFileTypeName(int32_t type, bool withCode, bool codeOnlyIfUnnamed);
// 0 "None", 1 "Lossless JPEG", 2 "Lossy JPEG", 3 "JPEG 2000", else "Unknown".
std::string COMSXRITCompressionName(int32_t code, bool withCode, bool codeOnlyIfUnnamed);

}  // namespace halvarn
