// halvarn-pixel FILE LINE,COLUMN ...: what an image file the program files holds at some of
// its pixels, read through the file's own class, calibration and navigation: xRIT segments
// of every mission (decompressed when they need it; an MSG segment takes the prologue of its
// repeat cycle from the same folder) and GOES-R ABI level 1b files. Lines and columns are the
// file's own: line 1 is the first line stored, column 1 the first column of a line (for an
// ABI file, the first row and column of its "Rad" array). For each pixel it prints the
// count, the physical value with its unit, the native pixel of the navigation and its
// latitude and longitude, or that the pixel is off the Earth.
#include <cstdio>
#include <memory>
#include <string>

#include "app/program_startup.h"
#include "presentation/pixel_source.h"

using namespace halvarn;

namespace {

int Usage() {
    std::fprintf(stderr, "usage: halvarn-pixel FILE LINE,COLUMN ...\n");
    return 2;
}

std::string PhysicalValue(CCalibration* calibration, uint32_t count) {
    double physical = 0;
    if (!calibration || count > INT32_MAX || !calibration->ToPhysical(static_cast<int>(count), &physical, 2))
        return "no physical value";
    char text[96];
    std::snprintf(text, sizeof text, "%.3f", physical);
    std::string value = text;
    switch (calibration->GetUnit()) {
    case CCalibration::kPercent: value += " %"; break;
    case CCalibration::kTemperatureUnit: value += " K"; break;
    default:
        if (!calibration->GetUnitName().empty()) value += " " + calibration->GetUnitName();
        break;
    }
    return value;
}

std::string Position(CNavigation* navigation, int64_t index) {
    int native[2];
    if (!navigation || !navigation->IndexToPixel(index, native)) return "not navigated";
    double latitude = 0, longitude = 0;
    char text[128];
    if (navigation->PixelToLatLon(native[0], native[1], &latitude, &longitude))
        std::snprintf(text, sizeof text, "native %d,%d latitude %.6f longitude %.6f", native[0], native[1], latitude,
                      longitude);
    else
        std::snprintf(text, sizeof text, "native %d,%d off the Earth", native[0], native[1]);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    RegisterProgramClasses();
    const std::string path = argv[1];
    std::string problem;
    std::unique_ptr<CPixelSource> source = OpenPixelSource(path, &problem);
    if (!source) {
        std::fprintf(stderr, "%s: %s\n", argv[1], problem.c_str());
        return 1;
    }
    const int64_t lines = source->Lines(), columns = source->Columns();
    CCalibration* calibration = source->Calibration();
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::printf("%s: %s, %lld lines of %lld columns, %d bits; %s\n", name.c_str(), source->Describe().c_str(),
                static_cast<long long>(lines), static_cast<long long>(columns), source->Bits(),
                calibration && calibration->IsCalibrated()
                    ? ("calibrated (" + calibration->GetInstrumentName() + ")").c_str()
                    : "not calibrated");

    int status = 0;
    for (int k = 2; k < argc; ++k) {
        long long line = 0, column = 0;
        char rest = 0;
        if (std::sscanf(argv[k], "%lld,%lld%c", &line, &column, &rest) != 2 || line < 1 || line > lines || column < 1 ||
            column > columns) {
            std::printf("%s: no pixel of this file\n", argv[k]);
            status = 1;
            continue;
        }
        uint32_t count = 0;
        if (!source->Count(line, column, &count)) {
            std::printf("line %lld column %lld: beyond the data\n", line, column);
            status = 1;
            continue;
        }
        const int64_t index = (line - 1) * columns + (column - 1);
        std::printf("line %lld column %lld: count %u, %s, %s\n", line, column, count,
                    PhysicalValue(calibration, count).c_str(), Position(source->Navigation(), index).c_str());
    }
    return status;
}
