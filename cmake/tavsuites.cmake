# tav_suite_tests(target WORKING_DIRECTORY dir ENVIRONMENT env): one ctest
# test per GoogleTest suite of the test program target, named for the suite
# and running that suite's cases in one process of the program.
#
# A process per case made most of the test run process starts and exits
# (a sanitizer program's start and exit, its leak checker's scan of the
# static data included, cost more than most of its cases).  A suite's cases
# share their fixtures' set-up and are written to run one after another, as
# the program runs them when started alone; a failing case is named in the
# suite's output, which ctest prints on failure.  Run one case by hand with
# the program's --gtest_filter.
#
# The suites are listed when ctest starts (as gtest_discover_tests' PRE_TEST
# mode does), from the program's --gtest_list_tests, and listed again only
# when the program is newer than the list.
function(tav_suite_tests target)
  cmake_parse_arguments(A "" "WORKING_DIRECTORY;ENVIRONMENT" "" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(exe [==[$<TARGET_FILE:${target}>]==])
set(list_file [==[${list_file}]==])
if(NOT EXISTS \"\${exe}\")
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
if(NOT EXISTS \"\${list_file}\" OR \"\${exe}\" IS_NEWER_THAN \"\${list_file}\")
  execute_process(COMMAND \"\${exe}\" --gtest_list_tests
    WORKING_DIRECTORY [==[${A_WORKING_DIRECTORY}]==]
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR \"${target} --gtest_list_tests failed: \${rc}\")
  endif()
  string(REPLACE \"\\n\" \";\" lines \"\${out}\")
  set(body \"\")
  foreach(line IN LISTS lines)
    # A suite's line starts in column one and ends its name with a dot.
    if(line MATCHES \"^([A-Za-z0-9_/]+)\\\\.\")
      set(suite \"\${CMAKE_MATCH_1}\")
      if(NOT suite MATCHES \"(^|/)DISABLED_\")
        string(APPEND body \"add_test([==[\${suite}]==] [==[\${exe}]==] [==[--gtest_filter=\${suite}.*]==])\\n\")
        string(APPEND body \"set_tests_properties([==[\${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIRECTORY}]==] ENVIRONMENT [==[${A_ENVIRONMENT}]==])\\n\")
      endif()
    endif()
  endforeach()
  file(WRITE \"\${list_file}\" \"\${body}\")
endif()
include(\"\${list_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
endfunction()
