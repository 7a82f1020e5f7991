#pragma once
// CDMSPFile: the polar-orbiter file of one DMSP pass (class code 220): the raw frame stream,
// one image line file (fine or smooth samples of the visible or infra-red channel), an SSP
// analysis or a DMDM message. It names the file ("20100601_123045_fv.image"), places it in
// the product tree (source and service "DMSP"), gives the image geometry of raw and image
// files and makes the data unit of its type.
#include <cstdint>
#include <string>

#include "navigation/polar_orbiter_file.h"

namespace halvarn {

struct TDMSPFileRecord : TPolarOrbiterFileRecord {
    int32_t dataType = -1;  // CDMSPFile::DataType
    int32_t channel = -1;   // 0 visible, 1 infra-red
    int32_t significantBits = 0;  // 6 fine, 8 smooth
};

class CDMSPFile : public CPolarOrbiterFile {
public:
    static constexpr int32_t kFormatVersion = 1;
    enum DataType : int32_t { kRaw = 0, kImage = 1, kSSPAnalysis = 2, kDMDMMessage = 3 };

    CDMSPFile();
    // A pass direction of -1 (unknown) is taken as southbound.
    explicit CDMSPFile(const TDMSPFileRecord& record);
    ~CDMSPFile() override;

    CAcquiredFile& CopyFrom(const CAcquiredFile& other) override;
    // Keeps data type, channel and significant bits.
    void Reset() override;
    std::string GetCanonicalName(bool canonical, bool fullPath, bool useCache) override;
    // After the polar-orbiter part: version, data type, channel, significant bits, primary and
    // secondary flags, first and last line time (seconds of the day).
    void Serialize(CArchiveStream& ar) override;
    std::string GetDescription(bool useCache) override;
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
    double GetWavelength(const std::string& channel, bool useCache) override;
    bool IsImage(bool useCache) override;
    int32_t GetColumns(const std::string& channel, bool useCache) override;
    int32_t GetLines(const std::string& channel, bool useCache) override;
    int32_t GetImageLines(const std::string& channel, bool useCache) override;
    int32_t GetBitsPerPixel(const std::string& channel, bool useCache) override;
    int32_t GetSignificantBits(const std::string& channel, bool useCache) override;
    std::string GetPreviewName(const std::string& product, bool fullPath, bool withStamp, bool useCache) override;
    double GetFirstLineTime() override;
    double GetLastLineTime() override;
    bool IsPrimaryStream() override;
    bool IsSecondaryStream() override;
    // A frame (raw), an image line (image), an SSP or a DMDM message; none for other types.
    CDataUnit* CreateDataUnit() override;

    // "YYYYMMDD_hhmmss_" and the type letters of the file-name part of path: raw, image (f or
    // s, then v or i), ssp or dmdm. False without the type, channel and time outputs, without
    // all seven fields, or when the numbers are no real date and time.
    static bool ParseName(const std::string& path, int* dataType, int* channel, int* significantBits,
                          int64_t* time);

    int32_t GetFileDataType() const { return dataType_; }
    int32_t GetChannel() const { return channel_; }
    int32_t GetFileSignificantBits() const { return significantBits_; }
    void SetStreams(bool primary, bool secondary);
    // Seconds of the day of the first and last scan line.
    void SetLineTimes(double first, double last);

private:
    void Clear(bool base, bool full);
    bool IsImageFile() const { return dataType_ == kImage; }
    bool IsRawOrImage() const { return dataType_ == kRaw || dataType_ == kImage; }
    std::string Stamp() const;  // "YYYYMMDD_hhmmss" of the pass
    std::string InFileFolder(const std::string& name) const;

    int32_t dataType_ = -1;
    int32_t channel_ = -1;
    int32_t significantBits_ = 0;
    int32_t primary_ = 0, secondary_ = 0;
    double firstLineTime_ = 0, lastLineTime_ = 0;
};

// Makes the factory answer class code 220 with this class (call once at start-up).
void RegisterDMSPFileClass();

}  // namespace halvarn
