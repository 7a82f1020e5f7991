// Feeds reply packets of the Quorum receivers' USB command pipe to the reply assembler, each in
// a buffer of exactly the received size so that a length byte believed beyond it is caught,
// into a reply buffer of exactly the caller's size; what it stores and when it calls the reply
// complete is checked against a plain re-reading. The input also goes through the command
// splitter. Input: byte 0 the reply buffer's size, then per packet a byte whose low seven bits
// give the received size (at most 64), and the packet's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pipeline/quorum_usb_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvarn;
    if (size < 1) return 0;

    const auto packets = SplitQuorumUSBCommand(data, size);
    size_t sent = 0;
    for (const auto& p : packets) {
        if (p.size() != kQuorumUSBPacketSize) std::abort();
        const size_t n = std::min<size_t>(kQuorumUSBPacketSize, std::min<size_t>(size, kQuorumUSBMaxCommand) - sent);
        if (std::memcmp(p.data(), data + sent, n) != 0) std::abort();
        sent += n;
    }
    if (sent != std::min<size_t>(size, kQuorumUSBMaxCommand)) std::abort();

    const size_t replySize = data[0];
    auto reply = std::make_unique<uint8_t[]>(replySize ? replySize : 1);
    CQuorumUSBReplyAssembler assembler(reply.get(), replySize);
    std::vector<uint8_t> expected;
    size_t at = 1;
    while (at < size) {
        const size_t received = std::min<size_t>(std::min<size_t>(data[at] & 0x7F, 64), size - at - 1);
        ++at;
        auto packet = std::make_unique<uint8_t[]>(received ? received : 1);
        if (received) std::memcpy(packet.get(), data + at, received);
        at += received;
        const bool complete = assembler.Add(received ? packet.get() : nullptr, received);
        if (received) {
            const size_t n = std::min<size_t>(packet[0], received - 1);
            expected.insert(expected.end(), packet.get() + 1, packet.get() + 1 + n);
        }
        const size_t e = expected.size();
        const bool shouldBe = e > 5 && expected[e - 2] == '\r' && expected[e - 1] == '\n';
        if (complete != shouldBe) std::abort();
        const size_t stored = std::min(e, replySize);
        if (assembler.GetLength() != stored || (stored && std::memcmp(reply.get(), expected.data(), stored) != 0))
            std::abort();
    }
    return 0;
}
