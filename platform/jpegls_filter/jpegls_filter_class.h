#pragma once
// The filter's HDF5 class record, shared by the in-process registration and the plugin.
#include <hdf5.h>

namespace halvarn {

const H5Z_class2_t* JPEGLSFilterClass();

}  // namespace halvarn
