// Feeds arbitrary texts to the COMS/GK-2A calibration table reader (the data definition block
// of an image data function record): the table is never larger than 16-bit counts allow, and
// a text it refuses says why.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "missions/coms_xrit_calibration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<double> table;
    std::string problem;
    const bool ok = halvarn::CCOMSXRITCalibration::TableFromText(text, &table, &problem);
    if (table.size() > (size_t{1} << halvarn::CCOMSXRITCalibration::kMaxBits)) __builtin_trap();
    if (!ok && problem.empty()) __builtin_trap();
    return 0;
}
