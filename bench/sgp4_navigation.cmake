# PROJ's geocentric-to-geodetic conversion is the yardstick of the SGP4 navigation benchmark.
pkg_check_modules(PROJ REQUIRED IMPORTED_TARGET proj)
target_link_libraries(bench_sgp4_navigation PRIVATE PkgConfig::PROJ)
