# Run by vt_suite_tests (cmake -P) after a test program is linked: lists the
# program's tests and writes CTEST_FILE with one CTest test per suite, which
# runs the suite's tests in one process of the program.
#
# In: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_FILTER (a GoogleTest filter, may
# be empty), TEST_LAUNCHER (a program the tests run under, may be empty),
# DISCOVERY_TIMEOUT, CTEST_FILE.
set(list_filter "${TEST_FILTER}")
if(list_filter STREQUAL "")
  set(list_filter "*")
endif()
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_filter=${list_filter}"
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
endif()

# "Suite." lines, each followed by "  Test" lines; parameterised ones carry a
# "  # GetParam() = ..." comment, which is dropped. Neither names nor
# comments are taken into a CMake list as they are (they may hold ';').
string(REPLACE ";" "" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_${suite} "")
  elseif(line MATCHES "^  ([^ ]+)$" AND DEFINED suite)
    list(APPEND tests_${suite} "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()

# Each suite runs the tests the program listed for it: a suite's wildcard
# when the whole program is tested, the tests by name under a filter. A
# suite counts as skipped only when every one of its tests was skipped (a
# failed test makes the count smaller). Parameterised suites ("Prefix/Suite")
# are tables of cases, some of them whole workloads: each case runs in a
# process of its own, so that they run side by side.
set(script "set(vt_suites \"\")\n")
set(launcher "")
if(NOT TEST_LAUNCHER STREQUAL "")
  set(launcher "[==[${TEST_LAUNCHER}]==] ")
endif()
function(add_batch name filter count)
  if(count EQUAL 1)
    set(skipped "\\[  SKIPPED \\] 1 test, listed below")
  else()
    set(skipped "\\[  SKIPPED \\] ${count} tests, listed below")
  endif()
  string(APPEND script
         "add_test([==[${name}]==] ${launcher}[==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
         " SKIP_REGULAR_EXPRESSION [==[${skipped}]==])\n"
         "list(APPEND vt_suites [==[${name}]==])\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()
foreach(suite IN LISTS suites)
  list(LENGTH tests_${suite} count)
  if(count EQUAL 0 OR suite MATCHES "^DISABLED_")
    continue()
  endif()
  if(suite MATCHES "/")
    foreach(test IN LISTS tests_${suite})
      add_batch("${test}" "${test}" 1)
    endforeach()
  elseif(TEST_FILTER STREQUAL "")
    add_batch("${suite}" "${suite}.*" ${count})
  else()
    list(JOIN tests_${suite} ":" filter)
    add_batch("${suite}" "${filter}" ${count})
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
