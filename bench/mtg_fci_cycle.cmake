# The cycle comes from the tests' netCDF chunk writer; every nc_open is counted.
target_link_libraries(bench_mtg_fci_cycle PRIVATE halvarn_test_forge)
target_link_options(bench_mtg_fci_cycle PRIVATE -Wl,--wrap=nc_open)
