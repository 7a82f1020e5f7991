// Feeds file names through every name rule of the EUMETCast Other files: the GOES-R, GVAR and
// UNS rules and the five name tables of the EUMETCast service. The input is the name (cut at
// its first NUL); every answer is asked for, each getter once from the cache and once afresh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "missions/eumetcast_saf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    name = name.substr(0, name.find('\0'));
    if (name.find('/') != std::string::npos) return 0;  // a name, not a path
    auto file = std::make_unique<halvarn::CEUMETCastSAFFile>();
    file->SetPath("/received/" + name);
    for (bool useCache : {true, false}) {
        file->GetServiceCode(useCache);
        file->GetServiceName(useCache);
        file->GetDataType(useCache);
        const std::string source = file->GetSourceName(useCache);
        if (source.empty()) std::abort();  // never empty: "Unknown" at least
        file->GetTypeCode(useCache);
        file->GetTypeName(true, false, useCache);
        file->GetSubtypeName(useCache);
        std::string product;
        if (!file->GetFirstProductName(&product, useCache) || product.empty()) std::abort();
        file->GetProductText(useCache);
        file->GetChannelKind("", useCache);
        file->GetChannelKindName("", true, useCache);
        file->GetChannelNumber("", useCache);
        file->GetWavelength("", useCache);
        file->GetSpacecraftCode(useCache);
        file->GetTime(useCache);
        file->GetSequenceNumber(useCache);
        file->IsImage(useCache);
        file->IsThermalChannel("", useCache);
        file->GetCompressionCode(useCache);
        file->GetCompressionName(true, false, useCache);
        file->GetDecompressedName(true, useCache);
        file->GetDescription(useCache);
    }
    return 0;
}
