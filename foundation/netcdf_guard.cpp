/*
 * Guards the libraries with one static lock that CNetCDFLock objects enter and leave. The objects
 * hold no state: the hold belongs to the thread, so destroying one gives up the calling thread's
 * hold even if another object took it.
 */
#include "foundation/netcdf_guard.h"

#include <hdf5.h>
#include <netcdf.h>

#include "foundation/timed_lock.h"

namespace halvarn {

CTimedLock& NetCDFGuardLock() {
    static CTimedLock lock;
    return lock;
}

CNetCDFLock::~CNetCDFLock() {
    try {
        Release();
    } catch (...) {
    }
}

bool CNetCDFLock::Acquire(bool* acquired, uint64_t timeoutMs, uint32_t pollMs) {
    if (acquired) *acquired = false;
    CTimedLock& lock = NetCDFGuardLock();
    if (lock.IsHeldByCurrentThread()) return true;
    if (!lock.Lock(timeoutMs, pollMs)) return false;
    if (acquired) *acquired = true;
    return true;
}

bool CNetCDFLock::ReleaseOne() {
    CTimedLock& lock = NetCDFGuardLock();
    if (!lock.IsHeldByCurrentThread()) return false;
    lock.Unlock();
    return true;
}

bool CNetCDFLock::Release(bool* released) {
    if (released) *released = false;
    if (!IsHeld()) return true;
    if (!ReleaseOne()) return false;
    if (released) *released = true;
    return true;
}

bool CNetCDFLock::IsHeld() { return NetCDFGuardLock().IsHeldByCurrentThread(); }

void ShutdownNetCDFLibraries() {
    CNetCDFLock guard;
    guard.Acquire(nullptr, 0, 5);
    // netCDF goes first because it is built on HDF5 and may still use it while finishing.
    nc_finalize();
    H5close();
}

}  // namespace halvarn
