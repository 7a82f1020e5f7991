# libtiff codes the T.4 segment the benchmark decodes.
find_package(TIFF REQUIRED)
target_link_libraries(bench_image_decode PRIVATE TIFF::TIFF)
