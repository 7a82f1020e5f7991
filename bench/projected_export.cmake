# The made full disc is written with the tests' xRIT writer and MSG file helpers (header-only).
target_include_directories(bench_projected_export PRIVATE ${CMAKE_SOURCE_DIR}/tests)
