/*
 * Cuts a command into fixed-size packets and joins reply packets until their end marker is seen.
 */
#include "pipeline/quorum_usb_reply.h"

#include <algorithm>
#include <cstring>

namespace halvarn {

std::vector<std::vector<uint8_t>> SplitQuorumUSBCommand(const uint8_t* command, size_t length) {
    std::vector<std::vector<uint8_t>> packets;
    if (!command) return packets;
    length = std::min<size_t>(length, kQuorumUSBMaxCommand);
    for (size_t at = 0; at < length; at += kQuorumUSBPacketSize) {
        std::vector<uint8_t> packet(kQuorumUSBPacketSize, 0);
        // A command of 100 bytes gives two packets: 64 bytes, then 36 bytes followed by 28 zeros.
        const size_t n = std::min<size_t>(kQuorumUSBPacketSize, length - at);
        std::memcpy(packet.data(), command + at, n);
        packets.push_back(std::move(packet));
    }
    return packets;
}

bool CQuorumUSBReplyAssembler::Add(const uint8_t* packet, size_t received) {
    if (!packet || received == 0) return IsComplete();
    // A packet that claims more than it brought would otherwise hand over stale bytes.
    const size_t n = std::min<size_t>(packet[0], received - 1);
    const uint8_t* data = packet + 1;
    // m_nStored never exceeds m_nReplySize, so the difference cannot wrap.
    const size_t fits = std::min(n, m_nReplySize - m_nStored);
    if (fits) std::memcpy(m_pReply + m_nStored, data, fits);
    m_nStored += fits;
    // The tail is tracked apart from the reply buffer, so the end is recognised even when the
    // buffer is full. A lone byte shifts the pair, which catches CR and LF split across two
    // packets.
    if (n >= 2) {
        m_last[0] = data[n - 2];
        m_last[1] = data[n - 1];
    } else if (n == 1) {
        m_last[0] = m_last[1];
        m_last[1] = data[0];
    }
    m_nReceived += n;
    return IsComplete();
}

bool CQuorumUSBReplyAssembler::IsComplete() const {
    return m_nReceived > 5 && m_last[0] == '\r' && m_last[1] == '\n';
}

}  // namespace halvarn
