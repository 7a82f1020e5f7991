#pragma once
// A double buffer shared by one producer thread and one consumer thread. The producer appends
// to the write unit under the lock; the consumer swaps the units under the lock and then reads
// the read unit without it, which the producer never touches. Bytes appended beyond a unit's
// size are counted but not stored, so the consumer learns of the loss.
#include <cstdint>
#include <memory>

#include "foundation/data_unit.h"
#include "foundation/timed_lock.h"

namespace halvarn {

class CLockedDataBuffer {
public:
    static constexpr uint64_t kLockTimeoutMs = 5000;
    static constexpr uint32_t kLockPollMs = 5;

    CLockedDataBuffer() = default;
    ~CLockedDataBuffer();
    CLockedDataBuffer(const CLockedDataBuffer&) = delete;
    CLockedDataBuffer& operator=(const CLockedDataBuffer&) = delete;

    // Two units of size bytes; the first is written, the second read. False when memory runs
    // out or the lock times out.
    bool Create(uint64_t size);
    void Free();
    bool Exists();
    // Appends to the write unit; false when no buffer exists or the lock times out.
    bool Write(const void* bytes, uint64_t length);
    // The unit written so far becomes the read unit (read position 0); the other is emptied
    // and written next. False when the lock times out or no buffer exists.
    bool Swap();
    // The read unit's bytes from the read position and how many are held; consumer only.
    bool PeekRead(uint8_t** data, uint64_t* used) const;
    // More bytes were appended to the read unit than it holds.
    bool IsReadOverflowed() const;
    // The read unit's buffer and allocated size; consumer only.
    bool GetReadBuffer(uint8_t** data, uint64_t* size) const;
    uint64_t GetReadPosition() const { return m_nReadPosition; }

private:
    CTimedLock m_lock;
    std::unique_ptr<CDataUnit> m_pUnits[2];
    CDataUnit* m_pRead = nullptr;
    CDataUnit* m_pWrite = nullptr;
    uint64_t m_nReadPosition = 0;
};

}  // namespace halvarn
