# vt_precompile_headers(TARGET [header...])
#
# Compiles the standard headers that most sources include once for TARGET,
# with the further headers given (<gtest/gtest.h> for test programs, the Qt
# headers for the window layer), instead of once per source. Only C++ sources
# take them. Nothing with VT_PRECOMPILE_HEADERS off. Test programs take them:
# GoogleTest's headers cost a second or more a source under the sanitizers;
# the libraries' own sources gained too little to be worth the disk.
set(VT_PRECOMPILE_STANDARD_HEADERS <algorithm> <chrono> <cstdint> <cstring> <filesystem> <functional> <map> <memory>
                                   <mutex> <string> <string_view> <thread> <vector>)
function(vt_precompile_headers target)
  if(VT_PRECOMPILE_HEADERS)
    foreach(header IN LISTS VT_PRECOMPILE_STANDARD_HEADERS ARGN)
      target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    endforeach()
  endif()
endfunction()

# vt_compile_in_batches(TARGET)
#
# Compiles TARGET's C++ sources eight at a time: one generated source a batch
# includes them one after another. At -O0 under the sanitizers a test source's
# compile is mostly spent emitting the templates it instantiates (strings,
# containers, GoogleTest's matchers), which every source of a program emits
# again; a batch emits them once and reads the precompiled header once (a
# program's test sources compile in about a quarter of the CPU time). The
# batches include their sources by their path below the source tree, found
# through the include path, never by absolute path, so a batch's text and its
# compiler cache entry are the same in every checkout. Sources in the build
# tree (generated ones) compile on their own. A folder that sets
# VT_TEST_BATCHES to OFF before its vt_library compiles its tests one by one.
#
# A batch is one translation unit: the sources' anonymous namespaces are one
# namespace there. A helper that several test files need lives in a test
# support header; a test file with file-local names that another file also
# uses (field numbers, row types) keeps them in a namespace named after the
# file (vt::tables::record_writer). Two same-name functions of different
# parameters would overload each other without a word, so a new helper's
# name says what it does for its own file.
function(vt_compile_in_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(batched "")
  set(single "")
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    string(FIND "${path}" "${PROJECT_BINARY_DIR}/" in_build)
    if(path MATCHES "\\.cpp$" AND NOT relative MATCHES "^\\.\\./" AND in_build EQUAL -1)
      list(APPEND batched ${relative})
    else()
      list(APPEND single ${source})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  set(batch_files "")
  set(index 0)
  set(text "")
  set(in_batch 0)
  foreach(relative IN LISTS batched)
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL 8)
      set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches/batch_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
      list(APPEND batch_files ${file})
      math(EXPR index "${index} + 1")
      set(text "")
      set(in_batch 0)
    endif()
  endforeach()
  if(in_batch GREATER 0)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches/batch_${index}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
    list(APPEND batch_files ${file})
  endif()
  # The batched sources leave the target (a source property would reach the
  # folder's other programs, such as its thread tests, which compile them).
  set_property(TARGET ${target} PROPERTY SOURCES ${single} ${batch_files})
endfunction()

