/*
 * Keeps a fixed-size block of bytes with a validity flag, and copies, clears, fills and streams
 * the two together. The size is set at construction and changes afterwards only through CopyFrom,
 * which assignment also uses. The flag is raised only with a full set of bytes, so a stamp whose
 * allocation failed has size 0 and stays not valid.
 */
#include "foundation/time_stamp.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/archive_stream.h"

namespace halvarn {

namespace {

// An allocation failure leaves the stamp without bytes.
void Allocate(std::vector<uint8_t>& bytes, size_t size) {
    try {
        bytes.assign(size, 0);
    } catch (const std::bad_alloc&) {
        bytes.clear();
        bytes.shrink_to_fit();
    }
}

}  // namespace

CTimeStamp::CTimeStamp(size_t size) { Allocate(bytes_, size); }

CTimeStamp::CTimeStamp(size_t size, const uint8_t* bytes, size_t length) {
    Allocate(bytes_, size);
    SetBytes(bytes, length);
}

CTimeStamp::~CTimeStamp() = default;

CTimeStamp::CTimeStamp(const CTimeStamp& other) : valid_(other.valid_), bytes_(other.bytes_) {}

CTimeStamp& CTimeStamp::operator=(const CTimeStamp& other) {
    // CopyFrom is virtual, so assignment through a base reference also runs a derived class's
    // override.
    if (this != &other) CopyFrom(other);
    return *this;
}

void CTimeStamp::CopyFrom(const CTimeStamp& other) {
    if (this == &other) return;
    // Dropped first: if the allocation fails or the other is not valid, the stamp must not keep
    // its old claim.
    valid_ = false;
    Allocate(bytes_, other.bytes_.size());
    if (other.valid_ && bytes_.size() == other.bytes_.size()) {
        bytes_ = other.bytes_;
        valid_ = true;
    }
}

void CTimeStamp::Clear() {
    valid_ = false;
    std::fill(bytes_.begin(), bytes_.end(), 0);
}

bool CTimeStamp::SetBytes(const uint8_t* bytes, size_t length) {
    // Surplus input is ignored: 10 bytes given to a stamp of 7 copy the first 7.
    if (!bytes || bytes_.empty() || length < bytes_.size()) return false;
    std::memcpy(bytes_.data(), bytes, bytes_.size());
    valid_ = true;
    return true;
}

void CTimeStamp::Serialize(CArchiveStream& archive) {
    if (archive.IsStoring()) {
        archive << static_cast<int32_t>(1) << static_cast<int32_t>(valid_ ? 1 : 0)
                << static_cast<int32_t>(bytes_.size());
        if (!bytes_.empty()) archive.Write(bytes_.data(), bytes_.size());
        return;
    }
    int32_t version = 0, valid = 0, count = 0;
    archive >> version >> valid >> count;
    // A negative count is treated as 0.
    const size_t stored = count > 0 ? static_cast<size_t>(count) : 0;
    if (stored == bytes_.size()) {
        if (stored) archive.Read(bytes_.data(), stored);
        valid_ = valid != 0 && stored != 0;  // as SetBytes: a stamp without bytes is never valid
        return;
    }
    // Another size: the bytes are read past and this stamp's own are kept, so it cannot claim
    // to be valid.
    uint8_t scratch[256];
    // A count of 600 is read as 256, 256 and 88 bytes, leaving the stream at the next item.
    for (size_t left = stored; left > 0;) {
        const size_t n = std::min(left, sizeof scratch);
        archive.Read(scratch, n);
        left -= n;
    }
    valid_ = false;
}

}  // namespace halvarn
