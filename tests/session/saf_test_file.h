#pragma once
// A stand-in for the "EUMETCast Other" file class (class code 10), answering what the SAF
// session layer asks by the file name: compression by the extension "gz" or "bz2", the format
// by the extension beneath it, and the decompressed name without the compression extension.
#include <strings.h>

#include <string>

#include "transport/acquired_file.h"

namespace halvarn::test {

class SafTestFile : public CAcquiredFile {
public:
    SafTestFile() { SetClassCode(kEUMETCastSAFFile); }

    int32_t GetCompressionCode(bool) override {
        if (EndsWith(GetName(), ".gz")) return 1;
        if (EndsWith(GetName(), ".bz2")) return 2;
        return 0;
    }
    bool IsCompressed(bool) override { return GetCompressionCode(true) != 0; }
    int32_t GetTypeCode(bool) override {
        const std::string name = Stripped(GetName());
        if (EndsWith(name, ".txt")) return 0;
        if (EndsWith(name, ".grb")) return 1;
        if (EndsWith(name, ".nc")) return 6;
        if (EndsWith(name, ".tar")) return 10;
        return -1;
    }
    std::string GetTypeName(bool, bool, bool) override {
        switch (GetTypeCode(true)) {
            case 0: return "Text";
            case 1: return "GRIB data";
            case 6: return "NetCDF data";
            case 10: return "Tar archive";
            default: return "Unknown";
        }
    }
    std::string GetSubtypeName(bool) override { return "Products"; }
    std::string GetDecompressedName(bool fullPath, bool) override {
        return Stripped(fullPath ? GetPath() : GetName());
    }

private:
    static bool EndsWith(const std::string& s, const char* end) {
        const size_t n = std::char_traits<char>::length(end);
        return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, end) == 0;
    }
    static std::string Stripped(const std::string& s) {
        if (EndsWith(s, ".gz")) return s.substr(0, s.size() - 3);
        if (EndsWith(s, ".bz2")) return s.substr(0, s.size() - 4);
        return s;
    }
};

}  // namespace halvarn::test
