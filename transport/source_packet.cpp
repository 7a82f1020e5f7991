/*
 * Packs and unpacks the header fields of source packets in place, reads whole packets from a
 * handle or byte source, and checks their error control. Header getters test the bytes held, while
 * header setters test only the allocated size, so a header can be built in a unit that holds
 * nothing yet. ReadFile and ReadSource differ only in how they fetch bytes; both pass through
 * ReadPacket, which relies on the header's data length and finishes with IsComplete. The checksum
 * classes reach the packet through GetDataField and ReadErrorControl.
 */
#include "transport/source_packet.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace halvarn {

CCPPDU::CCPPDU(uint64_t headerSize, uint64_t maxDataField, uint64_t trailerSize)
    : CDataUnit(headerSize + maxDataField + trailerSize), headerSize_(headerSize), trailerSize_(trailerSize) {}

CCPPDU::CCPPDU(uint64_t headerSize, uint64_t maxDataField, uint64_t trailerSize, const void* bytes,
               uint64_t length, bool final)
    : CDataUnit(headerSize + maxDataField + trailerSize, bytes, length, final),
      headerSize_(headerSize),
      trailerSize_(trailerSize) {}

CCPPDU::~CCPPDU() = default;
CXRITCPPDU::~CXRITCPPDU() = default;
CGK2AUHRITCPPDU::~CGK2AUHRITCPPDU() = default;
CTPPDU::~CTPPDU() = default;

// Bits outside the mask are dropped, so a value too wide for its field cannot spill into the
// neighbours: SetAPID(0x0FFF) stores 0x07FF and leaves the type and secondary header flag alone.
// The fill position is not moved.
bool CCPPDU::WriteField(uint64_t at, uint8_t mask, uint8_t bits) {
    if (!GetBuffer() || GetAllocatedSize() <= at) return false;
    uint8_t& b = GetBuffer()[at];
    b = static_cast<uint8_t>((b & ~mask) | (bits & mask));
    return true;
}

bool CCPPDU::GetVersion(uint8_t* version) const {
    if (!version || !Holds(1)) return false;
    *version = GetBuffer()[0] >> 5;
    return true;
}
bool CCPPDU::SetVersion(uint8_t version) { return WriteField(0, 0xE0, static_cast<uint8_t>(version << 5)); }

bool CCPPDU::GetType(uint8_t* type) const {
    if (!type || !Holds(1)) return false;
    *type = (GetBuffer()[0] >> 4) & 1;
    return true;
}
bool CCPPDU::SetType(uint8_t type) { return WriteField(0, 0x10, static_cast<uint8_t>(type << 4)); }

bool CCPPDU::GetSecondaryHeaderFlag(bool* flag) const {
    if (!flag || !Holds(1)) return false;
    *flag = (GetBuffer()[0] & 0x08) != 0;
    return true;
}
bool CCPPDU::SetSecondaryHeaderFlag(bool flag) { return WriteField(0, 0x08, flag ? 0x08 : 0); }

bool CCPPDU::GetAPID(uint16_t* apid) const {
    if (!apid || !Holds(2)) return false;
    *apid = static_cast<uint16_t>((GetBuffer()[0] & 0x07) << 8 | GetBuffer()[1]);
    return true;
}
bool CCPPDU::SetAPID(uint16_t apid) {
    // Both bytes are checked before the first is written, so a refusal never leaves half an id
    // behind.
    if (!GetBuffer() || GetAllocatedSize() < 2) return false;
    WriteField(0, 0x07, static_cast<uint8_t>(apid >> 8));
    return WriteField(1, 0xFF, static_cast<uint8_t>(apid));
}

bool CCPPDU::GetSequenceFlags(uint8_t* flags) const {
    if (!flags || !Holds(3)) return false;
    *flags = GetBuffer()[2] >> 6;
    return true;
}
bool CCPPDU::SetSequenceFlags(uint8_t flags) { return WriteField(2, 0xC0, static_cast<uint8_t>(flags << 6)); }

bool CCPPDU::GetSequenceCounter(uint16_t* counter) const {
    if (!counter || !Holds(4)) return false;
    *counter = static_cast<uint16_t>((GetBuffer()[2] & 0x3F) << 8 | GetBuffer()[3]);
    return true;
}
bool CCPPDU::SetSequenceCounter(uint16_t counter) {
    if (!GetBuffer() || GetAllocatedSize() < 4) return false;
    WriteField(2, 0x3F, static_cast<uint8_t>(counter >> 8));
    return WriteField(3, 0xFF, static_cast<uint8_t>(counter));
}

bool CCPPDU::GetDataLength(uint16_t* length) const {
    if (!length || !Holds(6)) return false;
    *length = static_cast<uint16_t>(GetBuffer()[4] << 8 | GetBuffer()[5]);
    return true;
}
bool CCPPDU::SetDataLength(uint16_t length) {
    if (!GetBuffer() || GetAllocatedSize() < 6) return false;
    WriteField(4, 0xFF, static_cast<uint8_t>(length >> 8));
    return WriteField(5, 0xFF, static_cast<uint8_t>(length));
}

