# Read by CTest (script mode) before it runs the tests: registers one CTest test per
# GoogleTest suite of a test program, run in one process with the suite's cases named.
#
# A process per case started every sanitized program once per case, and each start maps,
# relocates and registers the instrumented libraries again: two thirds of the suite's CPU
# went into those starts, most of it in the kernel. A suite's cases share a fixture class
# and were written together; what one case leaves behind (a stored option, a global) and
# another trips over is a fault of the tests that a process per case hid.
#
# amberlyn_discover_suites(EXE <program> LIST <file to write> WORKDIR <dir> TIMEOUT <s>
#                          ENV <VAR=value|...> GROUP <filter> <labels> [GROUP ...])
# Each GROUP is a GoogleTest filter and the CTest labels (separated by "|") of the cases it
# matches; a suite whose cases fall in two groups becomes two tests, the second named after
# its extra label. A name that another program already took gets the program's name too.

cmake_policy(VERSION 3.25)

function(_amberlyn_suite_arg out value)
  # Bracket arguments keep filters with * ? : and - literal in the written script.
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

function(amberlyn_discover_suites)
  cmake_parse_arguments(ARG "" "EXE;LIST;WORKDIR;TIMEOUT" "ENV;GROUP" ${ARGN})
  get_filename_component(program "${ARG_EXE}" NAME)
  string(REPLACE "|" ";" environment "${ARG_ENV}")
  set(script "")
  list(LENGTH ARG_GROUP group_words)
  math(EXPR last "${group_words} - 1")
  set(first_labels "")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_GROUP ${i} filter)
    list(GET ARG_GROUP ${j} labels)
    string(REPLACE "|" ";" labels "${labels}")
    if(i EQUAL 0)
      set(first_labels "${labels}")
    endif()
    execute_process(
      COMMAND "${ARG_EXE}" --gtest_list_tests "--gtest_filter=${filter}"
      WORKING_DIRECTORY "${ARG_WORKDIR}"
      TIMEOUT 60
      OUTPUT_VARIABLE output
      ERROR_VARIABLE errors
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "Listing the tests of ${ARG_EXE} failed (${result}):\n${output}\n${errors}")
    endif()
    # Suites and their cases, in the order the program lists them; a parameterized name's
    # comment ("# GetParam() = ...") is not part of the name.
    string(REPLACE ";" "\\;" output "${output}")
    string(REPLACE "\n" ";" lines "${output}")
    set(suites "")
    set(suite "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^  ([^ ]+)")
        set(case "${CMAKE_MATCH_1}")
        if(suite STREQUAL "" OR case MATCHES "^DISABLED_")
          continue()
        endif()
        string(MAKE_C_IDENTIFIER "${suite}" key)
        list(APPEND cases_${key} "${suite}.${case}")
      elseif(line MATCHES "^([^ ]+)\\.")
        set(suite "${CMAKE_MATCH_1}")
        if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
          set(suite "")
          continue()
        endif()
        string(MAKE_C_IDENTIFIER "${suite}" key)
        if(NOT suite IN_LIST suites)
          list(APPEND suites "${suite}")
          set(cases_${key} "")
        endif()
      endif()
    endforeach()
    foreach(suite IN LISTS suites)
      string(MAKE_C_IDENTIFIER "${suite}" key)
      if(NOT cases_${key})
        continue()
      endif()
      set(name "${suite}")
      if(NOT i EQUAL 0)
        # The extra label is what this group adds to the first group's labels.
        set(extra "${labels}")
        list(REMOVE_ITEM extra ${first_labels})
        list(JOIN extra "," extra)
        if(NOT extra STREQUAL "")
          set(name "${suite}:${extra}")
        endif()
      endif()
      get_property(taken GLOBAL PROPERTY "amberlyn_suite_${name}" SET)
      if(taken)
        set(name "${name}@${program}")
      endif()
      set_property(GLOBAL PROPERTY "amberlyn_suite_${name}" TRUE)
      string(APPEND script "set_property(GLOBAL PROPERTY [==[amberlyn_suite_${name}]==] TRUE)\n")
      list(JOIN cases_${key} ":" case_filter)
      _amberlyn_suite_arg(quoted_name "${name}")
      _amberlyn_suite_arg(quoted_exe "${ARG_EXE}")
      _amberlyn_suite_arg(quoted_filter "--gtest_filter=${case_filter}")
      _amberlyn_suite_arg(quoted_dir "${ARG_WORKDIR}")
      _amberlyn_suite_arg(quoted_labels "${labels}")
      _amberlyn_suite_arg(quoted_env "${environment}")
      string(APPEND script
        "add_test(${quoted_name} ${quoted_exe} ${quoted_filter})\n"
        "set_tests_properties(${quoted_name} PROPERTIES WORKING_DIRECTORY ${quoted_dir} "
        "LABELS ${quoted_labels} ENVIRONMENT ${quoted_env} TIMEOUT ${ARG_TIMEOUT} "
        # A filter that matched no case would pass on an exit status of 0.
        "FAIL_REGULAR_EXPRESSION [==[Running 0 tests from]==])\n")
      set(cases_${key} "")
    endforeach()
  endforeach()
  file(WRITE "${ARG_LIST}" "${script}")
endfunction()
