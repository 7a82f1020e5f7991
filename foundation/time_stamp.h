#pragma once
// The raw bytes of a received time code. The CCSDS and polar-orbiter time codes derive from
// it and read their fields from the bytes; it knows only whether the bytes are valid.
// Stored form: version (32-bit, 1), valid (32-bit), count (32-bit: the size), count bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvarn {

class CArchiveStream;

class CTimeStamp {
public:
    // size bytes, all 0, not valid.
    explicit CTimeStamp(size_t size);
    // size bytes, valid with a copy of the bytes when they are given, size is not 0 and
    // length is at least size; else all 0 and not valid.
    CTimeStamp(size_t size, const uint8_t* bytes, size_t length);
    virtual ~CTimeStamp();
    CTimeStamp(const CTimeStamp& other);
    CTimeStamp& operator=(const CTimeStamp& other);

    // Takes the other's size; its bytes and validity when it is valid, else zeros, not valid.
    virtual void CopyFrom(const CTimeStamp& other);
    // Not valid, bytes zeroed.
    virtual void Clear();
    // Storing writes the stored form. Loading reads it; the bytes are taken when the count
    // equals this stamp's size, else read past, and the stamp is then not valid whatever the
    // stream says (its bytes are not the stream's). A short stream raises the stream's
    // CArchiveException.
    virtual void Serialize(CArchiveStream& archive);

    bool IsValid() const { return valid_; }
    // False for null bytes, a size of 0 or a length below the size; else copies size bytes
    // and becomes valid.
    bool SetBytes(const uint8_t* bytes, size_t length);

    const uint8_t* GetBytes() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    size_t GetSize() const { return bytes_.size(); }

protected:
    bool valid_ = false;
    std::vector<uint8_t> bytes_;
};

}  // namespace halvarn
