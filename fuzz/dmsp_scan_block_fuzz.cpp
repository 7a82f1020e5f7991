// Feeds hostile frames to a DMSP scan block: the input is cut into 20-byte frames, each
// classified and added, then the block is built without writing and exported; the two lines
// are read back through image lines at hostile positions and steps. The input is also a
// text for both message kinds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/image_statistics.h"
#include "orbits/dmsp_frame.h"
#include "orbits/dmsp_image_line.h"
#include "orbits/dmsp_message.h"
#include "orbits/dmsp_scan_block.h"

using namespace halvarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    ++data, --size;
    static CDMSPDCLines* block = [] {
        auto* made = new CDMSPDCLines;
        made->SetFileNames("/tmp/halvarn-dmsp-fuzz/scan", false);  // named only: nothing is written
        return made;
    }();
    block->Reset();
    for (size_t at = 0; at < size; at += 20) {
        const size_t length = size - at < 20 ? size - at : 20;
        CDMSPFrame frame(data + at, length);
        int kind = 0;
        frame.UpdateKind(&kind, nullptr);
        if (control & 1) kind = data[at] % 6;  // forced kinds, as a caller might pass
        block->AddFrame(kind, data + at, length, false);
    }
    (void)block->IsCompleteScan(control & 2);
    (void)block->GetFineChannel();
    CDMSPImageLine fine, smooth;
    block->ExportToDataUnits(&fine, &smooth);
    const double steps[] = {1.0, -3.7, 0.25, 1e300, -1e300, 7.0};
    const double step = steps[(control >> 2) % 6];
    std::vector<uint8_t> pixels(5000 * 4);
    block->ExportRGBA(pixels.data(), 5000, step, control & 32);
    const int start = size ? static_cast<int>(data[0]) * 40 - 3000 : 0;
    fine.ReadToRGBA(pixels.data(), start, 5000, control % 4, step, control & 64, control);
    smooth.ReadSamples(pixels.data(), start, 5000, step, control & 128, 3);
    (void)fine.GetPixel(start);
    CChannelStatistics channel;
    channel.histogram.assign(64, 0);
    fine.AddToStatistics(&channel);
    CDMSPSSPMessage ssp;
    CDMSPDMDMMessage dmdm;
    std::string text;
    ssp.Set(data, size, control & 1);
    dmdm.Set(data, size, true);
    ssp.GetText(&text);
    dmdm.GetText(&text);
    uint8_t copy[32];
    block->CopyTo(copy, size % 33);
    return 0;
}
