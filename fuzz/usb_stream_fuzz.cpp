// Feeds what a USB interface hands over to the reader: completed transfers whose packet
// descriptors (status, length) and contents come from the input, appended to a small locked
// double buffer that is swapped now and then; and the Si57x registers of an oscillator read.
// Input: byte 0 the transfer status (0 good), then per packet a status byte, a length byte
// pair and the packet's bytes; the first eight bytes also serve as a register read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pipeline/locked_data_buffer.h"
#include "pipeline/si57x.h"
#include "pipeline/usb_interface_reader.h"

namespace {

constexpr uint32_t kPacketSize = 128;
constexpr uint32_t kPackets = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvarn;
    if (size < 1) return 0;
    if (size >= 8) {
        TXORegisterMap registers;
        for (int i = 0; i < 8; ++i) registers[si57x::kReadOrder[i]] = data[i];
        double mhz = 0;
        si57x::FrequencyOf(registers, 114.285, &mhz);
    }
    CLockedDataBuffer buffer;
    if (!buffer.Create(3000)) return 0;
    CMorvaneUSBInterfaceReader reader(&buffer, kPacketSize, kPackets);
    const int status = data[0] & 1;
    size_t at = 1;
    std::vector<uint8_t> transfer(kPacketSize * kPackets);
    while (at < size) {
        TUsbIsoPacket packets[kPackets + 1];
        uint32_t count = 0;
        for (; count <= kPackets && at + 3 <= size; ++count) {
            TUsbIsoPacket& p = packets[count];
            p.status = data[at] & 3;
            // Lengths beyond the packet size, as a broken descriptor may claim.
            p.length = uint32_t(data[at + 1]) | (uint32_t(data[at + 2] & 1) << 8);
            at += 3;
            const size_t slot = size_t(count % kPackets) * kPacketSize;
            const size_t n = std::min<size_t>({p.length, kPacketSize, size - at});
            std::memcpy(transfer.data() + slot, data + at, n);
            at += n;
            p.data = transfer.data() + slot;
        }
        if (count == 0) break;
        reader.OnTransferComplete(status, packets, count);
        if (data[at - 1] & 1) {
            buffer.Swap();
            uint8_t* read = nullptr;
            uint64_t used = 0;
            if (buffer.PeekRead(&read, &used) && used) {
                volatile uint8_t sink = read[used - 1];
                static_cast<void>(sink);
            }
        }
    }
    return 0;
}
