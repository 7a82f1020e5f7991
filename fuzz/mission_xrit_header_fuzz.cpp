// Feeds arbitrary files to the COMS/GK-2A and GOES file classes: the first input byte picks
// the class (bit 0) and the COMS service (bits 1-2); the rest is the file, opened, walked
// record by record, asked every derived question, its names made, its calibration text read
// and its headers written back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "missions/coms_xrit_calibration.h"
#include "missions/coms_xrit_file.h"
#include "missions/goes_lrit_file.h"
#include "transport/acquired_file.h"

namespace {

const std::string& ScratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_mission_xrit_" + std::to_string(::getpid()) + ".lrit";
    }();
    return path;
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

void Ask(halvarn::CXRITFile& file, size_t bytes) {
    Check(file.m_otherHeaders.size() <= bytes);
    Check(file.m_annotationHeader.text.size() <= bytes);
    for (const std::string& name : {file.GetCanonicalName(true, false, true), file.GetImageBaseName(false, true)})
        Check(name.find('/') == std::string::npos);
    file.GetServiceCode(true);
    file.GetSourceName(true);
    file.GetTypeName(true, false, true);
    file.GetSubtypeName(true);
    file.GetProductText(true);
    file.GetChannelKind("", true);
    file.GetChannelNumber("", true);
    file.GetWavelength("", true);
    file.GetSpacecraftCode(true);
    file.GetTime(true);
    file.GetSegmentNumber(true);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const std::string& path = ScratchPath();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data + 1, 1, size - 1, out);
    std::fclose(out);

    if (mode & 1) {
        halvarn::CGOESLRITFile file;
        if (file.Open(path, false)) {
            Ask(file, size);
            file.GetAncillaryValue("grid_mapping");
        }
    } else {
        halvarn::CCOMSXRITFile file(((mode >> 1) & 3) - 1);
        if (file.Open(path, false)) {
            Ask(file, size);
            // The calibration text of the image data function record.
            std::vector<double> table;
            std::string problem;
            halvarn::CCOMSXRITCalibration::TableFromText(file.m_imageDataFunctionHeader.text, &table, &problem);
            Check(table.size() <= (size_t{1} << halvarn::CCOMSXRITCalibration::kMaxBits));
        }
    }
    std::remove(path.c_str());
    return 0;
}
