// Feeds arbitrary texts to the readers of the relayed images' coefficients: the GOES image data
// function's table is never larger than 16-bit counts allow, and the Meteosat prologue's eight
// characters give a table only when they are all digits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "missions/msg_relay_calibrations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvarn;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<double> table = CMSGXRITGOESCalibration::TableFromText(text, nullptr);
    if (table.size() > (size_t{1} << CMSGXRITGOESCalibration::kMaxBits)) __builtin_trap();

    if (size >= 10) {
        char digits[8];
        std::memcpy(digits, data, 8);
        CMSGXRITMeteosatCalibration calibration;
        calibration.SetSatellite(data[8] % 9, static_cast<int>(data[9] % 4) - 1);
        if (calibration.TakeCoefficients(digits)) {
            for (char c : digits)
                if (c < '0' || c > '9') __builtin_trap();
            if (calibration.BuildTable() && calibration.GetTable().size() != 256) __builtin_trap();
        }
    }
    return 0;
}
