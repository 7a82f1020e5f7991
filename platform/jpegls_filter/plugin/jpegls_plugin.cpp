// The JPEG-LS filter as an HDF5 plugin: h5dump, ncdump and other HDF5 programs load it from
// the folder named by HDF5_PLUGIN_PATH.
#include <H5PLextern.h>

#include "platform/jpegls_filter/jpegls_filter_class.h"

extern "C" {

H5PL_type_t H5PLget_plugin_type(void) { return H5PL_TYPE_FILTER; }
const void* H5PLget_plugin_info(void) { return halvarn::JPEGLSFilterClass(); }

}
