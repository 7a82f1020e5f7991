// Feeds outside data to the map-option loader as a ".crd" file. A failed load must leave the
// map option exactly as it was; a loaded one is driven through its map and must store, load
// and store again to the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "navigation/map_options.h"
#include "platform/archive_stream.h"

namespace {

using halvarn::CArchiveStream;
using halvarn::CReprojectionDefinition;

std::vector<uint8_t> Store(CReprojectionDefinition& option) {
    std::vector<uint8_t> bytes;
    CArchiveStream ar(&bytes, CArchiveStream::kStore);
    option.Serialize(ar);
    ar.Flush();
    return bytes;
}

const std::string& InputPath() {
    static const std::string path = "/tmp/fuzz_map_options_" + std::to_string(getpid()) + ".crd";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (!file) return 0;
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);

    CReprojectionDefinition option;
    option.navigation.width = 321;
    option.centreOnStation = 1;
    const std::vector<uint8_t> before = Store(option);
    if (!option.LoadFile(InputPath())) {
        if (Store(option) != before) std::abort();
        return 0;
    }
    halvarn::CCartographicNavigation& map = option.navigation;
    double c = 0, l = 0, lat = 0, lon = 0, x = 0, y = 0;
    map.LatLonToPixel(45, 10, &c, &l);
    map.PixelToLatLon(7, -3, &lat, &lon);
    map.LatLonToMap(-30, 100, &x, &y, false);
    map.GetMapExtent(&x, &y, &c, &l, &lat, &lon, nullptr, nullptr, true);
    map.GetENVIMapInfo();
    map.GetProjectionName();
    const std::vector<uint8_t> first = Store(option);
    CReprojectionDefinition again;
    std::vector<uint8_t> copy = first;
    CArchiveStream ar(&copy, CArchiveStream::kLoad);
    again.Serialize(ar);
    if (Store(again) != first) std::abort();
    return 0;
}
