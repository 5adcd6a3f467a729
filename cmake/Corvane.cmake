# corvane_test(NAME SOURCES... LIBS ... [TIMEOUT seconds] [SHARDS n] [COST seconds])
# One GoogleTest binary. By default each of its SHARDS (1 unless given)
# runs as one CTest test in one process, through cmake/gtest_run.py, which
# names every case in the test's output with its folder
# ("protocols.SmtpServerSession.RefusesX ... Passed"); the tests are named
# "<folder>.<binary>" (with "#k" for shard k of several) and labelled
# "unit" and with their folder, so `ctest -L unit` runs every unit test and
# `ctest -L e2e` the end-to-end runs alone. With -DCORVANE_TEST_PER_CASE=ON
# each case is a CTest test of its own instead ("<folder>.<Suite>.<Case>"),
# for running one case through ctest.
# TIMEOUT bounds one case in per-case mode (default 300 s) and one shard
# otherwise (default 900 s). COST is the expected
# run time of one shard in seconds, so that CTest starts the longest first.
option(CORVANE_TEST_PER_CASE "Register each GoogleTest case as a CTest test of its own" OFF)
option(CORVANE_TEST_PCH "Compile the test programs' common headers once" ON)
option(CORVANE_LIBRARY_PCH "Compile the libraries' common standard headers once" ON)

function(corvane_test name)
  if(NOT CORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS;COST" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  if(NOT T_COST)
    set(T_COST 10)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES CORVANE_TEST TRUE)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  corvane_test_build_options(${name})
  corvane_test_headers(${name})
  corvane_layer_of(${CMAKE_CURRENT_SOURCE_DIR} folder)
  if(CORVANE_TEST_PER_CASE)
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 300)
    endif()
    # One variable per property: a ";" inside one ENVIRONMENT value is split
    # by the test discovery.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${folder}."
      PROPERTIES TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "CORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      ENVIRONMENT_MODIFICATION "CORVANE_BINARY_DIR=set:${CMAKE_BINARY_DIR}")
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(test "${folder}.${name}")
    if(T_SHARDS GREATER 1)
      math(EXPR number "${shard} + 1")
      string(APPEND test "#${number}")
    endif()
    add_test(NAME ${test}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/gtest_run.py
              "${folder}." ${shard} ${T_SHARDS} $<TARGET_FILE:${name}>)
    set_tests_properties(${test} PROPERTIES
      TIMEOUT ${T_TIMEOUT} COST ${T_COST}
      ENVIRONMENT "CORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};CORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()

# corvane_test_build_options(TARGET)
# A test program's own sources are compiled without optimisation in the
# sanitizer build: their code runs once, so -O1 buys nothing there and
# costs a third of the build; the libraries they test keep the build's
# optimisation.
function(corvane_test_build_options target)
  if(CORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# corvane_test_headers(TARGET)
# GoogleTest and the standard headers the test programs include most,
# compiled once for all of them (about a second and a half of each test
# source's compile). A program whose options do not match the compiled
# form (GCC checks) reads the headers themselves instead; clang, which
# refuses such a form instead (scripts/fuzz), compiles without it.
function(corvane_test_headers target)
  if(NOT CORVANE_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  if(NOT TARGET corvane_test_headers)
    # A program like the others, so that its options are theirs.
    set(source ${CMAKE_BINARY_DIR}/generated/test_headers.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Makes the test programs' precompiled headers.\n")
    add_executable(corvane_test_headers ${source})
    target_link_libraries(corvane_test_headers PRIVATE GTest::gtest GTest::gtest_main)
    corvane_test_build_options(corvane_test_headers)
    target_precompile_headers(corvane_test_headers PRIVATE
      <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem>
      <fstream> <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM corvane_test_headers)
endfunction()

# corvane_library_headers()
# The standard headers the libraries include most, compiled once for all
# of them, as the test programs' are; called once every library is made
# (after the layers' check, which this target is no part of).
function(corvane_library_headers)
  if(NOT CORVANE_LIBRARY_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/generated/library_headers.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Makes the libraries' precompiled headers.\n")
  add_library(corvane_library_headers STATIC ${source})
  target_precompile_headers(corvane_library_headers PRIVATE
    <algorithm> <atomic> <cctype> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread> <utility> <vector>)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      # A target built with definitions of its own (CORVANE_OWN_DEFINITIONS)
      # could not use the shared header.
      get_target_property(own ${target} CORVANE_OWN_DEFINITIONS)
      if(type MATCHES "^(STATIC|SHARED|MODULE)_LIBRARY$" AND NOT target STREQUAL "corvane_library_headers"
         AND NOT own)
        target_precompile_headers(${target} REUSE_FROM corvane_library_headers)
      endif()
    endforeach()
  endwhile()
endfunction()
