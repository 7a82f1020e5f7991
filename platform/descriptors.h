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

}  // namespace halvarn
