#pragma once
// The reader process's check of a received netCDF file: every attribute and every variable of
// every group read whole (large variables a slab at a time), so that whatever the program
// later reads of it in-process has been parsed once where a crash costs only the reader.
#include <string>

namespace halvarn {

// False with why at the first read the library refuses.
bool ReadWholeNetCDFFile(int ncid, std::string* why);

}  // namespace halvarn
