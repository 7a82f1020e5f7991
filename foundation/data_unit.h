#pragma once
// The byte buffer of one received unit (frame, M_PDU, packet, file header, device block).
// It knows its intended size, how many bytes and bits were put into it and whether the
// producer marked it final. Appending past the end is not an error: the excess is dropped
// but the position still advances, so consumers can see that data was lost.
#include <cstdint>

namespace halvarn {

// Anything a unit can be filled from besides memory and file descriptors (an open file
// object, a socket reader). Read answers the number of bytes read, or -1 on failure.
class CByteSource {
public:
    virtual ~CByteSource() = default;
    virtual int64_t Read(void* buffer, uint64_t count) = 0;
};

class CDataUnit {
public:
    // The invalid file handle value.
    static constexpr int kInvalidHandle = -1;

    explicit CDataUnit(uint64_t defaultSize);
    CDataUnit(uint64_t defaultSize, const void* bytes, uint64_t length, bool final);
    // Over an external buffer. With owns set the buffer must come from malloc (it is freed).
    CDataUnit(uint64_t defaultSize, void* buffer, uint64_t length, bool owns, bool final);
    virtual ~CDataUnit();

    CDataUnit(const CDataUnit&) = delete;
    CDataUnit& operator=(const CDataUnit&) = delete;

    virtual void Reset();
    virtual bool Set(const void* bytes, uint64_t length, bool final);
    virtual bool SetBits(const void* bits, uint64_t bitLength, bool final);
    virtual bool SetFromFile(int handle, bool final);
    virtual bool SetFromSource(CByteSource* source, bool final);
    virtual bool ReadFile(int handle);
    virtual bool ReadSource(CByteSource* source);
    virtual bool IsEmpty() const { return bytePosition_ == 0; }
    virtual bool IsComplete() const;
    virtual bool IsFill() const { return false; }
    virtual void Initialise(uint64_t defaultSize, bool allocate);

    bool Append(const void* bytes, uint64_t length, bool final);
    bool AppendBits(const void* bits, uint64_t bitLength, bool final);
    bool AppendFromFile(int handle, bool final);
    bool AppendFromSource(CByteSource* source, bool final);
    bool Attach(void* buffer, uint64_t length, bool owns, bool final);
    // The whole 64-bit size is allocated, or the call fails (never a truncated buffer).
    bool Allocate(uint64_t size);
    void Free();
    bool Reallocate(uint64_t size);
    bool GetData(uint8_t** data, uint64_t* length = nullptr);
    uint64_t GetSize() const { return size_ ? size_ : defaultSize_; }
    uint64_t GetPosition() const { return bytePosition_; }
    uint64_t GetBitPosition() const { return bitPosition_; }
    uint64_t SyncBitPosition();
    bool IsFull() const { return bytePosition_ >= GetSize(); }
    bool IsOverflowed() const { return bytePosition_ > GetSize(); }
    bool IsFinal() const { return final_; }
    bool IsIncomplete() const { return incomplete_; }
    void SetFinal(bool final);
    bool SetPosition(uint64_t position, bool final);
    bool ShrinkPosition(uint64_t position, bool final);

    // The buffer as it is (null when there is none; never allocates), the bytes it holds
    // (min(byte position, size)) and its allocated size (0 without a buffer).
    const uint8_t* GetBuffer() const { return data_; }
    uint8_t* GetBuffer() { return data_; }
    uint64_t GetBytesHeld() const { return bytePosition_ < size_ ? bytePosition_ : size_; }
    uint64_t GetAllocatedSize() const { return size_; }
    uint64_t GetDefaultSize() const { return defaultSize_; }

protected:
    void SetDefaultSize(uint64_t size) { defaultSize_ = size; }
    // Cuts the allocated size (keeping the buffer) and the fill position to at most size.
    void TruncateTo(uint64_t size);

private:
    bool EnsureOwnedBuffer();
    bool EnsureAnyBuffer();
    void SetFlags(bool final);
    void SetBytePosition(uint64_t position);

    uint64_t defaultSize_ = 0;
    uint8_t* data_ = nullptr;
    bool owns_ = false;
    uint64_t size_ = 0;
    uint64_t bytePosition_ = 0;
    uint64_t bitPosition_ = 0;
    bool incomplete_ = false;
    bool final_ = false;
};

}  // namespace halvarn
