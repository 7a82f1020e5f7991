// Feeds arbitrary prologue data fields to the prologue reader and the HRV windows made from
// its image description: anything shorter than the records is refused with a reason, anything
// else gives a whole record whatever its numbers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "calibration/seviri_prologue.h"
#include "missions/msg_xrit_navigation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using halvarn::CSEVIRIPrologue;
    CSEVIRIPrologue prologue;
    if (!prologue.Read(data, size)) {
        if (prologue.GetProblem().empty() || prologue.IsRead()) __builtin_trap();
        return 0;
    }
    if (prologue.GetBuffer().size() != CSEVIRIPrologue::kRecordLength) __builtin_trap();
    double slope = 0, offset = 0;
    for (int channel = 0; channel < CSEVIRIPrologue::kChannels; ++channel) prologue.GetCalibration(channel, &slope, &offset);
    uint8_t record[CSEVIRIPrologue::kImageDescriptionLength];
    if (!prologue.GetImageDescription(record)) __builtin_trap();
    halvarn::CMSGXRITNavigation navigation;
    navigation.SetImageDescription(halvarn::TSEVIRIImageDescription::FromRecord(record));
    int32_t loff = 0;  // any segment position, from the input
    std::memcpy(&loff, data, sizeof loff);
    navigation.SetHRVWindows(loff, 464, 18);
    navigation.SetHRVWindows(INT32_MIN, 65535, INT32_MAX);
    int64_t index = 0;
    int pixel[2];
    if (navigation.PixelToIndex(0, navigation.GetHRVBoundaryLine(), &index)) navigation.IndexToPixel(index, pixel);
    return 0;
}
