// Feeds arbitrary files to the JMA and Electro-L file classes: the first input byte picks the
// class (bit 0) and, for JMA, the spacecraft and service (bits 1-3); the rest is the file,
// opened, walked record by record, asked every derived question, its names made, its
// calibration table read, its navigation made, marked decompressed and its headers written back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "missions/electro_xrit_classes.h"
#include "missions/electro_xrit_file.h"
#include "missions/jma_xrit_calibration.h"
#include "missions/jma_xrit_file.h"
#include "missions/jma_xrit_navigation.h"
#include "transport/acquired_file.h"

namespace {

const std::string& ScratchPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_jma_electro_" + std::to_string(::getpid()) + ".hrit";
    }();
    return path;
}

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

void Ask(halvarn::CXRITFile& file, size_t bytes) {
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
    file.GetCompressionName(true, false, true);
    file.MarkDecompressed();
    std::vector<char> written(bytes + 65536);
    if (std::FILE* sink = fmemopen(written.data(), written.size(), "wb")) {
        file.WriteHeaders(sink);
        std::fclose(sink);
    }
}

template <class Navigation>
void Navigate(halvarn::CAcquiredFile& file) {
    Navigation navigation;
    if (!navigation.Initialise(&file, nullptr, nullptr)) return;
    int native[2], display[2];
    int64_t index = 0;
    if (navigation.DisplayToNative(0, 0, native)) {
        navigation.NativeToDisplayInt(native[0], native[1], display);
        if (navigation.PixelToIndex(native[0], native[1], &index)) navigation.IndexToPixel(index, native);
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
        halvarn::CElectroXRITFile file;
        if (file.Open(path, false)) {
            Check(file.GetLineQuality().size() <= size / 13);
            Navigate<halvarn::CElectroXRITNavigation>(file);
            Ask(file, size);
        }
    } else {
        static const int32_t kSpacecraft[] = {-1, 21, 22, 41, 42, 44, 45, 99};
        halvarn::CJMAXRITFile file(kSpacecraft[(mode >> 1) & 7], (mode >> 4) % 3 - 1);
        if (file.Open(path, false)) {
            halvarn::CJMAXRITCalibration calibration;
            calibration.InitialiseFromFile(&file);
            Check(calibration.GetTable().size() <= (size_t{1} << 16));
            Navigate<halvarn::CJMAXRITNavigation>(file);
            Ask(file, size);
        }
    }
    std::remove(path.c_str());
    return 0;
}
