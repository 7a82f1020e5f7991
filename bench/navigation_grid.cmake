# PROJ's proj_trans_generic is the yardstick of the grid benchmark (benchmark use only).
pkg_check_modules(PROJ REQUIRED IMPORTED_TARGET proj)
target_link_libraries(bench_navigation_grid PRIVATE PkgConfig::PROJ)
