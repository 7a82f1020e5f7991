#pragma once
// The command pipe of the Quorum receivers' USB link carries text commands in 64-byte packets;
// replies come back in packets whose first byte says how many data bytes follow. A reply is
// complete once more than 5 bytes have arrived and they end with CR LF.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvarn {

constexpr uint32_t kQuorumUSBPacketSize = 64;
constexpr uint32_t kQuorumUSBMaxCommand = 255;

// The 64-byte packets of a command: at most 255 bytes, each packet zero-filled.
std::vector<std::vector<uint8_t>> SplitQuorumUSBCommand(const uint8_t* command, size_t length);

// Gathers a reply into a caller's buffer from the packets as they are received.
class CQuorumUSBReplyAssembler {
public:
    CQuorumUSBReplyAssembler(uint8_t* reply, size_t replySize) : m_pReply(reply), m_nReplySize(replySize) {}

    // One received packet of `received` bytes. Its length byte is believed only as far as
    // the bytes that came behind it; data beyond the reply buffer is dropped. Answers whether
    // the reply is complete.
    bool Add(const uint8_t* packet, size_t received);
    bool IsComplete() const;
    // Bytes stored in the reply buffer.
    size_t GetLength() const { return m_nStored; }

private:
    uint8_t* m_pReply;
    size_t m_nReplySize;
    size_t m_nStored = 0;
    size_t m_nReceived = 0;  // all data bytes, stored or not
    uint8_t m_last[2] = {0, 0};  // the last two data bytes received
};

}  // namespace halvarn
