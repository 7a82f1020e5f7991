#pragma once
// The fixed constants of each CCSDS link the system receives: its frame unit, the receiver
// mode code, the ingest device's block size and count, and how many consecutive imperfect
// sync markers keep the lock. Every link uses the marker 1A CF FC 1D, 14 bits of tolerance.
#include <cstdint>
#include <string>

namespace halvarn {

enum class CCSDSFrameKind { kXRIT, kUHRIT };

struct CCSDSLinkConstants {
    const char* key;            // short name for tools ("goes-lrit", ...)
    const char* name;           // display name
    CCSDSFrameKind frameKind;
    uint32_t frameLength;       // frame unit without the marker
    int receiverMode;
    uint32_t blockSize;
    uint32_t blockCount;
    uint32_t runLimit;
    int defaultReceiverKind;    // of the link's settings
    int defaultDeviceType;
    uint64_t BufferSize() const { return static_cast<uint64_t>(blockSize) * blockCount; }
};

// The seven links, in a fixed order; null past the end.
const CCSDSLinkConstants* GetCCSDSLink(int index);
// By key, or null.
const CCSDSLinkConstants* FindCCSDSLink(const std::string& key);

}  // namespace halvarn
