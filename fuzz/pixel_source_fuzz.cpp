// Feeds files to the pixel sources through OpenPixelSource, as halvarn-pixel opens them: the
// input is written as one file (an ABI level 1b netCDF file when it starts with the classic
// "CDF" signature, an xRIT segment of any mission otherwise; HDF5's own parser is not what
// this target tests). Whatever the file declares, opening must fail with a message or give a
// source whose every pixel reads, calibrates and navigates without fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/program_startup.h"
#include "presentation/pixel_source.h"

namespace {

const std::string& Path() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_pixelXXXXXX";
        if (!::mkdtemp(name)) std::abort();
        return std::string(name) + "/file";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (halvarn::RegisterProgramClasses(), true);
    (void)registered;
    if (size >= 4 && std::memcmp(data, "\x89HDF", 4) == 0) return 0;
    std::FILE* f = std::fopen(Path().c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::string problem;
    std::unique_ptr<halvarn::CPixelSource> source = halvarn::OpenPixelSource(Path(), &problem);
    if (!source) {
        if (problem.empty()) std::abort();
        return 0;
    }
    const int64_t lines = source->Lines(), columns = source->Columns();
    if (lines <= 0 || columns <= 0) std::abort();
    // The corners, the middle and one pixel beyond.
    const int64_t pixels[][2] = {{1, 1}, {1, columns}, {lines, 1}, {lines, columns}, {(lines + 1) / 2, (columns + 1) / 2},
                                 {lines + 1, 1}};
    for (const auto& pixel : pixels) {
        uint32_t count = 0;
        if (!source->Count(pixel[0], pixel[1], &count)) continue;
        double value = 0;
        if (halvarn::CCalibration* calibration = source->Calibration())
            calibration->ToPhysical(static_cast<int>(count & 0x7fffffff), &value, 2);
        int native[2];
        double latitude = 0, longitude = 0;
        halvarn::CNavigation* navigation = source->Navigation();
        if (navigation && navigation->IndexToPixel((pixel[0] - 1) * columns + (pixel[1] - 1), native))
            navigation->PixelToLatLon(native[0], native[1], &latitude, &longitude);
    }
    return 0;
}
