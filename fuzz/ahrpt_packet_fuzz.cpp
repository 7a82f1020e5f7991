// Feeds hostile bytes to the Metop AHRPT packet classes. The first two bytes choose the APID
// (11 bits) and whether the packets carry headers (bit 15); the rest is one packet, and is
// also read as a stream of packets as a file of one instrument stream is read. Every reader,
// the error control, the timing and (for AVHRR) the line operations run over each packet.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/image_statistics.h"
#include "orbits/ahrpt_packet.h"
#include "orbits/polar_time_codes.h"

using namespace halvarn;

namespace {

class CMemorySource : public CByteSource {
public:
    CMemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int64_t Read(void* buffer, uint64_t count) override {
        const uint64_t n = count < size_ - at_ ? count : size_ - at_;
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return int64_t(n);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void Exercise(CAHRPTPacket& packet) {
    CCCSDSLevel1TimeCode code;
    CSBT onboard;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    (void)packet.GetTimeCode(&code);
    (void)packet.GetOnboardTime(&onboard);
    if (packet.GetAncillaryData(&data, &size))
        for (uint64_t i = 0; i < size; ++i) (void)*(volatile const uint8_t*)(data + i);
    if (packet.GetSourceData(&data, &size)) {
        for (uint64_t i = 0; i < size; ++i) (void)*(volatile const uint8_t*)(data + i);
        for (int n : {0, 9, 10295, 10350, 100000}) (void)ReadTenBitWord(data, size, n);
    }
    (void)packet.ComputeErrorControl(nullptr, nullptr);
    (void)packet.CheckErrorControl(nullptr, nullptr);
    (void)packet.GetLineFromTime(CCCSDSLevel1TimeCode(0, 0, 0));
    (void)packet.IsIntervalIrregular(CCCSDSLevel1TimeCode(1, 86399999, 999));
    uint16_t value = 0;
    (void)packet.GetAPID(&value);
    (void)packet.IsComplete();
    if (auto* avhrr = dynamic_cast<CAHRPTAVHRRHRPacket*>(&packet)) {
        std::vector<uint16_t> values(2100);
        avhrr->GetChannelValues(values.data(), -20, 1, 2100, 4, false);
        CImageStatistics statistics;
        statistics.SetChannelCount(5);
        statistics.Accumulate(1024);
        avhrr->AddChannelStatistics(statistics.GetChannels(), 5);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int apid = ((data[0] << 8) | data[1]) & 0x7FF;
    const bool headers = !(data[0] & 0x80);
    data += 2, size -= 2;
    std::unique_ptr<CAHRPTPacket> one(CreateAHRPTPacketFromBytes(apid, data, size, headers));
    if (!one) return 0;
    Exercise(*one);
    std::unique_ptr<CAHRPTPacket> reader(CreateAHRPTPacket(apid, headers));
    CMemorySource source(data, size);
    for (int i = 0; i < 64 && reader->ReadSource(&source); ++i) Exercise(*reader);
    return 0;
}
