# The preview control lives in the imaging windows library (Qt Widgets, offscreen here).
if(TARGET halvarn_imaging_ui)
  target_link_libraries(bench_image_preview PRIVATE halvarn_imaging_ui)
else()
  target_compile_definitions(bench_image_preview PRIVATE HALVARN_NO_UI)
endif()
