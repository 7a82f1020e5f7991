#pragma once
// The process's file descriptors: the room it has to open more, and its limit raised at start.

namespace halvarn {

// Raises the soft limit of descriptors to the hard one (at most kMostDescriptors): the room a
// busy station needs. False when it could not be raised.
inline constexpr int kMostDescriptors = 65536;
bool RaiseDescriptorLimit();

// How many more descriptors the process can open now under its soft limit, which another
// process may have lowered meanwhile (prlimit); counted up to enough, opening none.
int SpareDescriptors(int enough);
// Whether the process can open no descriptor now: what failed meanwhile failed for that.
inline bool ShortOfDescriptors() { return SpareDescriptors(1) == 0; }

// A few descriptors taken at start, among the lowest numbers, and kept for the log: in a
// shortage (the soft limit lowered under what the process holds) no other open succeeds, and a
// line is written in the room one of them leaves. Process-wide.
void ReserveDescriptors(int count);
// Gives one reserved descriptor up for an open that failed for want of descriptors; false when
// none is left. ReplenishReserve takes them again once the file is closed.
bool ReleaseReservedDescriptor();
void ReplenishReserve();

}  // namespace halvarn
