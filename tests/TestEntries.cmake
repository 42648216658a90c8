# Run after a test program is built (cmake -P): lists its tests and writes the ctest file that
# runs them. The short tests of a suite run in one process, one ctest entry named after the suite
# that runs them in turn (a process's start costs more than most tests); each test named in
# OWN_ENTRIES (names, or "<prefix>/*" for every test whose name starts with "<prefix>/") keeps an
# entry of its own under its full name, so that ctest runs the long ones side by side with their
# own time-outs. A suite entry's time-out grows with its number of tests. Each entry gives its
# processes its name in TAVRIX_TEST_ENTRY (a test sandbox records which entry made it). An entry
# whose test skipped fails, as its program exits non-zero then (tests/support/TestRun.hpp): a
# skip is never shown as a pass.
#
#   -D TEST_EXECUTABLE=<program> -D TEST_TARGET=<target> -D CTEST_FILE=<file> -D WORKING_DIR=<folder>
#   -D OWN_ENTRIES_FILE=<file, a name a line> -D DISCOVERY_TIMEOUT=<seconds>
#   -D SUITE_TIMEOUT=<seconds> -D SUITE_TIMEOUT_PER_TEST=<seconds>
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${OWN_ENTRIES_FILE}" OWN_ENTRIES)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

function(own_entry name out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(own IN LISTS OWN_ENTRIES)
    if(own MATCHES "^(.*/)[*]$")
      string(FIND "${name}" "${CMAKE_MATCH_1}" at)
      if(at EQUAL 0)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    elseif(name STREQUAL own)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# The listing: "Suite." lines (a typed or parameterised suite adds "  # TypeParam = ..."), each
# followed by its tests, indented ("  Test", a parameterised one adds "  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^  ")
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    list(APPEND suites "${suite}")
    set(suite_${suite}_short)
    set(suite_${suite}_own)
  else()
    string(STRIP "${line}" test)
    string(REGEX REPLACE " +#.*" "" test "${test}")
    if(suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_")
      continue() # not run, as gtest does not run them
    endif()
    own_entry("${suite}.${test}" own)
    if(own)
      list(APPEND suite_${suite}_own "${test}")
    else()
      list(APPEND suite_${suite}_short "${test}")
    endif()
  endif()
endforeach()

set(script "set(${TEST_TARGET}_TESTS)\n")
set(count 0)
foreach(suite IN LISTS suites)
  foreach(test IN LISTS suite_${suite}_own)
    string(APPEND script
      "add_test([==[${suite}.${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.${test}]==])\n"
      "set_tests_properties([==[${suite}.${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
      " ENVIRONMENT_MODIFICATION [==[TAVRIX_TEST_ENTRY=set:${suite}.${test}]==])\n"
      "list(APPEND ${TEST_TARGET}_TESTS [==[${suite}.${test}]==])\n")
    math(EXPR count "${count} + 1")
  endforeach()
  list(LENGTH suite_${suite}_short short)
  if(short EQUAL 0)
    continue()
  endif()
  # The suite's tests by name: exactly those listed, none added or left out by a pattern.
  list(TRANSFORM suite_${suite}_short PREPEND "${suite}.")
  list(JOIN suite_${suite}_short ":" filter)
  math(EXPR timeout "${SUITE_TIMEOUT} + ${SUITE_TIMEOUT_PER_TEST} * ${short}")
  string(APPEND script
    "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
    " TIMEOUT ${timeout} COST ${short} ENVIRONMENT_MODIFICATION [==[TAVRIX_TEST_ENTRY=set:${suite}]==])\n"
    "list(APPEND ${TEST_TARGET}_TESTS [==[${suite}]==])\n")
  math(EXPR count "${count} + ${short}")
endforeach()
string(PREPEND script "# ${count} tests of ${TEST_TARGET}, written by tests/TestEntries.cmake.\n")
file(WRITE "${CTEST_FILE}" "${script}")
