# PROJ's proj_trans_generic is the yardstick of the ABI grid benchmark (benchmark use only).
pkg_check_modules(PROJ REQUIRED IMPORTED_TARGET proj)
target_link_libraries(bench_goes_abi_grid PRIVATE PkgConfig::PROJ)
