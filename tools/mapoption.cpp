// halvarn-mapoption FOLDER NAME KEY=VALUE ...: writes a map option ("NAME.crd") with the default
// overlays into FOLDER. Keys: projection, spheroid (codes as the manager lists them), latitude, longitude,
// parallel1, parallel2 (degrees), width, height (pixels), pixel (km); the map is centred on its
// middle pixel, and a projection whose latitude is no origin is moved to show that latitude
// there. The overlay folder is stored empty and no ".nmf" is written: the program reads an empty
// folder as the installation's own overlays and draws the preview the first time it shows the
// map option (or as it installs the shipped ones).
// scripts/make_default_map_options.sh makes the shipped set.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "navigation/map_options.h"

using namespace halvarn;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: halvarn-mapoption FOLDER NAME projection=N spheroid=N latitude=D longitude=D "
                 "[parallel1=D parallel2=D] width=N height=N pixel=KM\n");
    return 2;
}

bool Set(CCartographicNavigation& map, const std::string& key, const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end) return false;
    if (key == "projection") map.projectionCode = static_cast<int32_t>(value);
    else if (key == "spheroid") map.spheroidCode = static_cast<int32_t>(value);
    else if (key == "latitude") map.latitude = value;
    else if (key == "longitude") map.longitude = value;
    else if (key == "parallel1") map.standardParallel1 = value;
    else if (key == "parallel2") map.standardParallel2 = value;
    else if (key == "width") map.width = static_cast<int32_t>(value);
    else if (key == "height") map.height = static_cast<int32_t>(value);
    else if (key == "pixel") map.pixelSize = value;
    else return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    const std::string folder = argv[1], name = argv[2];
    CReprojectionDefinition option;
    option.overlays.LoadDefaultOverlays(false);
    CCartographicNavigation& map = option.navigation;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t equals = arg.find('=');
        if (equals == std::string::npos || !Set(map, arg.substr(0, equals), arg.substr(equals + 1))) {
            std::fprintf(stderr, "halvarn-mapoption: bad argument \"%s\"\n", arg.c_str());
            return Usage();
        }
    }
    if (!IsKnownMapProjection(map.projectionCode) || !IsKnownSpheroid(map.spheroidCode) || map.width < 1 ||
        map.height < 1 || map.width > CReprojectionDefinition::kMaxSize ||
        map.height > CReprojectionDefinition::kMaxSize || !(map.pixelSize > 0)) {
        std::fprintf(stderr, "halvarn-mapoption: not a map the program can draw\n");
        return 2;
    }
    map.centreColumn = map.width / 2;
    map.centreLine = map.height / 2;
    map.InvalidateProjection();
    map.CentreOnLatitude();
    const std::string base = folder + "/" + name;
    option.overlays.folder.clear();
    if (!option.SaveFile(base + ".crd")) {
        std::fprintf(stderr, "halvarn-mapoption: cannot write \"%s.crd\"\n", base.c_str());
        return 1;
    }
    std::printf("%s: %s\n", name.c_str(), map.GetDescription().c_str());
    return 0;
}
