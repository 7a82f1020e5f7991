// Feeds arbitrary files to the JMA and Electro-L file classes: the first input byte picks the
// class (bit 0) and, for JMA, the spacecraft and service (bits 1-3); the rest is the file,
// opened, walked record by record, asked every derived question, its names made, its
// calibration table read, its navigation made, marked decompressed and its headers written back
// (xrit_fuzz_support.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "missions/electro_xrit_classes.h"
#include "missions/electro_xrit_file.h"
#include "missions/jma_xrit_calibration.h"
#include "missions/jma_xrit_file.h"
#include "missions/jma_xrit_navigation.h"
#include "transport/acquired_file.h"
#include "xrit_fuzz_support.h"

namespace {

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
    const std::string path = halvarn::fuzz::WriteScratchFile("jma_electro", "hrit", data + 1, size - 1);
    if (path.empty()) return 0;

    if (mode & 1) {
        halvarn::CElectroXRITFile file;
        if (file.Open(path, false)) {
            halvarn::fuzz::Check(file.GetLineQuality().size() <= size / 13);
            Navigate<halvarn::CElectroXRITNavigation>(file);
            halvarn::fuzz::AskMissionFile(file, size);
        }
    } else {
        static const int32_t kSpacecraft[] = {-1, 21, 22, 41, 42, 44, 45, 99};
        halvarn::CJMAXRITFile file(kSpacecraft[(mode >> 1) & 7], (mode >> 4) % 3 - 1);
        if (file.Open(path, false)) {
            halvarn::CJMAXRITCalibration calibration;
            calibration.InitialiseFromFile(&file);
            halvarn::fuzz::Check(calibration.GetTable().size() <= (size_t{1} << 16));
            Navigate<halvarn::CJMAXRITNavigation>(file);
            halvarn::fuzz::AskMissionFile(file, size);
        }
    }
    std::remove(path.c_str());
    return 0;
}
