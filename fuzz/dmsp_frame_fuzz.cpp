// Feeds hostile bytes to the DMSP frame reader: any length, classified, sampled, its line-sync
// fields read when 20 bytes are there, swapped and copied.
#include <cstddef>
#include <cstdint>
#include <string>

#include "orbits/dmsp_frame.h"

using namespace halvarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDMSPFrame frame(data, size);
    int kind = 0;
    std::string name;
    frame.UpdateKind(&kind, &name);
    (void)frame.MatchesLinesyncFrame();
    (void)frame.GetFineChannelBit();
    uint8_t fine[CDMSPFrame::kFineSamples], smooth[CDMSPFrame::kSmoothSamples], counter = 0;
    (void)frame.GetFineSamples(fine);
    (void)frame.GetSmoothSamples(smooth);
    (void)frame.GetPhaseCounter(&counter);
    if (frame.GetBytesHeld() >= CDMSPFrame::kFrameSize) {
        const uint8_t* b = frame.GetBuffer();
        volatile double sink = CDMSPFrame::LinesyncPhase(b) + CDMSPFrame::LinesyncCode(b) + CDMSPFrame::ScanDirection(b) +
                               CDMSPFrame::AngleOffset(b);
        (void)sink;
    }
    frame.SwapBytes();
    uint8_t out[32];
    (void)frame.CopyTo(out, size % 40);
    (void)frame.Classify();
    return 0;
}
