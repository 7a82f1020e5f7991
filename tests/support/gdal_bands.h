#pragma once
// One band of a raster file as GDAL reads it, converted to 32-bit floats (every format the
// exports write holds 16-bit integers or floats, which convert exactly): gdal_translate writes
// it as a headerless ENVI file into scratch, which is read back. Empty when GDAL cannot read it.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace halvarn::test {

inline std::vector<float> ReadBandFloats(const std::filesystem::path& file, int band,
                                         const std::filesystem::path& scratch) {
    const std::filesystem::path raw = scratch / ("band" + std::to_string(band) + ".bin");
    std::filesystem::remove(raw);
    RunCommand("gdal_translate -q -of ENVI -ot Float32 -b " + std::to_string(band) + " '" + file.string() + "' '" +
               raw.string() + "' >/dev/null 2>&1");
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

}  // namespace halvarn::test
