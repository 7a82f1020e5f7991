#pragma once
// CMTGLIFile: the level-2 product files of the MTG Lightning Imager taken from the EUMETCast
// folder (netCDF-4 product bodies and repeat-cycle trailers). Like the imager's files,
// everything is derived from the name (missions/mtg_names.h); the content is read only by the
// lightning database output. Made by the MTG LI transport layer only.
#include <cstdint>
#include <string>

#include "transport/acquired_file.h"

namespace halvarn {

class CMTGLIFile : public CAcquiredFile {
public:
    CMTGLIFile();
    CMTGLIFile(const CMTGLIFile& other);
    CMTGLIFile& operator=(const CMTGLIFile& other);
    ~CMTGLIFile() override;

    // The base's opening; the handle is closed again at once (the netCDF library opens the
    // file by its path).
    bool Open(const std::string& path, bool deleteOnClose) override;
    int32_t GetServiceCode(bool useCache) override;
    std::string GetServiceName(bool useCache) override;
    std::string GetSourceName(bool useCache) override;
    int32_t GetTypeCode(bool useCache) override;
    std::string GetTypeName(bool withCode, bool codeOnlyIfUnnamed, bool useCache) override;
    std::string GetSubtypeName(bool useCache) override;
    // One product per file, named from its product code.
    bool GetNextProductName(std::string* out, bool useCache) override;
    int32_t GetSpacecraftCode(bool useCache) override;
    // The name's time as it stands (no rounding to a repeat cycle).
    int64_t GetTime(bool useCache) override;

    // The product part of the name; false when the name has none.
    bool GetProductField(std::string* part) const;
};

}  // namespace halvarn
