include_guard(GLOBAL)
include(GoogleTest)
include(AmberlynPch)

# Compile options of the test programs' own sources, after the tree's. The optimizer is for what
# ships: the libraries and programs under test are built as the tree says, while the code of a
# test program (most of it GoogleTest's and the containers' templates) costs more than twice the
# CPU to optimize and shows no fault of the product by it.
set(AMBERLYN_TEST_PROGRAM_FLAGS "" CACHE STRING "Extra compile options of the test programs' own sources")

# amberlyn_add_gtest(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#                    [ALSO_LABEL <label>... FILTER <gtest filter>...])
# One GoogleTest executable whose cases are registered with CTest under <label>. The cases
# matched by the n-th FILTER carry the n-th ALSO_LABEL as well, so a cross-cutting set of cases
# can be run by label without moving them out of their component's executable. The filters
# must not overlap; a single ALSO_LABEL without FILTER applies to every case.
function(amberlyn_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;ENV;ALSO_LABEL;FILTER" ${ARGN})
  if(NOT AMBERLYN_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${AMBERLYN_TEST_PROGRAM_FLAGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  amberlyn_test_pch(${name})
  amberlyn_unity(${name} ${AMBERLYN_TEST_UNITY_BATCH})
  if(NOT ARG_ALSO_LABEL)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "${ARG_ENV}")
    return()
  endif()
  list(LENGTH ARG_ALSO_LABEL groups)
  if(NOT ARG_FILTER)
    set(ARG_FILTER "*")
  endif()
  list(JOIN ARG_FILTER ":" all_filters)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "-${all_filters}"
    PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "${ARG_ENV}")
  # The discovered properties pass through several list flattenings that split a label
  # list apart, so the second label is set by a script CTest reads after discovery.
  set(relabel "${CMAKE_CURRENT_BINARY_DIR}/${name}_also_label.cmake")
  file(WRITE "${relabel}" "")
  math(EXPR last "${groups} - 1")
  foreach(i RANGE ${last})
    list(GET ARG_ALSO_LABEL ${i} also)
    list(GET ARG_FILTER ${i} filter)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${filter}"
      TEST_LIST ${name}_ALSO_LABELED_${i}
      PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "${ARG_ENV}")
    file(APPEND "${relabel}"
      "foreach(test IN LISTS ${name}_ALSO_LABELED_${i})\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABEL};${also}\")\n"
      "endforeach()\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${relabel}")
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
