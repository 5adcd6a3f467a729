# corvane_test(NAME SOURCES... LIBS ...)
# One GoogleTest binary; its cases are listed by CTest when the tests run,
# each named after its folder ("protocols.SmtpServerSession.RefusesX") and
# labelled "unit" and with its folder, so `ctest -L unit` runs every unit
# test and `ctest -L e2e` the end-to-end runs alone.
function(corvane_test name)
  if(NOT CORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES CORVANE_TEST TRUE)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  corvane_layer_of(${CMAKE_CURRENT_SOURCE_DIR} folder)
  # One variable per property: a ";" inside one ENVIRONMENT value is split
  # by the test discovery.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${folder}."
    PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "CORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    ENVIRONMENT_MODIFICATION "CORVANE_BINARY_DIR=set:${CMAKE_BINARY_DIR}")
endfunction()