bool CCPPDU::IsComplete() const {
    uint16_t length = 0;
    if (!GetDataLength(&length) || length == 0 || !IsFinal()) return false;
    // The length field holds the count less one: for an xRIT packet with a full data field it is
    // 8191, and 6 + 8191 + 1 = 8198 bytes.
    const uint64_t expected = headerSize_ + uint64_t{length} + 1;  // 0xFFFF + 1 must not wrap
    // Counted on the fill position, so a packet that overflowed its unit is not complete.
    return GetPosition() == expected && expected <= GetAllocatedSize();
}

bool CCPPDU::GetDataFieldSize(uint64_t* size, bool includeTrailer) const {
    const uint64_t held = GetBuffer() ? GetBytesHeld() : 0;
    const uint64_t overhead = headerSize_ + (includeTrailer ? 0 : trailerSize_);
    // A field of no bytes counts as a failure. With a 6-byte header and a 2-byte trailer, 100
    // bytes held give 92, or 94 with the trailer.
    if (!size || held <= overhead) return false;
    *size = held - overhead;
    return true;
}

// The pointer leads into the unit's own buffer, not to a copy, so refilling the unit changes what
// it shows.
bool CCPPDU::GetDataField(uint8_t** field, uint64_t* size, bool includeTrailer) {
    if (!field || !GetDataFieldSize(size, includeTrailer)) return false;
    *field = GetBuffer() + headerSize_;
    return true;
}

uint64_t CCPPDU::GetMaxDataFieldSize(bool includeTrailer) const {
    const uint64_t size = GetSize();
    const uint64_t overhead = headerSize_ + (includeTrailer ? 0 : trailerSize_);
    return size > overhead ? size - overhead : 0;
}

// The trailer is counted back from the end of the held bytes, so the packet must already be whole.
// If size and trailer differ, the leading bytes count: size 2 on a 4-byte trailer yields its first
// two bytes. With valid arguments, a packet that is too short leaves the value 0.
bool CCPPDU::ReadErrorControl(void* value, uint64_t size) const {
    if (!value || (size != 2 && size != 4 && size != 8)) return false;
    std::memset(value, 0, size);
    if (!Holds(headerSize_ + trailerSize_ + 1)) return false;
    const uint64_t n = size < trailerSize_ ? size : trailerSize_;
    const uint8_t* p = GetBuffer() + GetBytesHeld() - trailerSize_;
    uint64_t v = 0;
    for (uint64_t i = 0; i < n; ++i) v = v << 8 | p[i];
    if (size == 2) *static_cast<uint16_t*>(value) = static_cast<uint16_t>(v);
    else if (size == 4) *static_cast<uint32_t*>(value) = static_cast<uint32_t>(v);
    else *static_cast<uint64_t*>(value) = v;
    return true;
}

// The held length must already include the trailer, whose place is counted back from the end.
// Value 0x1234 with size 2 stores 0x12, 0x34; a wider trailer keeps zeros behind them.
bool CCPPDU::WriteErrorControl(uint64_t value, uint64_t size) {
    if ((size != 2 && size != 4 && size != 8) || !Holds(headerSize_ + trailerSize_ + 1)) return false;
    uint8_t* p = GetBuffer() + GetBytesHeld() - trailerSize_;
    std::memset(p, 0, trailerSize_);
    const uint64_t n = size < trailerSize_ ? size : trailerSize_;
    for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    return true;
}

// Needs a header size of at least 6, as the rest is reckoned by unsigned subtraction. A refused or
// short packet has still used up the bytes read from the source.
template <typename ReadFn>
bool CCPPDU::ReadPacket(ReadFn read) {
    // Reads until the count is reached or the source ends; false when fewer bytes came.
    auto readAll = [&](uint8_t* to, uint64_t count) {
        uint64_t got = 0;
        while (got < count) {
            const int64_t n = read(to + got, count - got);
            // End of source and error both stop here; a negative count must not reach the unsigned
            // cast below.
            if (n <= 0) return false;
            got += static_cast<uint64_t>(n);
        }
        return true;
    };
    Reset();
    uint8_t header[kPrimaryHeaderSize];
    if (!readAll(header, kPrimaryHeaderSize)) return false;
    // Data length 99 means 100 bytes: with a 6-byte header 100 remain to be read, with a 14-byte
    // header 108, its secondary header included.
    const uint64_t rest = headerSize_ - kPrimaryHeaderSize + static_cast<uint64_t>(header[4] << 8 | header[5]) + 1;
    // Tested before anything enters the buffer, because the body is read straight into it and a
    // corrupt length would run past its end.
    if (rest + kPrimaryHeaderSize > GetSize()) return false;
    if (!Append(header, kPrimaryHeaderSize, false)) return false;
    if (!readAll(GetBuffer() + kPrimaryHeaderSize, rest)) return false;
    // The body bypassed Append, so the fill position must be moved by hand, or IsComplete would
    // see only the header.
    SetPosition(kPrimaryHeaderSize + rest, true);
    return IsComplete();
}

