/*
 * Two units of equal size trade the roles of write and read: Create allots both, Write fills one,
 * and Swap exchanges them and empties the one to be written next. These calls take the timed lock
 * and give up when it cannot be had. The peeking methods read the pointers and the position
 * without the lock, so they must not run at the same time as Create, Free or Swap.
 */
#include "pipeline/locked_data_buffer.h"

#include <new>

namespace halvarn {

namespace {

// Holds the buffer's lock for a scope.
class ScopedTimedLock {
public:
    explicit ScopedTimedLock(CTimedLock& lock)
        : m_lock(lock), m_bHeld(lock.Lock(CLockedDataBuffer::kLockTimeoutMs, CLockedDataBuffer::kLockPollMs)) {}
    ~ScopedTimedLock() {
        // After a time-out another thread may own the lock, and unlocking here would end that
        // thread's hold.
        if (m_bHeld) m_lock.Unlock();
    }
    ScopedTimedLock(const ScopedTimedLock&) = delete;
    ScopedTimedLock& operator=(const ScopedTimedLock&) = delete;
    bool Held() const { return m_bHeld; }

private:
    CTimedLock& m_lock;
    bool m_bHeld;
};

}  // namespace

// The units go with the object whether or not the lock could be had: the producer has been
// stopped before its buffer is destroyed.
CLockedDataBuffer::~CLockedDataBuffer() = default;

bool CLockedDataBuffer::Create(uint64_t size) {
    ScopedTimedLock lock(m_lock);
    if (!lock.Held()) return false;
    // Cleared before the units are replaced, so a failed allocation leaves null pointers rather
    // than pointers to freed units, and Exists then answers false.
    m_pRead = m_pWrite = nullptr;
    for (auto& unit : m_pUnits) {
        unit.reset(new (std::nothrow) CDataUnit(size));
        if (!unit || !unit->Allocate(size)) {
            m_pUnits[0].reset();
            m_pUnits[1].reset();
            return false;
        }
    }
    m_pWrite = m_pUnits[0].get();
    m_pRead = m_pUnits[1].get();
    m_nReadPosition = 0;
    return true;
}

void CLockedDataBuffer::Free() {
    ScopedTimedLock lock(m_lock);
    if (!lock.Held()) return;  // a producer still holds it: the units stay until destruction
    m_pRead = m_pWrite = nullptr;
    m_pUnits[0].reset();
    m_pUnits[1].reset();
    m_nReadPosition = 0;
}

bool CLockedDataBuffer::Exists() {
    ScopedTimedLock lock(m_lock);
    return lock.Held() && m_pWrite != nullptr;
}

bool CLockedDataBuffer::Write(const void* bytes, uint64_t length) {
    ScopedTimedLock lock(m_lock);
    if (!lock.Held() || !m_pWrite) return false;
    return m_pWrite->Append(bytes, length, false);
}

bool CLockedDataBuffer::Swap() {
    ScopedTimedLock lock(m_lock);
    if (!lock.Held() || !m_pWrite || !m_pRead) return false;
    CDataUnit* handedOut = m_pRead;
    m_pRead = m_pWrite;
    // Emptied while the lock is held, before the producer can reach it. A pointer obtained from
    // PeekRead before the swap now lies in the unit being written, so the consumer must have
    // finished with it.
    handedOut->Reset();
    m_pWrite = handedOut;
    m_nReadPosition = 0;
    return true;
}

// The position is clamped to the bytes held: position 300 with 200 held gives a pointer to the end
// and 0 bytes, not a wrapped unsigned difference.
bool CLockedDataBuffer::PeekRead(uint8_t** data, uint64_t* used) const {
    if (!data || !used || !m_pRead) return false;
    const uint64_t held = m_pRead->GetBytesHeld();
    *data = m_pRead->GetBuffer() + (m_nReadPosition < held ? m_nReadPosition : held);
    *used = m_nReadPosition < held ? held - m_nReadPosition : 0;
    return true;
}

bool CLockedDataBuffer::IsReadOverflowed() const { return m_pRead && m_pRead->IsOverflowed(); }

bool CLockedDataBuffer::GetReadBuffer(uint8_t** data, uint64_t* size) const {
    if (!data || !size) return false;
    *data = m_pRead ? m_pRead->GetBuffer() : nullptr;
    *size = m_pRead ? m_pRead->GetAllocatedSize() : 0;
    return m_pRead != nullptr;
}

}  // namespace halvarn
