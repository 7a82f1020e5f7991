#pragma once
// The program-wide netCDF guard: one lock that serialises every use of the netCDF and HDF5
// libraries across threads. A function that calls the libraries holds a CNetCDFLock around
// its calls; a function that may run while its caller already holds the guard asks IsHeld.
//
// The libraries stay initialised between held periods: releasing the guard does not finish
// netCDF or close HDF5, so HDF5 filters that the program registers at start-up stay
// registered. ShutdownNetCDFLibraries finishes both once, at the end of the program.
#include <cstdint>

namespace halvarn {

class CTimedLock;

// The guard's lock (made on first use, lives for the whole program).
CTimedLock& NetCDFGuardLock();

class CNetCDFLock {
public:
    CNetCDFLock() = default;
    ~CNetCDFLock();  // Release(), never throws
    CNetCDFLock(const CNetCDFLock&) = delete;
    CNetCDFLock& operator=(const CNetCDFLock&) = delete;

    // acquired (optional) is true only when this call entered the lock; a thread that holds
    // it already answers true without entering again. timeoutMs 0 waits for ever.
    bool Acquire(bool* acquired = nullptr, uint64_t timeoutMs = 0, uint32_t pollMs = 5);
    // Leaves the lock once; false when the calling thread does not hold it.
    bool ReleaseOne();
    // Leaves once when held; true (released false) when the thread does not hold it.
    bool Release(bool* released = nullptr);
    static bool IsHeld();
};

// Finishes netCDF's global state and closes HDF5, under the guard. For the end of the
// program only: afterwards HDF5 filters registered in-process are gone.
void ShutdownNetCDFLibraries();

}  // namespace halvarn