bool CCPPDU::ReadFile(int handle) {
    if (handle < 0) return false;
    return ReadPacket([handle](uint8_t* to, uint64_t count) -> int64_t {
        for (;;) {
            const ssize_t n = ::read(handle, to, count);
            // A read interrupted by a signal is repeated; giving up would leave the source in the
            // middle of a packet.
            if (n >= 0 || errno != EINTR) return n;
        }
    });
}

bool CCPPDU::ReadSource(CByteSource* source) {
    if (!source) return false;
    return ReadPacket([source](uint8_t* to, uint64_t count) { return source->Read(to, count); });
}

bool CXRITCPPDU::IsFill() const {
    if (!Holds(4)) return false;
    const uint8_t* p = GetBuffer();
    return p[0] == 0x0F && p[1] == 0xFF && p[2] == 0xC0 && p[3] == 0x00;
}

namespace {
// Secondary header fields: first bit (from bit 7 of byte 6) and width.
constexpr struct {
    unsigned bit, width;
} kUHRITFields[6] = {{0, 16}, {16, 32}, {48, 5}, {53, 5}, {58, 2}, {60, 4}};
}  // namespace

// The eight bytes are joined into one big-endian number so that a field may cross a byte boundary.
// Field 3, at bit 53 with width 5, is shifted right by 64 - 53 - 5 = 6 and masked with 0x1F.
bool CGK2AUHRITCPPDU::GetSecondaryHeaderField(int index, uint32_t* value) const {
    if (index < 0 || index > 5 || !value || !Holds(14)) return false;
    const auto f = kUHRITFields[index];
    uint64_t all = 0;
    for (int i = 6; i < 14; ++i) all = all << 8 | GetBuffer()[i];
    *value = static_cast<uint32_t>((all >> (64 - f.bit - f.width)) & ((1ull << f.width) - 1));
    return true;
}

bool CGK2AUHRITCPPDU::SetSecondaryHeaderField(int index, uint32_t value) {
    if (index < 0 || index > 5 || !GetBuffer() || GetAllocatedSize() < 14) return false;
    const auto f = kUHRITFields[index];
    uint64_t all = 0;
    for (int i = 6; i < 14; ++i) all = all << 8 | GetBuffer()[i];
    const unsigned shift = 64 - f.bit - f.width;
    const uint64_t mask = ((1ull << f.width) - 1) << shift;
    all = (all & ~mask) | ((static_cast<uint64_t>(value) << shift) & mask);
    for (int i = 13; i >= 6; --i, all >>= 8) GetBuffer()[i] = static_cast<uint8_t>(all);
    return true;
}

bool CXRITCPPDUCRC::ComputePacket(CCPPDU* packet, uint16_t* crc) const {
    uint8_t* field = nullptr;
    uint64_t size = 0;
    if (!packet || !packet->GetDataField(&field, &size, false)) return false;
    return Compute(field, size, crc);
}

// False means a wrong checksum or a packet too short to hold one; callers cannot tell these apart.
// ComputePacket goes first because it also refuses a null packet.
bool CXRITCPPDUCRC::VerifyPacket(CCPPDU* packet) const {
    uint16_t crc = 0, trailer = 0;
    if (!ComputePacket(packet, &crc) || !packet->ReadErrorControl(&trailer, 2)) return false;
    return crc == trailer;
}

bool CGK2AUHRITCPPDUCRC::ComputePacket(CCPPDU* packet, uint32_t* crc) const {
    uint8_t* field = nullptr;
    uint64_t size = 0;
    if (!packet || !packet->GetDataField(&field, &size, false)) return false;
    return Compute(field, size, crc);
}

bool CGK2AUHRITCPPDUCRC::VerifyPacket(CCPPDU* packet) const {
    uint32_t crc = 0, trailer = 0;
    if (!ComputePacket(packet, &crc) || !packet->ReadErrorControl(&trailer, 4)) return false;
    return crc == trailer;
}

bool CTPPDU::GetFileCounter(uint16_t* counter) const {
    if (!counter || !GetBuffer() || GetBytesHeld() < 2) return false;
    *counter = static_cast<uint16_t>(GetBuffer()[0] << 8 | GetBuffer()[1]);
    return true;
}

// Six zero bytes followed by 0x40 0x00 give 16384 bits, which is 2048 bytes of file.
bool CTPPDU::GetFileLength(uint64_t* bits) const {
    if (!bits || !GetBuffer() || GetBytesHeld() < 10) return false;
    uint64_t v = 0;
    for (int i = 2; i < 10; ++i) v = v << 8 | GetBuffer()[i];
    *bits = v;
    return true;
}

}  // namespace halvarn
