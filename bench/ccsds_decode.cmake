# libfec's CCSDS Reed-Solomon decoder is the yardstick (test and benchmark use only).
find_path(FEC_INCLUDE_DIR fec.h REQUIRED)
find_library(FEC_LIBRARY fec REQUIRED)
target_include_directories(bench_ccsds_decode PRIVATE ${FEC_INCLUDE_DIR})
target_link_libraries(bench_ccsds_decode PRIVATE ${FEC_LIBRARY})
