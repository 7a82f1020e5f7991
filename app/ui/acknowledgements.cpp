/*
 * Collects one record per included library or data set and joins the records into the text of the
 * about box. Versions come from a call into the loaded library where one is used here, otherwise
 * from macros, a literal or the name of the loaded library file. The helpers bring the differing
 * version forms down to plain numbers and give an empty string when they find none. Nothing is
 * cached, so each call of GetAcknowledgements asks again, and the HDF5 query may wait for the
 * guard shared with the netCDF work.
 */
#include "app/ui/acknowledgements.h"

#include <H5public.h>
#include <bzlib.h>
#include <curl/curl.h>
#include <gif_lib.h>
#include <libusb.h>
#include <link.h>
#include <netcdf.h>
#include <openjpeg.h>
#include <openssl/crypto.h>
#include <png.h>
#include <sqlite3.h>
#include <tiffio.h>
#include <zlib.h>

#include <QtGlobal>
#include <boost/version.hpp>
#include <botan/version.h>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include "foundation/netcdf_guard.h"
#include "halvarn_library_versions.h"

namespace halvarn {

namespace {

// Two steps are needed because # does not expand its argument. If LIBJPEG_TURBO_VERSION is 3.0.1,
// the outer macro expands it first and gives "3.0.1"; the inner one alone would give
// "LIBJPEG_TURBO_VERSION".
#define HALVARN_STRINGIFY2(x) #x
#define HALVARN_STRINGIFY(x) HALVARN_STRINGIFY2(x)

std::string Numbers(unsigned major, unsigned minor, unsigned release) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release);
}

// The text up to the first character of stop (all of it when none is found).
std::string UpTo(const char* text, const char* stop) {
    // A std::string must not be built from a null pointer, so a library without a text yields an
    // empty version.
    if (!text) return std::string();
    return std::string(text, std::strcspn(text, stop));
}

// "LIBTIFF, Version 4.5.0\nCopyright ..."
std::string TiffVersion() {
    // The pointer moves 8 characters on, the length of "Version " with its space, and the text is
    // cut at the next blank or line end: the example above gives "4.5.0".
    const char* text = TIFFGetVersion();
    const char* version = text ? std::strstr(text, "Version ") : nullptr;
    return version ? UpTo(version + 8, " \r\n") : std::string();
}

// HDF5 calls are serialised with the ingesters' netCDF work; while a long one holds the guard,
// the version the program was built against stands in.
std::string Hdf5Version() {
    // The header's numbers are set first, so they remain when the guard is not obtained.
    unsigned major = H5_VERS_MAJOR, minor = H5_VERS_MINOR, release = H5_VERS_RELEASE;
    CNetCDFLock guard;
    // The order of the two conditions matters: the library is called only once the guard is held.
    // A failed call gives an empty version, not the header's numbers.
    if (guard.Acquire(nullptr, 2000) && H5get_libversion(&major, &minor, &release) < 0) return std::string();
    return Numbers(major, minor, release);
}

std::string UsbVersion() {
    const libusb_version* v = libusb_get_version();
    return v ? Numbers(v->major, v->minor, v->micro) : std::string();
}

// CURLVERSION_NOW tells libcurl which layout of the structure this program was compiled for.
std::string CurlVersion() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->version ? info->version : std::string();
}

// GCTP names its version only in its file name ("libgctp-2.0.0.so"): the loaded one tells.
std::string GctpVersion() {
    std::string version;
    // The callback is a plain function pointer, so the lambda cannot capture and the result
    // travels through the data pointer. Returning 0 goes on to the next loaded object, 1 ends the
    // search; without a matching object the version stays empty.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name ? std::strstr(info->dlpi_name, "libgctp-") : nullptr;
            if (!name) return 0;
            const char* end = std::strstr(name, ".so");
            if (!end) return 0;
            // Both pointers lie in the same string, so their difference is the length:
            // "/usr/lib/libgctp-2.0.0.so" leaves "2.0.0".
            name += std::strlen("libgctp-");
            *static_cast<std::string*>(data) = std::string(name, static_cast<size_t>(end - name));
            return 1;
        },
        &version);
    return version;
}

}  // namespace

