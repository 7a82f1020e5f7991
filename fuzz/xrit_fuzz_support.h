#pragma once
// What the xRIT file targets share: the scratch file the input becomes, the trap on a broken
// promise and the questions every mission file class is asked once open.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "transport/xrit_file.h"

namespace halvarn::fuzz {

inline void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Writes the bytes to this process's scratch file named by tag and extension (a file class may
// read its service from the extension); empty when it cannot.
inline std::string WriteScratchFile(const char* tag, const char* extension, const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp");
    }();
    const std::string path = folder + "/fuzz_" + tag + "_" + std::to_string(::getpid()) + "." + extension;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return {};
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    return path;
}

// Every derived question, the names made (plain names only), marked decrypted and
// decompressed and its headers written back.
inline void AskMissionFile(CXRITFile& file, size_t bytes) {
    Check(file.m_otherHeaders.size() <= bytes);
    Check(file.m_annotationHeader.text.size() <= bytes);
    for (const std::string& name : {file.GetCanonicalName(true, false, true), file.GetImageBaseName(false, true),
                                    file.GetDecompressedName(false, true)})
        Check(name.find('/') == std::string::npos);
    std::string product;
    file.GetFirstProductName(&product, false);
    file.GetServiceCode(true);
    file.GetSourceName(true);
    file.GetTypeName(true, false, true);
    file.GetSubtypeName(true);
    file.GetProductText(true);
    file.GetChannelKind("", true);
    file.GetChannelNumber("", true);
    file.GetWavelength("", true);
    file.IsThermalChannel("", true);
    file.GetSpacecraftCode(true);
    file.GetTime(true);
    file.GetSegmentNumber(true);
    file.GetFirstSegmentNumber(true);
    file.GetSegmentCount(true);
    file.GetSegmentFirstLine("", true);
    file.GetImageLines("", true);
    file.GetSignificantBits("", true);
    file.IsImage(true);
    file.IsEncrypted(true);
    file.GetCompressionName(true, false, true);
    file.MarkDecompressed();
    file.MarkDecrypted();
    std::vector<char> written(bytes + 65536);
    if (std::FILE* sink = fmemopen(written.data(), written.size(), "wb")) {
        file.WriteHeaders(sink);
        std::fclose(sink);
    }
}

}  // namespace halvarn::fuzz
