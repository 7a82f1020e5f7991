# Run by ctest after the pipeline tests were discovered: label the thread suites "tsan".
foreach(test ${halvarn_tests_pipeline_TESTS} ${halvarn_tests_presentation_TESTS})
  if(test MATCHES "Threads\\.")
    set_tests_properties(${test} PROPERTIES LABELS "pipeline;tsan")
  endif()
endforeach()