// The values follow the field order of CAcknowledgement; since all are strings, a swapped pair
// would still compile. BOOST_VERSION packs three numbers into one: 108300 gives 108300 / 100000 =
// 1, 1083 % 1000 = 83 and 108300 % 100 = 0, thus "1.83.0". The bzip2 text is cut at its comma and
// the netCDF text at its first blank, which drops the dates and build details behind the number.
std::vector<CAcknowledgement> GetAcknowledgements() {
    return {
        {"libjpeg-turbo", HALVARN_STRINGIFY(LIBJPEG_TURBO_VERSION),
         "the libjpeg-turbo Project and the Independent JPEG Group",
         "IJG License, BSD-3-Clause and zlib License",
         "This software is based in part on the work of the Independent JPEG Group."},
        {"libpng", png_get_libpng_ver(nullptr), "the PNG Reference Library authors",
         "PNG Reference Library License version 2", ""},
        {"LibTIFF", TiffVersion(), "Sam Leffler, Silicon Graphics and the LibTIFF contributors", "libtiff License", ""},
        {"GIFLIB", Numbers(GIFLIB_MAJOR, GIFLIB_MINOR, GIFLIB_RELEASE), "the GIFLIB authors", "MIT License", ""},
        {"zlib", zlibVersion(), "Jean-loup Gailly and Mark Adler", "zlib License", ""},
        {"Minizip", HALVARN_MINIZIP_VERSION, "Gilles Vollant and Mathias Svensson", "zlib License", ""},
        {"bzip2", UpTo(BZ2_bzlibVersion(), ","), "Julian Seward", "bzip2 License (BSD style)", ""},
        {"SQLite", sqlite3_libversion(), "the SQLite developers", "public domain", ""},
        // The map overlays below share/halvarn were made from this release.
        {"GSHHG shoreline and border data", "2.3.7", "Paul Wessel and Walter H. F. Smith",
         "GNU LGPL version 3 or later", ""},
        {"OpenJPEG", opj_version(), "the OpenJPEG contributors", "BSD-2-Clause", ""},
        {"Botan", Botan::short_version_string(), "Jack Lloyd and the Botan contributors", "BSD-2-Clause", ""},
        {"HDF5", Hdf5Version(), "The HDF Group", "BSD-3-Clause (HDF5 License)", ""},
        {"netCDF-C", UpTo(nc_inq_libvers(), " "), "Unidata / UCAR", "BSD-3-Clause (netCDF License)", ""},
        {"GCTP, the General Cartographic Transformation Package", GctpVersion(),
         "the U.S. Geological Survey (after J. P. Snyder, Map Projections - A Working Manual)", "public domain", ""},
        {"libaec (Adaptive Entropy Coding, with its SZIP interface)", HALVARN_AEC_VERSION,
         "Deutsches Klimarechenzentrum", "BSD-2-Clause", ""},
        {"OpenSSL", OpenSSL_version(OPENSSL_VERSION_STRING), "the OpenSSL Project", "Apache License 2.0", ""},
        {"libcurl", CurlVersion(), "Daniel Stenberg and the curl contributors", "curl License (MIT style)", ""},
        {"libusb", UsbVersion(), "the libusb contributors", "GNU LGPL version 2.1 or later", ""},
        {"Boost (Asio and Beast)",
         Numbers(BOOST_VERSION / 100000, BOOST_VERSION / 100 % 1000, BOOST_VERSION % 100), "the Boost contributors",
         "Boost Software License 1.0", ""},
        {"Qt", qVersion(), "The Qt Company and the Qt contributors", "GNU LGPL version 3", ""},
    };
}

std::string GetAcknowledgementsText() {
    std::string text;
    for (const CAcknowledgement& entry : GetAcknowledgements()) {
        // The separator goes before every entry but the first, so the text neither starts nor ends
        // with blank lines.
        if (!text.empty()) text += "\n\n";
        if (!entry.preamble.empty()) text += entry.preamble + " ";
        text += "Includes " + entry.name + " " + entry.version + ", by " + entry.authors + ". Licence: " +
                entry.licence + ".";
    }
    return text;
}

}  // namespace halvarn
