/*
 * Classifies 20-byte frames by fixed byte patterns and unpacks the bit fields packed into them.
 * The kind is a kept value: SetFrame drops it, and GetKind and CopyTo report it as unclassified
 * until UpdateKind runs again. The field readers check only that enough bytes are held, not the
 * kind, so the caller must know which fields apply. The static readers take plain bytes and check
 * nothing, which lets them work on a frame inside a larger buffer.
 */
#include "orbits/dmsp_frame.h"

#include <algorithm>
#include <cstring>

namespace halvarn {

namespace {

constexpr uint8_t kStartByte = 0x2B;
constexpr uint8_t kBlankPattern[14] = {0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
constexpr uint8_t kLinesyncFrame[18] = {0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB, 0x07, 0xFB,
                                        0x07, 0xFB, 0x07, 0x70, 0x78, 0x30, 0x18, 0x30, 0xE5};

// Bytes 2 to 13 repeat the pair six times and bytes 14 and 15 have their low two bits clear.
bool IsSyncPattern(const uint8_t* b, uint8_t first, uint8_t second) {
    for (int i = 2; i < 14; i += 2)
        if (b[i] != first || b[i + 1] != second) return false;
    return (b[14] & 3) == 0 && (b[15] & 3) == 0;
}

}  // namespace

CDMSPFrame::CDMSPFrame() : CDataUnit(kFrameSize) {}

CDMSPFrame::CDMSPFrame(const void* bytes, uint64_t length) : CDataUnit(kFrameSize) { SetFrame(bytes, length); }

CDMSPFrame::~CDMSPFrame() = default;

void CDMSPFrame::Reset() {
    CDataUnit::Reset();
    m_nUserValue = 0;
}

bool CDMSPFrame::IsValid() const {
    const uint8_t* b = GetBuffer();
    return b && GetBytesHeld() >= kFrameSize && b[0] == kStartByte && (b[1] & 0xFE) == 0x3E;
}

int CDMSPFrame::Classify() const {
    if (!IsValid()) return kInvalid;
    const uint8_t* b = GetBuffer();
    // The pattern covers bytes 2 to 15; bytes 16 to 19 may hold anything. A valid frame that
    // matches none of the three patterns is taken as an image, so kImage is the remainder and not
    // a positive match.
    if (std::memcmp(b + 2, kBlankPattern, sizeof kBlankPattern) == 0) return kBlank;
    if (IsSyncPattern(b, 0x07, 0xFB)) return kSubsync;
    if (IsSyncPattern(b, 0xFB, 0x07)) return kLinesync;
    return kImage;
}

void CDMSPFrame::UpdateKind(int* kind, std::string* name) {
    m_nKind = Classify();
    if (kind) *kind = m_nKind;
    if (name) *name = KindName(m_nKind);
}

bool CDMSPFrame::SetFrame(const void* bytes, uint64_t length) {
    const bool ok = Set(bytes, length, true);
    // Dropped even when Set fails, so a kind found for earlier bytes is not reported for these.
    m_nKind = kUnclassified;
    return ok;
}

std::string CDMSPFrame::KindName(int kind) {
    switch (kind) {
    case kBlank: return "Blank";
    case kSubsync: return "Subsync";
    case kLinesync: return "Linesync";
    case kImage: return "Image";
    case kUserSearch: return "User search";
    default: return "Unknown";
    }
}

bool CDMSPFrame::MatchesLinesyncFrame() const {
    const uint8_t* b = GetBuffer();
    return b && GetBytesHeld() >= kFrameSize && std::memcmp(b + 2, kLinesyncFrame, sizeof kLinesyncFrame) == 0;
}

bool CDMSPFrame::SwapBytes() {
    uint8_t* b = GetBuffer();
    if (!b || GetBytesHeld() < kFrameSize) return false;
    // Pairs 0-1 to 16-17 change places. Byte 18 then receives the new byte 16, which was byte 17
    // before the swap.
    for (int i = 0; i < 18; i += 2) std::swap(b[i], b[i + 1]);
    b[18] = b[16];
    return true;
}

int CDMSPFrame::CopyTo(void* buffer, uint64_t length) const {
    const uint64_t held = GetBytesHeld();
    if (!buffer || !GetBuffer() || held < kFrameSize) return kInvalid;
    std::memcpy(buffer, GetBuffer(), std::min(length, held));
    return m_nKind;
}

bool CDMSPFrame::GetFineSamples(uint8_t samples[kFineSamples]) const {
    const uint8_t* b = GetBuffer();
    if (!b || GetBytesHeld() < kFrameSize) return false;
    // The shift drops the two low bits, which belong to the smooth samples, and leaves 0 to 63.
    for (int i = 0; i < kFineSamples; ++i) samples[i] = b[2 + i] >> 2;
    return true;
}

bool CDMSPFrame::GetSmoothSamples(uint8_t samples[kSmoothSamples]) const {
    const uint8_t* b = GetBuffer();
    if (!b || GetBytesHeld() < kFrameSize) return false;
    // The groups start at bytes 2, 7 and 12. Each uses four bytes and passes over the fifth, whose
    // low bits carry no smooth data.
    for (int i = 0; i < kSmoothSamples; ++i) samples[i] = SmoothSample(b + 2 + 5 * i);
    return true;
}

bool CDMSPFrame::GetPhaseCounter(uint8_t* counter) const {
    const uint8_t* b = GetBuffer();
    if (!b || !counter || GetBytesHeld() < kFrameSize) return false;
    *counter = b[17];
    return true;
}

int CDMSPFrame::GetFineChannelBit() const {
    const uint8_t* b = GetBuffer();
    if (!b || GetBytesHeld() < 2) return -1;
    return b[1] & 1;
}

// Byte 14 gives the upper six bits and the top of byte 15 the lower two: 0x94 and 0x54 give 148 |
// 1 = 149.
int CDMSPFrame::LinesyncPhase(const uint8_t* b) { return (b[14] & 0xFC) | (b[15] >> 6); }

// Takes the four bits below the phase bits of byte 15: 0x54 gives 5.
int CDMSPFrame::LinesyncCode(const uint8_t* b) { return (b[15] >> 2) & 0x0F; }

int CDMSPFrame::ScanDirection(const uint8_t* b) {
    // The two direction bits must agree; 0x04 and 0x08 give -1.
    switch (b[16] & 0x0C) {
    case 0x00: return 0;
    case 0x0C: return 1;
    default: return -1;
    }
}

double CDMSPFrame::AngleOffset(const uint8_t* b) {
    // The direction bits 2 and 3 lie in the middle of the field and are cut out. 0xF3 gives 63,
    // which becomes -1 and then -0.25; 0x73 gives 31 and 7.75. The range is -8 to 7.75.
    int raw = ((b[16] >> 4) << 2) | (b[16] & 3);  // 6 bits, two's complement
    if (raw & 0x20) raw -= 0x40;
    return raw * 0.25;
}

// Pieces 2, 1, 3, 0 give 128 + 16 + 12 + 0 = 156.
uint8_t CDMSPFrame::SmoothSample(const uint8_t* q) {
    return static_cast<uint8_t>(((q[0] & 3) << 6) | ((q[1] & 3) << 4) | ((q[2] & 3) << 2) | (q[3] & 3));
}

}  // namespace halvarn