# vt_test_program(TARGET)
#
# What every test program's own sources get: GoogleTest's headers precompiled
# and, in the sanitizer build, -O0. The code under test keeps -O1 (it is built
# in the libraries); the tests around it compile in half the time at -O0 and
# run hardly slower, since the work is the libraries'. They are still built
# with both sanitizers.
function(vt_test_program target)
  vt_precompile_headers(${target} <gtest/gtest.h>)
  if(VT_UNITY_TESTS AND NOT (DEFINED VT_TEST_BATCHES AND NOT VT_TEST_BATCHES))
    vt_compile_in_batches(${target})
  endif()
  if(VT_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# vt_suite_tests(TARGET [TEST_FILTER filter] [PROPERTIES prop value...])
#
# Registers the tests of the GoogleTest program TARGET with CTest, one CTest
# test per suite (named after it): each suite's tests run in one process, as
# they would in a plain run of the program. A sanitizer program's start and
# exit (registering its instrumented globals, the leak check's scan of its
# data) cost about a second of CPU, more than most tests; one process per
# suite instead of per test takes that off three quarters of the runs, and
# a suite's tests may share the servers they start (tests/support/
# suite_shared.h). The cases of a parameterised suite still run one process
# each (some are whole workloads).
# `ctest -R Suite` selects a suite; the program's own --gtest_filter one test.
# The suites are listed after every link (cmake/VtAddSuiteTests.cmake).
# TEST_FILTER is a GoogleTest filter of the tests to register.
set(VT_ADD_SUITE_TESTS ${CMAKE_CURRENT_LIST_DIR}/VtAddSuiteTests.cmake)
# Tests that need a real display run each on an X server of their own.
set(VT_OWN_DISPLAY ${CMAKE_CURRENT_LIST_DIR}/../tests/support/own_display.sh)
function(vt_suite_tests target)
  cmake_parse_arguments(VT "" "TEST_FILTER;LAUNCHER" "PROPERTIES" ${ARGN})
  get_property(count DIRECTORY PROPERTY VT_SUITE_TESTS_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(DIRECTORY PROPERTY VT_SUITE_TESTS_COUNT ${count})
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_${count}.cmake)
  add_custom_command(
    TARGET ${target} POST_BUILD BYPRODUCTS ${ctest_file}
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}> -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
            -D TEST_FILTER=${VT_TEST_FILTER} -D TEST_LAUNCHER=${VT_LAUNCHER} -D DISCOVERY_TIMEOUT=60 -D CTEST_FILE=${ctest_file} -P ${VT_ADD_SUITE_TESTS}
    VERBATIM)
  # The properties common to every suite, applied when CTest reads the list.
  set(properties "")
  foreach(item IN LISTS VT_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_${count}_include.cmake)
  file(WRITE ${include_file} "\
if(EXISTS [==[${ctest_file}]==])
  include([==[${ctest_file}]==])
  if(vt_suites)
    set_tests_properties(\${vt_suites} PROPERTIES${properties})
  endif()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# vt_library(NAME DEPS dep... [PACKAGES lib...] [EXCLUDE_DIRS dir...]
#            [QT] [TEST_MAIN target] [DISPLAY_TESTS filter] [TEST_PROPERTIES prop value...])
#
# Builds the static library NAME from every .cpp below the calling folder, except
# *_test.cpp (gathered into the test program NAME_tests and registered with CTest)
# and *_fuzz.cpp (each a libFuzzer entry point: a real fuzzer with VT_FUZZ, otherwise
# a CTest that replays testdata/fuzz/<name>/; see vt_fuzz_targets). EXCLUDE_DIRS
# names subfolders that are libraries of their own (tables/sql below tables).
#
# QT runs moc over the library and its tests, and uic over every Designer
# form (*.ui) below the folder: "ui_<form>.h" is then found by its bare name.
# (uic is not run by include scanning: foundation's "ui_strings.h" would
# read as a form.) TEST_MAIN names the
# library that gives the test program its main() in place of GoogleTest's.
# DISPLAY_TESTS is a GoogleTest filter of tests that need a real display:
# they are registered with the label "xvfb", the others with "offscreen".
# TEST_PROPERTIES are further CTest properties of every test of the program.
function(vt_library name)
  cmake_parse_arguments(VT "QT" "TEST_MAIN;DISPLAY_TESTS" "DEPS;PACKAGES;EXCLUDE_DIRS;TEST_PROPERTIES" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cpp)
  set(sources "")
  set(tests "")
  set(fuzzers "")
  foreach(f IN LISTS all)
    set(skip FALSE)
    foreach(ex IN LISTS VT_EXCLUDE_DIRS)
      if(f MATCHES "^${ex}/")
        set(skip TRUE)
      endif()
    endforeach()
    if(skip)
      continue()
    elseif(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(f MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzzers ${f})
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${VT_DEPS} ${VT_PACKAGES} Threads::Threads)
  else()
    # A folder without code yet still gives its dependents a target to link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${VT_DEPS} ${VT_PACKAGES} Threads::Threads)
  endif()
  if(VT_QT AND sources)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    file(GLOB_RECURSE forms CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
    if(forms)
      qt6_wrap_ui(form_headers ${forms})
      target_sources(${name} PRIVATE ${form_headers})
      target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
    endif()
  endif()

  if(tests)
    add_executable(${name}_tests ${tests})
    set(test_main GTest::gtest_main)
    if(VT_TEST_MAIN)
      set(test_main ${VT_TEST_MAIN})
    endif()
    target_link_libraries(${name}_tests PRIVATE ${name} vt_testsupport GTest::gtest GTest::gmock ${test_main})
    if(VT_QT)
      set_target_properties(${name}_tests PROPERTIES AUTOMOC ON)
    endif()
    vt_test_program(${name}_tests)
    # The slowest tests (whole-table workloads under the sanitizers) take two
    # minutes on an idle machine; a shared, loaded one may need several times that.
    if(VT_DISPLAY_TESTS)
      vt_suite_tests(${name}_tests TEST_FILTER "-${VT_DISPLAY_TESTS}" PROPERTIES TIMEOUT 1500 LABELS offscreen
                     ${VT_TEST_PROPERTIES})
      vt_suite_tests(${name}_tests TEST_FILTER "${VT_DISPLAY_TESTS}" LAUNCHER ${VT_OWN_DISPLAY} PROPERTIES TIMEOUT 1500 LABELS xvfb
                     ${VT_TEST_PROPERTIES})
    else()
      vt_suite_tests(${name}_tests PROPERTIES TIMEOUT 1500 ${VT_TEST_PROPERTIES})
    endif()
  endif()

  if(fuzzers)
    vt_fuzz_targets(${name} SOURCES ${fuzzers} LINK ${name})
  endif()
endfunction()

# vt_fuzz_targets(NAME SOURCES source... LINK library...)
#
# The fuzz targets SOURCES (each a *_fuzz.cpp with LLVMFuzzerTestOneInput),
# linked with LINK. With VT_FUZZ each is a libFuzzer program of its own name.
# Otherwise all of them go into one program, NAME_fuzz_replay, each source's
# entry point renamed after its target, and CTest gets TARGET_replay for each,
# which replays testdata/fuzz/TARGET through it: one link per library instead
# of one per target, each of which linked the whole library.
function(vt_fuzz_targets name)
  cmake_parse_arguments(VT "" "" "SOURCES;LINK" ${ARGN})
  if(VT_FUZZ)
    foreach(f IN LISTS VT_SOURCES)
      get_filename_component(fuzz_name ${f} NAME_WE)
      add_executable(${fuzz_name} ${f})
      target_link_libraries(${fuzz_name} PRIVATE ${VT_LINK})
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
    endforeach()
    return()
  endif()
  set(declarations "")
  set(entries "")
  set(names "")
  foreach(f IN LISTS VT_SOURCES)
    get_filename_component(fuzz_name ${f} NAME_WE)
    list(APPEND names ${fuzz_name})
    set_source_files_properties(${f} PROPERTIES COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=${fuzz_name}_TestOneInput)
    string(APPEND declarations "extern \"C\" int ${fuzz_name}_TestOneInput(const uint8_t* data, size_t size);\n")
    string(APPEND entries "    {\"${fuzz_name}\", ${fuzz_name}_TestOneInput},\n")
  endforeach()
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzz_targets.cpp)
  file(GENERATE OUTPUT ${table} CONTENT "\
// Generated by CMake (vt_fuzz_targets): the fuzz targets of ${name}.
#include \"tests/support/fuzz_replay.h\"

${declarations}
namespace vt::testing {

extern const TFuzzTarget kFuzzTargets[] = {
${entries}    {nullptr, nullptr},
};

}  // namespace vt::testing
")
  add_executable(${name}_fuzz_replay ${VT_SOURCES} ${table})
  target_include_directories(${name}_fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_fuzz_replay PRIVATE ${VT_LINK} vt_fuzzreplay)
  foreach(fuzz_name IN LISTS names)
    add_test(NAME ${fuzz_name}_replay
             COMMAND ${name}_fuzz_replay ${fuzz_name} ${PROJECT_SOURCE_DIR}/testdata/fuzz/${fuzz_name})
  endforeach()
endfunction()

# vt_thread_tests(NAME SOURCES source... LINK library...)
#
# Under VT_TSAN: the program NAME of a layer's thread tests, registered with
# CTest under the label "tsan". The target vt_tsan_tests builds every such
# program and nothing else, so the ThreadSanitizer build compiles only what
# they link. Without VT_TSAN it does nothing: the same sources are part of
# the layer's test program in the sanitizer build.
if(VT_TSAN AND NOT TARGET vt_tsan_tests)
  add_custom_target(vt_tsan_tests)
endif()
function(vt_thread_tests name)
  if(NOT VT_TSAN)
    return()
  endif()
  cmake_parse_arguments(VT "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${VT_SOURCES})
  target_link_libraries(${name} PRIVATE ${VT_LINK} GTest::gtest GTest::gtest_main)
  vt_precompile_headers(${name} <gtest/gtest.h>)
  add_dependencies(vt_tsan_tests ${name})
  # The sanitizer's runtime needs the address layout it was built for; a
  # kernel with more address randomisation than that breaks it, so the
  # program runs with randomisation off where the system allows it.
  execute_process(COMMAND setarch ${CMAKE_SYSTEM_PROCESSOR} -R true RESULT_VARIABLE no_aslr_result
                  OUTPUT_QUIET ERROR_QUIET)
  if(no_aslr_result EQUAL 0)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "setarch;${CMAKE_SYSTEM_PROCESSOR};-R")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS tsan TIMEOUT 900
                       ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
endfunction()

# vt_test_built_files(target...)
#
# Makes the files of the given targets (helper programs and libraries that
# tests run or load) known to the tests by target name, as
# vt::testing::BuiltFile("target") of tests/support/test_paths.h. Where the
# source tree and these files are is written into one generated source of the
# library vt_test_paths (vt_write_test_paths), never passed to test programs as
# macros: a checkout's path on a compiler command line makes the compiler cache
# entry of every source of the program particular to that checkout, and a
# fresh clone would compile them all anew.
function(vt_test_built_files)
  set_property(GLOBAL APPEND PROPERTY VT_TEST_BUILT_FILES ${ARGN})
endfunction()

# vt_write_test_paths(): once, after every folder has been added.
function(vt_write_test_paths)
  get_property(targets GLOBAL PROPERTY VT_TEST_BUILT_FILES)
  list(REMOVE_DUPLICATES targets)
  set(entries "")
  foreach(target IN LISTS targets)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "vt_test_built_files: no target ${target}")
    endif()
    string(APPEND entries "    \"${target}\", R\"vtpath($<TARGET_FILE:${target}>)vtpath\",\n")
  endforeach()
  set(data ${PROJECT_BINARY_DIR}/tests/support/test_paths_data.cpp)
  file(GENERATE OUTPUT ${data} CONTENT "\
// Generated by CMake (vt_write_test_paths): this checkout's and this build's paths.
namespace vt::testing {

extern const char kSourceFolder[] = R\"vtpath(${PROJECT_SOURCE_DIR})vtpath\";
// Target names and their files, in pairs, then a null.
extern const char* const kBuiltFiles[] = {
${entries}    nullptr,
};

}  // namespace vt::testing
")
  target_sources(vt_test_paths PRIVATE ${data})
endfunction()
