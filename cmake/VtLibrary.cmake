# vt_library(NAME DEPS dep... [PACKAGES lib...] [EXCLUDE_DIRS dir...])
#
# Builds the static library NAME from every .cpp below the calling folder, except
# *_test.cpp (gathered into the test program NAME_tests and registered with CTest)
# and *_fuzz.cpp (each a libFuzzer entry point: a real fuzzer with VT_FUZZ, otherwise
# a CTest that replays testdata/fuzz/<name>/). EXCLUDE_DIRS names subfolders that are
# libraries of their own (tables/sql below tables).
function(vt_library name)
  cmake_parse_arguments(VT "" "" "DEPS;PACKAGES;EXCLUDE_DIRS" ${ARGN})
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

  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} vt_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    # The slowest tests (whole-table workloads under the sanitizers) take two
    # minutes on an idle machine; a shared, loaded one may need several times that.
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 1500)
  endif()

  foreach(f IN LISTS fuzzers)
    get_filename_component(fuzz_name ${f} NAME_WE)
    add_executable(${fuzz_name} ${f})
    if(VT_FUZZ)
      target_link_libraries(${fuzz_name} PRIVATE ${name})
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
    else()
      target_link_libraries(${fuzz_name} PRIVATE ${name} vt_fuzzreplay)
      add_test(NAME ${fuzz_name}_replay
               COMMAND ${fuzz_name} ${PROJECT_SOURCE_DIR}/testdata/fuzz/${fuzz_name})
    endif()
  endforeach()
endfunction()
