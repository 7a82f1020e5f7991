// Feeds hostile bytes to the HRPT and CHRPT frame readers. The first byte chooses the kind
// (bit 0), packed or not (bit 1), final or not (bit 2), and a cut of the input (bits 3-7);
// the rest is the frame. Every section, the sync test, unpacking, the line operations and the
// statistics run over it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/image_statistics.h"
#include "orbits/hrpt_frame.h"
#include "orbits/polar_time_codes.h"

using namespace halvarn;

namespace {

std::unique_ptr<CHRPTFrameBase> Make(bool chrpt, bool packed, const uint8_t* data, size_t size, bool final) {
    if (chrpt) return std::make_unique<CCHRPTFrame>(packed, data, size, final);
    return std::make_unique<CHRPTFrame>(packed, data, size, final);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const bool chrpt = control & 1, packed = control & 2, final = control & 4;
    ++data, --size;
    const size_t cut = size_t(control >> 3) * 97;
    if (cut < size) size -= cut;
    auto frame = Make(chrpt, packed, data, size, final);
    const uint8_t* section = nullptr;
    uint64_t length = 0;
    using Fn = bool (CHRPTFrameBase::*)(const uint8_t**, uint64_t*) const;
    for (Fn fn : {&CHRPTFrameBase::GetFrameSync, &CHRPTFrameBase::GetIdentification, &CHRPTFrameBase::GetTimeCodeWords,
                  &CHRPTFrameBase::GetTelemetry, &CHRPTFrameBase::GetSpaceView, &CHRPTFrameBase::GetSpareWords,
                  &CHRPTFrameBase::GetEarthView, &CHRPTFrameBase::GetAuxiliarySync, &CHRPTFrameBase::GetBackScan,
                  &CHRPTFrameBase::GetSyncDelta, &CHRPTFrameBase::GetTIPData, &CHRPTFrameBase::GetHeader}) {
        if (((*frame).*fn)(&section, &length)) {
            volatile uint8_t sink = 0;
            for (uint64_t i = 0; i < length; ++i) sink = sink ^ section[i];
        }
    }
    (void)frame->HasFrameSync();
    (void)frame->IsDundeeFrame();
    (void)frame->HasSignal();
    (void)frame->GetFrameKind();
    (void)frame->GetMinorFrameNumber();
    (void)frame->GetLineFromTime(CHRPTTimeCode(1, 0));
    auto target = Make(chrpt, false, nullptr, 0, false);
    if (target->Unpack(*frame)) frame = std::move(target);
    frame->ClearSpareBits();
    std::vector<uint32_t> rgb(300);
    std::vector<uint8_t> bytes(300);
    const int channels[3] = {0, 2, 4}, offsets[3] = {1, 2, 3}, divisors[3] = {0, 2, 7};
    const double first = size ? double(data[size / 2]) * 9 - 100 : 0;
    frame->GetRGB(rgb.data(), first, 7.3, 300, channels, offsets, divisors, control & 8);
    frame->GetChannelBytes(bytes.data(), first, -3.1, 300, 1, 5, 3, control & 16);
    CImageStatistics statistics;
    statistics.SetChannelCount(12);
    statistics.Accumulate(1024);
    frame->AddChannelStatistics(statistics.GetChannels(), statistics.GetChannelCount());
    int value = 0;
    frame->GetSampleChecked(2047, 9, 0, 1, &value);
    return 0;
}
