# Debian libraries, grouped by the subsystem that first needs them.
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)

add_library(halvarn_deps_platform INTERFACE)
target_link_libraries(halvarn_deps_platform INTERFACE SQLite::SQLite3 ZLIB::ZLIB)

add_library(halvarn_deps_foundation INTERFACE)
target_link_libraries(halvarn_deps_foundation INTERFACE OpenSSL::SSL OpenSSL::Crypto)
