# Debian libraries, grouped by the subsystem that first needs them.
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)

# Image decompressors: libjpeg-turbo (8-bit JPEG), OpenJPEG (JPEG 2000); whole-file
# decompressors: zlib, libbz2, minizip.
find_package(JPEG REQUIRED)
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
find_package(BZip2 REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
# Downloads over HTTP(S): libcurl, the OpenSSL flavour (OpenSSL stays the one TLS library).
find_package(CURL REQUIRED)

# The image kit's codecs: libpng, libjpeg-turbo, libtiff and giflib.
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(GIF REQUIRED)

add_library(halvarn_deps_platform INTERFACE)
target_link_libraries(halvarn_deps_platform INTERFACE SQLite::SQLite3 ZLIB::ZLIB JPEG::JPEG PkgConfig::OPENJP2
                      BZip2::BZip2 PkgConfig::MINIZIP CURL::libcurl PNG::PNG TIFF::TIFF GIF::GIF)

add_library(halvarn_deps_foundation INTERFACE)
target_link_libraries(halvarn_deps_foundation INTERFACE OpenSSL::SSL OpenSSL::Crypto)

# netCDF-C and HDF5 (the netCDF guard; the readers of netCDF products).
pkg_check_modules(NETCDF REQUIRED IMPORTED_TARGET netcdf)
pkg_check_modules(HDF5 REQUIRED IMPORTED_TARGET hdf5)
target_link_libraries(halvarn_deps_foundation INTERFACE PkgConfig::NETCDF PkgConfig::HDF5)
# CharLS: the JPEG-LS codec of the HDF5 filter of MTG FCI chunks.
find_package(charls REQUIRED CONFIG)
add_library(halvarn_deps_jpegls INTERFACE)
target_link_libraries(halvarn_deps_jpegls INTERFACE charls PkgConfig::HDF5)

# Qt Gui without widgets: the image store draws tiles with QPainter, in every build (the ThreadSanitizer and fuzz builds leave out only the windows).
find_package(Qt6 REQUIRED COMPONENTS Gui)
# GCTP (libgctp): the map projections of the cartographic navigation. Its include folder is
# not added anywhere: it holds a proj.h that would hide PROJ's (navigation/gctp_api.h declares
# the few functions used).
find_library(GCTP_LIBRARY NAMES gctp REQUIRED)
add_library(halvarn_deps_imaging INTERFACE)
target_link_libraries(halvarn_deps_imaging INTERFACE Qt6::Gui ${GCTP_LIBRARY} m)

# libusb-1.0: the USB ingest devices (one backend translation unit in pipeline/).
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
add_library(halvarn_deps_pipeline INTERFACE)
target_link_libraries(halvarn_deps_pipeline INTERFACE PkgConfig::LIBUSB)

# libaec: Rice (CCSDS lossless) packets through its SZIP-compatible interface (libsz); its
# encoder also makes the test streams' compressed packets.
find_library(SZ_LIBRARY NAMES sz REQUIRED)
find_path(SZ_INCLUDE_DIR szlib.h REQUIRED)
find_library(AEC_LIBRARY NAMES aec REQUIRED)
add_library(halvarn_deps_transport INTERFACE)
target_include_directories(halvarn_deps_transport INTERFACE ${SZ_INCLUDE_DIR})
target_link_libraries(halvarn_deps_transport INTERFACE ${SZ_LIBRARY} ${AEC_LIBRARY})
# libaec states its version nowhere a program can read it: the installed package tells.
execute_process(COMMAND dpkg-query -W -f=\${Version} libaec-dev OUTPUT_VARIABLE _aec_package ERROR_QUIET)
set(HALVARN_AEC_VERSION "")
if(_aec_package MATCHES "^([0-9]+:)?([^-+~]+)")
  set(HALVARN_AEC_VERSION "${CMAKE_MATCH_2}")
endif()

# The session layers: Botan 2 (DES of the GK-2A files and key messages; the GOES picture files
# are measured by the image kit).
pkg_check_modules(BOTAN REQUIRED IMPORTED_TARGET botan-2)
add_library(halvarn_deps_session INTERFACE)
target_link_libraries(halvarn_deps_session INTERFACE PkgConfig::BOTAN)

# libgeotiff: the GeoKeys of the GeoTIFF export sink (its headers live in include/geotiff).
find_library(GEOTIFF_LIBRARY NAMES geotiff REQUIRED)
find_path(GEOTIFF_INCLUDE_DIR geotiff.h PATH_SUFFIXES geotiff REQUIRED)
add_library(halvarn_deps_outputs INTERFACE)
target_include_directories(halvarn_deps_outputs INTERFACE ${GEOTIFF_INCLUDE_DIR})
target_link_libraries(halvarn_deps_outputs INTERFACE ${GEOTIFF_LIBRARY} TIFF::TIFF)
