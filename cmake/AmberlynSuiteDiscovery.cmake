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
#                          GROUP <filter> <labels> <sources> <member> <env> [GROUP ...])
# Each GROUP is a GoogleTest filter, the CTest labels (separated by "|") of the cases it
# matches, the sources those cases are defined in (file names separated by "|", or "*" for
# every source), the name of the set of tests it belongs to and their environment
# (VAR=value separated by "|"). One program may hold several sets of tests, each with its
# own labels and environment: their sources compiled together cost far less than apart.
# A suite whose cases fall in two groups of one set becomes two tests, the second named after
# its extra label. A name that another set already took gets the set's name too.

cmake_policy(VERSION 3.25)

function(_amberlyn_suite_arg out value)
  # Bracket arguments keep filters with * ? : and - literal in the written script.
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

function(amberlyn_discover_suites)
  cmake_parse_arguments(ARG "" "EXE;LIST;WORKDIR;TIMEOUT" "GROUP" ${ARGN})
  set(script "")
  set(listing "${ARG_LIST}.json")
  list(LENGTH ARG_GROUP group_words)
  math(EXPR last "${group_words} - 1")
  # Every source some set claims: a case defined elsewhere (in a header) would belong to no
  # set and would never run.
  set(claimed "")
  foreach(i RANGE 2 ${last} 5)
    list(GET ARG_GROUP ${i} sources)
    string(REPLACE "|" ";" sources "${sources}")
    list(APPEND claimed ${sources})
  endforeach()
  set(member "")
  set(first_labels "")
  foreach(i RANGE 0 ${last} 5)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    math(EXPR m "${i} + 3")
    math(EXPR n "${i} + 4")
    list(GET ARG_GROUP ${i} filter)
    list(GET ARG_GROUP ${j} labels)
    list(GET ARG_GROUP ${k} sources)
    list(GET ARG_GROUP ${n} environment)
    string(REPLACE "|" ";" labels "${labels}")
    string(REPLACE "|" ";" sources "${sources}")
    string(REGEX REPLACE "^env:" "" environment "${environment}")
    string(REPLACE "|" ";" environment "${environment}")
    list(GET ARG_GROUP ${m} group_member)
    set(extra_group ON)
    if(NOT group_member STREQUAL member)
      set(member "${group_member}")
      set(first_labels "${labels}")
      set(extra_group OFF)
    endif()
    # The sets of one program often share a filter: each is listed once.
    string(MD5 listed "${filter}")
    if(NOT DEFINED listing_${listed})
      file(REMOVE "${listing}")
      execute_process(
        COMMAND "${ARG_EXE}" --gtest_list_tests "--gtest_filter=${filter}" "--gtest_output=json:${listing}"
        WORKING_DIRECTORY "${ARG_WORKDIR}"
        TIMEOUT 60
        OUTPUT_VARIABLE output
        ERROR_VARIABLE errors
        RESULT_VARIABLE result)
      if(NOT result EQUAL 0 OR NOT EXISTS "${listing}")
        message(FATAL_ERROR "Listing the tests of ${ARG_EXE} failed (${result}):\n${output}\n${errors}")
      endif()
      file(READ "${listing}" listing_${listed})
    endif()
    # Suites and their cases, in the order the program lists them, with the source of each
    # case; only the cases defined in this group's sources are its own.
    set(document "${listing_${listed}}")
    string(JSON suite_count LENGTH "${document}" testsuites)
    set(suites "")
    if(suite_count GREATER 0)
      math(EXPR last_suite "${suite_count} - 1")
      foreach(s RANGE ${last_suite})
        # Each look into a JSON text reads all of it: the cases are read from their suite's text.
        string(JSON suite_document GET "${document}" testsuites ${s})
        string(JSON suite GET "${suite_document}" name)
        if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
          continue()
        endif()
        string(MAKE_C_IDENTIFIER "${suite}" key)
        set(cases_${key} "")
        string(JSON case_count LENGTH "${suite_document}" testsuite)
        if(case_count EQUAL 0)
          continue()
        endif()
        math(EXPR last_case "${case_count} - 1")
        foreach(c RANGE ${last_case})
          string(JSON case GET "${suite_document}" testsuite ${c} name)
          if(case MATCHES "^DISABLED_")
            continue()
          endif()
          if(NOT sources STREQUAL "*")
            string(JSON file GET "${suite_document}" testsuite ${c} file)
            get_filename_component(file "${file}" NAME)
            if(NOT file IN_LIST claimed)
              message(FATAL_ERROR "${ARG_EXE}: ${suite}.${case} is defined in ${file}, which no set of its tests names")
            endif()
            if(NOT file IN_LIST sources)
              continue()
            endif()
          endif()
          list(APPEND cases_${key} "${suite}.${case}")
        endforeach()
        if(cases_${key})
          list(APPEND suites "${suite}")
        endif()
      endforeach()
    endif()
    foreach(suite IN LISTS suites)
      string(MAKE_C_IDENTIFIER "${suite}" key)
      set(name "${suite}")
      if(extra_group)
        # The extra label is what this group adds to its set's first group's labels.
        set(extra "${labels}")
        list(REMOVE_ITEM extra ${first_labels})
        list(JOIN extra "," extra)
        if(NOT extra STREQUAL "")
          set(name "${suite}:${extra}")
        endif()
      endif()
      get_property(taken GLOBAL PROPERTY "amberlyn_suite_${name}" SET)
      if(taken)
        set(name "${name}@${member}")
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
  file(REMOVE "${listing}")
  file(WRITE "${ARG_LIST}" "${script}")
endfunction()
