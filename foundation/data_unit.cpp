/*
 * Keeps one buffer with a byte position, a bit position and two flags, and fills it from memory,
 * bit strings, descriptors or sources. The Set and Append calls need a buffer the unit owns and
 * replace a borrowed one by a zeroed block of the default size, while ReadFile and ReadSource also
 * write into a borrowed one. Data goes in only as far as it fits. A memory or bit position may
 * then lie past size_, which is the record of lost data, so compare the two before subtracting.
 */
#include "foundation/data_unit.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace halvarn {

namespace {

// Larger blocks cannot be addressed by a pointer difference; refuse them outright rather
// than hand the allocator a size it would reject or, worse, wrap.
constexpr uint64_t kLargestBlock = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());

// The test subtracts so that it cannot wrap itself. A position pinned at the maximum still reads
// as overflowed, whereas a wrapped one would look like free room.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Answers the bytes read, which may be fewer than count, 0 at the end of the file or -1 on an
// error. An interrupted call has transferred nothing and is repeated.
int64_t ReadHandle(int handle, void* buffer, uint64_t count) {
    // One read call, as the unit fills from whatever the descriptor has ready.
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count, 0x7FFFF000u));
    for (;;) {
        ssize_t n = ::read(handle, buffer, chunk);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

CDataUnit::CDataUnit(uint64_t defaultSize) { Initialise(defaultSize, false); }

CDataUnit::CDataUnit(uint64_t defaultSize, const void* bytes, uint64_t length, bool final) {
    Initialise(defaultSize, true);
    Append(bytes, length, final);
}

CDataUnit::CDataUnit(uint64_t defaultSize, void* buffer, uint64_t length, bool owns, bool final) {
    Initialise(defaultSize, false);
    Attach(buffer, length, owns, final);
}

CDataUnit::~CDataUnit() {
    if (owns_) std::free(data_);
}

// The old pointer is overwritten, not freed, so a unit that owns a buffer needs Free first. Reset
// is called by its qualified name, which keeps an override in a derived class from running here.
void CDataUnit::Initialise(uint64_t defaultSize, bool allocate) {
    data_ = nullptr;
    owns_ = false;
    size_ = 0;
    defaultSize_ = defaultSize;
    if (allocate) Allocate(defaultSize);
    CDataUnit::Reset();
}

void CDataUnit::Reset() {
    bytePosition_ = 0;
    bitPosition_ = 0;
    incomplete_ = false;
    final_ = false;
}

// A fill that is not final marks the unit incomplete. SetFinal(false) differs: it leaves
// incomplete_ as it was.
void CDataUnit::SetFlags(bool final) {
    final_ = final;
    incomplete_ = !final;
}

// Moves both positions to a byte boundary. After 3 appended bits the byte position is 1, so
// appending one byte fills byte 1 and the bit position goes from 3 to 16.
void CDataUnit::SetBytePosition(uint64_t position) {
    bytePosition_ = position;
    bitPosition_ = position * 8;
}

// A borrowed buffer is let go without being freed, and its contents are not carried over to the
// new block.
bool CDataUnit::EnsureOwnedBuffer() {
    if (!owns_) Allocate(defaultSize_);
    return owns_ && data_;
}

bool CDataUnit::EnsureAnyBuffer() {
    if (!data_ || size_ == 0) Allocate(defaultSize_);
    return data_ && size_;
}

// The old buffer goes first, so after a failure the unit has none and GetSize falls back to the
// default size. Positions and flags stay as they are.
bool CDataUnit::Allocate(uint64_t size) {
    Free();
    if (size == 0 || size > kLargestBlock) return false;
    void* p = std::calloc(static_cast<size_t>(size), 1);
    if (!p) return false;
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    owns_ = true;
    return true;
}

void CDataUnit::Free() {
    if (owns_) std::free(data_);
    data_ = nullptr;
    size_ = 0;
    owns_ = false;
}

// On failure the old block stays valid and in use, which is why the result goes through p. Bytes
// gained by growing are not zeroed, unlike those of Allocate.
bool CDataUnit::Reallocate(uint64_t size) {
    if (!owns_ || !data_ || size == 0 || size > kLargestBlock) return false;
    void* p = std::realloc(data_, static_cast<size_t>(size));
    if (!p) return false;
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    return true;
}

// The whole buffer counts as filled: the position is set to length, so with final set and a length
// above 0 the unit is complete at once.
bool CDataUnit::Attach(void* buffer, uint64_t length, bool owns, bool final) {
    Reset();
    // Attaching the buffer already held, say to change its ownership, must not free it.
    if (owns_ && data_ != buffer) std::free(data_);
    data_ = static_cast<uint8_t*>(buffer);
    size_ = length;
    owns_ = owns;
    SetBytePosition(length);
    SetFlags(final);
    return true;
}

// With size 10, position 8 and length 5, two bytes are copied and the position becomes 13, so
// IsOverflowed answers true. A length of 0 still sets the flags, but null bytes fail even then.
bool CDataUnit::Append(const void* bytes, uint64_t length, bool final) {
    if (!EnsureOwnedBuffer() || !bytes) return false;
    if (length) {
        if (bytePosition_ < size_) {
            const uint64_t n = std::min(length, size_ - bytePosition_);
            std::memcpy(data_ + bytePosition_, bytes, static_cast<size_t>(n));
        }
        SetBytePosition(SaturatingAdd(bytePosition_, length));
    }
    SetFlags(final);
    return true;
}

// The reset comes first, so a failed call leaves the unit empty. Buffer bytes behind the new data
// keep their old values.
bool CDataUnit::Set(const void* bytes, uint64_t length, bool final) {
    Reset();
    if (!EnsureOwnedBuffer() || !bytes) return false;
    if (length && size_) std::memcpy(data_, bytes, static_cast<size_t>(std::min(length, size_)));
    SetBytePosition(length);
    SetFlags(final);
    return true;
}

bool CDataUnit::AppendBits(const void* bits, uint64_t bitLength, bool final) {
    if (!EnsureOwnedBuffer() || !bits) return false;
    if (bitLength) {
        const uint8_t* src = static_cast<const uint8_t*>(bits);
        const uint64_t capacity = size_ * 8;
        uint64_t dst = bitPosition_;
        uint64_t srcBit = 0;
        uint64_t remaining = dst < capacity ? std::min(bitLength, capacity - dst) : 0;
        // Bit n of a stream is bit (n mod 8) of byte (n div 8).
        while (remaining) {
            const unsigned dOff = dst & 7;
            const unsigned sOff = srcBit & 7;
            // A step ends at the nearer byte boundary of source or target. Appending 8 bits at bit
            // position 3 takes 5 bits into bits 3 to 7, then the other 3 into bits 0 to 2 of the
            // next byte.
            const uint64_t step = std::min<uint64_t>(8 - std::max(dOff, sOff), remaining);
            const uint8_t shifted = static_cast<uint8_t>(src[srcBit >> 3] >> sOff);
            uint8_t& out = data_[dst >> 3];
            // Only the bits below dOff are kept. Those above the step may hold surplus source
            // bits, which the next step or append overwrites.
            out = static_cast<uint8_t>((out & ((1u << dOff) - 1)) | (shifted << dOff));
            dst += step;
            srcBit += step;
            remaining -= step;
        }
        bitPosition_ = SaturatingAdd(bitPosition_, bitLength);
        // Rounds up to whole bytes, 11 bits giving 2. Adding 7 before dividing could wrap at a
        // saturated position.
        bytePosition_ = bitPosition_ / 8 + ((bitPosition_ & 7) ? 1 : 0);
    }
    SetFlags(final);
    return true;
}

bool CDataUnit::SetBits(const void* bits, uint64_t bitLength, bool final) {
    Reset();
    return AppendBits(bits, bitLength, final);
}

// The full check keeps the room from wrapping below zero. At the end of the file the call succeeds
// with nothing added.
bool CDataUnit::AppendFromFile(int handle, bool final) {
    if (!EnsureOwnedBuffer() || handle == kInvalidHandle || handle < 0 || IsFull()) return false;
    const int64_t n = ReadHandle(handle, data_ + bytePosition_, size_ - bytePosition_);
    if (n < 0) return false;
    SetBytePosition(bytePosition_ + static_cast<uint64_t>(n));
    SetFlags(final);
    return true;
}

bool CDataUnit::AppendFromSource(CByteSource* source, bool final) {
    if (!EnsureOwnedBuffer() || !source || IsFull()) return false;
    const uint64_t room = size_ - bytePosition_;
    const int64_t n = source->Read(data_ + bytePosition_, room);
    if (n < 0) return false;
    // The clamp keeps a source that reports more than it was asked for from moving the position
    // past the buffer.
    SetBytePosition(bytePosition_ + std::min(static_cast<uint64_t>(n), room));
    SetFlags(final);
    return true;
}

bool CDataUnit::SetFromFile(int handle, bool final) {
    Reset();
    return AppendFromFile(handle, final);
}

bool CDataUnit::SetFromSource(CByteSource* source, bool final) {
    Reset();
    return AppendFromSource(source, final);
}

// Overwrites from the start and answers true only when one read fills the whole size. A shorter
// read answers false, yet its bytes, the position and the final mark remain.
bool CDataUnit::ReadFile(int handle) {
    if (handle == kInvalidHandle || handle < 0) return false;
    if (!EnsureAnyBuffer()) return false;
    const int64_t n = ReadHandle(handle, data_, size_);
    if (n < 0) return false;
    SetBytePosition(static_cast<uint64_t>(n));
    final_ = true;
    return IsComplete();
}

bool CDataUnit::ReadSource(CByteSource* source) {
    if (!source) return false;
    if (!EnsureAnyBuffer()) return false;
    const int64_t n = source->Read(data_, size_);
    if (n < 0) return false;
    SetBytePosition(std::min(static_cast<uint64_t>(n), size_));
    final_ = true;
    return IsComplete();
}

bool CDataUnit::IsComplete() const { return final_ && bytePosition_ == GetSize(); }

bool CDataUnit::GetData(uint8_t** data, uint64_t* length) {
    if (!data) return false;
    if (!EnsureAnyBuffer()) return false;
    *data = data_;
    if (length) *length = GetBytesHeld();
    return true;
}

// Skips the rest of a partly filled byte: after 3 bits the bit position goes from 3 to 8.
uint64_t CDataUnit::SyncBitPosition() {
    bitPosition_ = bytePosition_ * 8;
    return bitPosition_;
}

void CDataUnit::SetFinal(bool final) {
    final_ = final;
    if (final) incomplete_ = false;
}

// A position past the buffer is clipped and answered with false, but the clipped position and the
// flags still take effect.
bool CDataUnit::SetPosition(uint64_t position, bool final) {
    if (!EnsureOwnedBuffer()) return false;
    SetBytePosition(std::min(position, size_));
    SetFlags(final);
    return position <= size_;
}

bool CDataUnit::ShrinkPosition(uint64_t position, bool final) {
    const bool kept = position <= bytePosition_;
    SetBytePosition(std::min(position, bytePosition_));
    SetFlags(final);
    return kept;
}

// The block itself is not reallocated. Size 10 and position 13 cut to 8 give 8 and 8, so the sign
// of an overflow is gone afterwards.
void CDataUnit::TruncateTo(uint64_t size) {
    if (size_ > size) size_ = size;
    if (bytePosition_ > size) SetBytePosition(size);
}

}  // namespace halvarn
