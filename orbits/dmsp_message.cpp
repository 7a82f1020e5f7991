/*
 * Stores a short text in a fixed buffer, padded with zeros, and reads it back up to the first
 * zero.
 */
#include "orbits/dmsp_message.h"

#include <algorithm>
#include <cstring>

namespace halvarn {

bool CDMSPMessage::Set(const void* text, uint64_t length, bool final) {
    Reset();
    if (!GetBuffer() && !Allocate(kSize)) return false;
    uint8_t* buffer = GetBuffer();
    const uint64_t size = GetAllocatedSize();
    if (m_bClearWhole) std::memset(buffer, 0, size);
    const uint64_t count = std::min(length, size);
    const auto* source = static_cast<const uint8_t*>(text);
    uint64_t i = 0;
    // Stopping at the zero keeps the read inside the source string: SetText passes 256 as the
    // length however short its text is.
    for (; source && i < count && source[i] != 0; ++i) buffer[i] = source[i];
    std::memset(buffer + i, 0, count - i);
    SetPosition(length, final);
    return length <= size;
}

bool CDMSPMessage::GetText(std::string* text) const {
    const uint8_t* buffer = GetBuffer();
    const uint64_t held = GetBytesHeld();
    if (!text || !buffer || held == 0) return false;
    // Without a zero byte the text ends at the fill position.
    const auto* end = static_cast<const uint8_t*>(std::memchr(buffer, 0, held));
    text->assign(reinterpret_cast<const char*>(buffer), end ? static_cast<size_t>(end - buffer) : held);
    return true;
}

}  // namespace halvarn
