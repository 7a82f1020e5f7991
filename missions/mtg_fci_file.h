#pragma once
// CMTGFCIFile: the product files of the MTG Flexible Combined Imager taken from the EUMETCast
// folder: level-1c image chunks (netCDF-4, JPEG-LS compressed counts) and their repeat-cycle
// trailers, other netCDF products, BUFR, GRIB and CAP products. Everything is derived from the
// name (missions/mtg_names.h); the calibration, navigation and preview open the netCDF file by
// its path when they need its variables. Made by the MTG FCI transport layer only.
#include <cstdint>
#include <string>

#include "transport/acquired_file.h"

namespace halvarn {

// File types: 0 "Image data", 1 "Repeat cycle trailer", 2 "NetCDF data", 3 "BUFR data",
// 4 "GRIB data", 5 "CAP data"; " (%d)" appended on request ("Unknown" only for codes not -1).
std::string MTGFCIFileTypeName(int32_t code, bool withCode = false);
// The FDHSI channels 0-15 ("VIS_04" ... "IR_133") and the HRFI channels 0-3 ("VIS_06_HR" ...);
// empty outside the range.
std::string MTGFCIChannelName(int channel);
std::string MTGFCIHRChannelName(int channel);

// One channel of the imager: kind (0 visible, 1 infra-red, 2 near infra-red, 3 water vapour),
// wavelength in micrometres, columns and the lines of the full disc and of Europe.
struct MTGFCIChannel {
    const char* name;
    int32_t kind;
    double wavelength;
    int32_t columns;
    int32_t linesFD;
    int32_t linesQ4;
};
// Null for an unknown name (case ignored).
const MTGFCIChannel* FindMTGFCIChannel(const std::string& name);

class CMTGFCIFile : public CAcquiredFile {
public:
    static constexpr int32_t kCalibrationType = 38;

    CMTGFCIFile();
    CMTGFCIFile(const CMTGFCIFile& other);
    CMTGFCIFile& operator=(const CMTGFCIFile& other);
    ~CMTGFCIFile() override;

    // The base's opening; the handle is closed again at once so the netCDF library can open
    // the file by its path.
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
    double GetWavelength(const std::string& channel, bool useCache) override;
    int32_t GetSpacecraftCode(bool useCache) override;
    int64_t GetTime(bool useCache) override;
    int32_t GetSegmentNumber(bool useCache) override;
    int32_t GetLastSegmentNumber(bool useCache) override;
    int32_t GetSegmentCount(bool useCache) override;
    bool IsImage(bool useCache) override;
    int32_t GetColumns(const std::string& channel, bool useCache) override;
    int32_t GetImageLines(const std::string& channel, bool useCache) override;
    bool IsThermalChannel(const std::string& channel, bool useCache) override;
    bool IsLineOrderReversed(bool useCache) override;
    CCalibration* CreateCalibration(bool useCache) override;
    std::string GetImageBaseName(bool fullPath, bool useCache) override;

    // The product part of the name; false when the name has none.
    bool GetProductField(std::string* part) const;

private:
    // The channel of an image chunk (type 0); null for other types and unknown names.
    const MTGFCIChannel* ImageChannel(const std::string& channel, bool useCache);
};

}  // namespace halvarn
