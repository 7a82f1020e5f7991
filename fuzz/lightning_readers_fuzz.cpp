// Feeds netCDF files to the lightning readers: the first input byte chooses the GOES GLM (even)
// or the MTG LI reader (odd), the rest is written as the product file. Only classic netCDF
// files (their "CDF" signature) are read: HDF5's own parser is not what this target tests.
// Whatever the file declares, the reader must fail cleanly or give flashes with finite values.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/netcdf_reader.h"
#include "outputs/lightning_readers.h"

namespace {

const std::string& Path() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_lightningXXXXXX";
        if (!::mkdtemp(name)) std::abort();
        return std::string(name) + "/product.nc";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || std::memcmp(data + 1, "CDF", 3) != 0) return 0;
    std::FILE* f = std::fopen(Path().c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    halvarn::TrustNetCDFFilesInThisProcess();  // this target is the reader here
    halvarn::CGLMFlashReader glm;
    halvarn::CMTGLIFlashReader li;
    halvarn::CLightningFileReader& reader = (data[0] & 1) ? static_cast<halvarn::CLightningFileReader&>(li) : glm;
    halvarn::TLightningDataSet set;
    halvarn::TLightningFlashList flashes;
    if (reader.Read(Path(), 1, "fuzz", &set, &flashes)) {
        for (const halvarn::TLightningFlash& flash : flashes) {
            if (!std::isfinite(flash.duration) || !std::isfinite(flash.latitude) || !std::isfinite(flash.longitude) ||
                !(flash.timeFraction >= 0.0 && flash.timeFraction < 1.0) || flash.duration < 0.0) {
                std::abort();
            }
        }
    } else if (!flashes.empty() || reader.GetError().empty()) {
        std::abort();
    }
    return 0;
}
