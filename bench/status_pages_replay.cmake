# The chain the status windows watch comes from the window tests' header; the windows need Qt.
target_include_directories(bench_status_pages_replay PRIVATE ${CMAKE_SOURCE_DIR}/tests/transport/ui)
if(TARGET halvarn_transport_ui)
  target_compile_definitions(bench_status_pages_replay PRIVATE HALVARN_BENCH_UI)
  target_link_libraries(bench_status_pages_replay PRIVATE halvarn_transport_ui)
endif()
