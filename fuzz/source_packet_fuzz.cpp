// Feeds hostile bytes to the source packet classes. The first input byte chooses the packet
// kind (bit 0: xRIT or GK-2A UHRIT), whether the unit is final (bit 1), and how many bytes the
// unit takes (bits 2-7 cut that many from the end); the rest is the unit's bytes, and is also
// read as a stream of packets, one after the other, as the transport layer reads them from a
// file. A packet taken as complete must hold exactly what its header declares.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/data_unit.h"
#include "transport/source_packet.h"

using namespace halvarn;

namespace {

class CMemorySource : public CByteSource {
public:
    CMemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int64_t Read(void* buffer, uint64_t count) override {
        const uint64_t n = count < size_ - at_ ? count : size_ - at_;
        // Short reads as a pipe gives them: at most 1000 bytes a call.
        const uint64_t step = n < 1000 ? n : 1000;
        std::memcpy(buffer, data_ + at_, step);
        at_ += step;
        return static_cast<int64_t>(step);
    }
    bool AtEnd() const { return at_ == size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

std::unique_ptr<CCPPDU> MakePacket(bool uhrit) {
    if (uhrit) return std::make_unique<CGK2AUHRITCPPDU>();
    return std::make_unique<CXRITCPPDU>();
}

std::unique_ptr<CCPPDU> MakePacket(bool uhrit, const uint8_t* bytes, uint64_t length, bool final) {
    if (uhrit) return std::make_unique<CGK2AUHRITCPPDU>(bytes, length, final);
    return std::make_unique<CXRITCPPDU>(bytes, length, final);
}

void CheckWhole(CCPPDU& packet) {
    uint16_t length = 0;
    if (!packet.GetDataLength(&length)) std::abort();
    if (packet.GetPosition() != packet.GetHeaderSize() + length + 1) std::abort();
    uint8_t* field = nullptr;
    uint64_t size = 0;
    if (!packet.GetDataField(&field, &size, true) || size != length + 1u) std::abort();
}

// Every accessor, on whatever the unit holds.
void Exercise(CCPPDU& packet, bool uhrit) {
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    bool flag = false;
    packet.GetVersion(&u8);
    packet.GetType(&u8);
    packet.GetSecondaryHeaderFlag(&flag);
    packet.GetAPID(&u16);
    packet.GetSequenceFlags(&u8);
    packet.GetSequenceCounter(&u16);
    packet.GetDataLength(&u16);
    packet.GetDataFieldSize(&u64, false);
    packet.IsFill();
    for (uint64_t size : {2u, 4u, 8u}) packet.ReadErrorControl(&u64, size);
    if (uhrit) {
        auto& p = static_cast<CGK2AUHRITCPPDU&>(packet);
        for (int i = 0; i < 6; ++i) p.GetSecondaryHeaderField(i, &u32);
        CGK2AUHRITCPPDUCRC().VerifyPacket(&packet);
    } else {
        CXRITCPPDUCRC().VerifyPacket(&packet);
    }
    if (packet.IsComplete()) CheckWhole(packet);
    uint8_t* field = nullptr;
    if (packet.GetDataField(&field, &u64, false)) {
        volatile uint8_t sum = 0;
        for (uint64_t i = 0; i < u64; ++i) sum = sum + field[i];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool uhrit = data[0] & 1;
    const bool final = data[0] & 2;
    const size_t cut = data[0] >> 2;
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1 > cut ? size - 1 - cut : 0;

    std::unique_ptr<CCPPDU> unit = MakePacket(uhrit, bytes, length, final);
    Exercise(*unit, uhrit);

    CTPPDU header(bytes, length, final);
    uint16_t counter = 0;
    uint64_t bits = 0;
    header.GetFileCounter(&counter);
    header.GetFileLength(&bits);

    CMemorySource source(bytes, size - 1);
    std::unique_ptr<CCPPDU> packet = MakePacket(uhrit);
    for (int n = 0; n < 64 && !source.AtEnd(); ++n) {
        const bool whole = packet->ReadSource(&source);
        if (whole) CheckWhole(*packet);
        Exercise(*packet, uhrit);
        if (!whole) break;
    }
    return 0;
}
