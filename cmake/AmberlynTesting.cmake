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
#                    [ALSO_LABEL <label>... FILTER <gtest filter>...] [PROGRAM <program>])
# One GoogleTest executable whose suites are registered with CTest under <label>, a test each.
# The cases matched by the n-th FILTER carry the n-th ALSO_LABEL as well, so a cross-cutting set of cases
# can be run by label without moving them out of their component's executable. The filters
# must not overlap; a single ALSO_LABEL without FILTER applies to every case.
# With PROGRAM, the tests named <name> are compiled into <program> along with the other sets
# that name it (the first creates it): each set keeps its labels and environment, and is told
# apart by the sources its cases are defined in. Sources of one program compile together, in
# far less time than apart, and each set's suites still run in processes of their own.
set(AMBERLYN_SUITE_DISCOVERY "${CMAKE_CURRENT_LIST_DIR}/AmberlynSuiteDiscovery.cmake")
# A suite's cases run in one process, so a suite may take several cases' time.
set(AMBERLYN_SUITE_TIMEOUT 900 CACHE STRING "Seconds a test suite may run")

function(amberlyn_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL;PROGRAM" "SOURCES;LIBS;ENV;ALSO_LABEL;FILTER" ${ARGN})
  if(NOT AMBERLYN_BUILD_TESTS)
    return()
  endif()
  set(program ${name})
  if(ARG_PROGRAM)
    set(program ${ARG_PROGRAM})
  endif()
  set(sources "")
  foreach(source IN LISTS ARG_SOURCES)
    if(source MATCHES "\\.(cpp|cc|cxx)$")
      get_filename_component(source "${source}" NAME)
      list(APPEND sources "${source}")
    endif()
  endforeach()
  list(JOIN sources "|" sources)
  if(sources STREQUAL "")
    set(sources "*")
  endif()
  if(NOT TARGET ${program})
    add_executable(${program} ${ARG_SOURCES})
    target_compile_options(${program} PRIVATE ${AMBERLYN_TEST_PROGRAM_OPTIONS})
    target_link_libraries(${program} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
    amberlyn_unity(${program} ${AMBERLYN_TEST_UNITY_BATCH})
    # When the folder's every set is known: its precompiled header depends on what the
    # program links, and its tests on every set's groups.
    # (A deferred call reads its arguments' variables when it runs: the name goes in as text.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _amberlyn_gtest_program [==[${program}]==])")
  else()
    target_sources(${program} PRIVATE ${ARG_SOURCES})
    target_link_libraries(${program} PRIVATE ${ARG_LIBS})
  endif()
  # One CTest test per suite (see AmberlynSuiteDiscovery.cmake), listed when CTest runs
  # and listed again whenever the program (or the way of listing) is newer than the list.
  # The environment's word is never empty, which a list stored in a property would drop.
  string(REPLACE ";" "|" env "${ARG_ENV}")
  # What every group of this set ends with: its sources, its name and its environment.
  set(set_words "${sources}" ${name} "env:${env}")
  set(groups)
  if(NOT ARG_ALSO_LABEL)
    list(APPEND groups "*" "${ARG_LABEL}" ${set_words})
  elseif(NOT ARG_FILTER)
    list(JOIN ARG_ALSO_LABEL "|" also)
    list(APPEND groups "*" "${ARG_LABEL}|${also}" ${set_words})
  else()
    list(JOIN ARG_FILTER ":" all_filters)
    list(APPEND groups "-${all_filters}" "${ARG_LABEL}" ${set_words})
    list(LENGTH ARG_ALSO_LABEL count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      list(GET ARG_ALSO_LABEL ${i} also)
      list(GET ARG_FILTER ${i} filter)
      list(APPEND groups "${filter}" "${ARG_LABEL}|${also}" ${set_words})
    endforeach()
  endif()
  set_property(TARGET ${program} APPEND PROPERTY AMBERLYN_TEST_GROUPS ${groups})
  set_property(TARGET ${program} APPEND PROPERTY AMBERLYN_TEST_SETS ${name})
endfunction()

function(_amberlyn_gtest_program program)
  amberlyn_test_pch(${program})
  get_target_property(groups ${program} AMBERLYN_TEST_GROUPS)
  list(LENGTH groups words)
  math(EXPR last "${words} - 1")
  # A program of one set owns every case it lists, wherever the case is defined.
  get_target_property(sets ${program} AMBERLYN_TEST_SETS)
  list(LENGTH sets set_count)
  if(set_count EQUAL 1)
    foreach(i RANGE 2 ${last} 5)
      list(REMOVE_AT groups ${i})
      list(INSERT groups ${i} "*")
    endforeach()
  endif()
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${program}_suites.cmake")
  set(arguments EXE "$<TARGET_FILE:${program}>" LIST "${list_file}" WORKDIR "${CMAKE_CURRENT_BINARY_DIR}"
                TIMEOUT ${AMBERLYN_SUITE_TIMEOUT})
  set(quoted "")
  foreach(argument IN LISTS arguments)
    string(APPEND quoted " [==[${argument}]==]")
  endforeach()
  foreach(i RANGE 0 ${last} 5)
    string(APPEND quoted " GROUP")
    foreach(offset RANGE 4)
      math(EXPR at "${i} + ${offset}")
      list(GET groups ${at} word)
      string(APPEND quoted " [==[${word}]==]")
    endforeach()
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake" CONTENT
"if(NOT EXISTS [==[${list_file}]==] OR [==[$<TARGET_FILE:${program}>]==] IS_NEWER_THAN [==[${list_file}]==]
   OR [==[${AMBERLYN_SUITE_DISCOVERY}]==] IS_NEWER_THAN [==[${list_file}]==])
  include([==[${AMBERLYN_SUITE_DISCOVERY}]==])
  amberlyn_discover_suites(${quoted})
endif()
include([==[${list_file}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake")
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
