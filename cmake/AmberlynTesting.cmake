include_guard(GLOBAL)
include(AmberlynPch)

# Compile options of the test programs' own sources, after the tree's. The optimizer and the
# sanitizers' checks are for what ships: the libraries and programs under test are built as the
# tree says, while the code of a test program (most of it GoogleTest's and the containers'
# templates) costs more than twice the CPU to optimize and shows no fault of the product by it.
# Its instrumentation cost another two fifths of its compile; the process still runs under the
# sanitizers' runtime, whose allocator and checks of every library catch the product's faults.
# Nor is their debug information worth its compile: GoogleTest names a failed check's file and
# line itself, and a sanitizer's report names a test's functions from the symbol table.
set(AMBERLYN_TEST_PROGRAM_FLAGS "" CACHE STRING "Extra compile options of the test programs' own sources")
separate_arguments(AMBERLYN_TEST_PROGRAM_OPTIONS UNIX_COMMAND "${AMBERLYN_TEST_PROGRAM_FLAGS}")

# amberlyn_add_gtest(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#                    [ALSO_LABEL <label>... FILTER <gtest filter>...])
# One GoogleTest executable whose suites are registered with CTest under <label>, a test each.
# The cases matched by the n-th FILTER carry the n-th ALSO_LABEL as well, so a cross-cutting set of cases
# can be run by label without moving them out of their component's executable. The filters
# must not overlap; a single ALSO_LABEL without FILTER applies to every case.
set(AMBERLYN_SUITE_DISCOVERY "${CMAKE_CURRENT_LIST_DIR}/AmberlynSuiteDiscovery.cmake")
# A suite's cases run in one process, so a suite may take several cases' time.
set(AMBERLYN_SUITE_TIMEOUT 900 CACHE STRING "Seconds a test suite may run")

function(amberlyn_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;ENV;ALSO_LABEL;FILTER" ${ARGN})
  if(NOT AMBERLYN_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${AMBERLYN_TEST_PROGRAM_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  amberlyn_test_pch(${name})
  amberlyn_unity(${name} ${AMBERLYN_TEST_UNITY_BATCH})
  # One CTest test per suite (see AmberlynSuiteDiscovery.cmake), listed when CTest runs
  # and listed again whenever the program (or the way of listing) is newer than the list.
  set(groups)
  if(NOT ARG_ALSO_LABEL)
    list(APPEND groups GROUP "*" "${ARG_LABEL}")
  elseif(NOT ARG_FILTER)
    list(JOIN ARG_ALSO_LABEL "|" also)
    list(APPEND groups GROUP "*" "${ARG_LABEL}|${also}")
  else()
    list(JOIN ARG_FILTER ":" all_filters)
    list(APPEND groups GROUP "-${all_filters}" "${ARG_LABEL}")
    list(LENGTH ARG_ALSO_LABEL count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      list(GET ARG_ALSO_LABEL ${i} also)
      list(GET ARG_FILTER ${i} filter)
      list(APPEND groups GROUP "${filter}" "${ARG_LABEL}|${also}")
    endforeach()
  endif()
  string(REPLACE ";" "|" env "${ARG_ENV}")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(arguments EXE "$<TARGET_FILE:${name}>" LIST "${list_file}" WORKDIR "${CMAKE_CURRENT_BINARY_DIR}"
                TIMEOUT ${AMBERLYN_SUITE_TIMEOUT} ${groups})
  set(quoted "")
  foreach(argument IN LISTS arguments)
    string(APPEND quoted " [==[${argument}]==]")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake" CONTENT
"if(NOT EXISTS [==[${list_file}]==] OR [==[$<TARGET_FILE:${name}>]==] IS_NEWER_THAN [==[${list_file}]==]
   OR [==[${AMBERLYN_SUITE_DISCOVERY}]==] IS_NEWER_THAN [==[${list_file}]==])
  include([==[${AMBERLYN_SUITE_DISCOVERY}]==])
  amberlyn_discover_suites(${quoted} ENV [==[${env}]==])
endif()
include([==[${list_file}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
endfunction()

# amberlyn_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [SEEDS <dir>])
# One libFuzzer target, built only with AMBERLYN_FUZZ, and its CTest run under the label fuzz:
# AMBERLYN_FUZZ_RUNS inputs grown from the seeds (new inputs go to the build folder, never to
# the seed folder). Every target also joins the custom target `fuzzers`.
function(amberlyn_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT AMBERLYN_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
  set(corpus ${CMAKE_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  set(seeds)
  if(ARG_SEEDS)
    set(seeds ${ARG_SEEDS})
  endif()
  add_test(NAME ${name}
    COMMAND ${name} -runs=${AMBERLYN_FUZZ_RUNS} -max_len=8192 -seed=1 -print_final_stats=0
            -artifact_prefix=${CMAKE_BINARY_DIR}/artifacts/${name}- ${corpus} ${seeds})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/artifacts)
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()

# amberlyn_fuzz_sources(<library> <files...>): in a fuzz tree, <library> is compiled from these of
# its sources alone, the ones the links of the fuzz targets take from its archive. A fuzz tree
# builds no program, and compiling the rest of the large libraries (the transports, the IPC
# server, the update installer) under the fuzzer's instrumentation was most of its build. A fuzz
# target that comes to need another source fails to link, naming the symbol it lacks; add the
# source that defines it.
function(amberlyn_fuzz_sources library)
  if(AMBERLYN_FUZZ)
    set_property(TARGET ${library} PROPERTY SOURCES ${ARGN})
  endif()
endfunction()
