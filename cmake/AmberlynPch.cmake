include_guard(GLOBAL)

# Precompiled headers. The heavy header families (GoogleTest, Qt Widgets and Qt Test,
# Boost.Asio, nlohmann, fmt) are parsed once per family rather than once per source:
# each test family has one precompiled header, made by a host target of its own and reused
# by every test program of the family, and the big libraries have one each.
# GCC only: it checks a reused header against the user's flags and macros and, where they
# differ, reads the headers as text (-Winvalid-pch says so); clang stops with an error instead.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_amberlyn_pch_default ON)
else()
  set(_amberlyn_pch_default OFF)
endif()
option(AMBERLYN_PCH "Precompiled headers for the libraries and the test programs (GCC)" ${_amberlyn_pch_default})

set(AMBERLYN_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
  <utility> <vector>)
set(AMBERLYN_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
set(AMBERLYN_PCH_QT
  <QApplication> <QWidget> <QLabel> <QDir> <QJsonObject> <QJsonDocument> <QJsonArray>
  <QVBoxLayout> <QHBoxLayout> <QCheckBox> <QLineEdit> <QPainter> <QMouseEvent> <QTimer>
  <QPointer> <QDebug> <QUrl>)
set(AMBERLYN_PCH_ASIO
  <boost/asio/io_context.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
  <boost/asio/use_awaitable.hpp> <boost/asio/use_future.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/as_tuple.hpp> <boost/asio/this_coro.hpp> <boost/asio/write.hpp> <boost/asio/read.hpp>
  <boost/asio/ip/tcp.hpp> <boost/asio/local/stream_protocol.hpp>
  <nlohmann/json.hpp> <fmt/format.h> <sodium.h>)

# amberlyn_pch(<target> <headers...>): a precompiled header of the target's own.
function(amberlyn_pch target)
  if(AMBERLYN_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# amberlyn_reuse_pch(<target> <from>): the target uses <from>'s precompiled header; both
# must compile with the same options and the macros that the headers test.
function(amberlyn_reuse_pch target from)
  if(AMBERLYN_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

# The hosts of the test families' headers: object libraries of one empty source, compiled
# as the test programs are (position-independent executables) and with the usage
# requirements of what the family's programs link, so that GCC accepts their header: it
# turns a header down for a macro defined on one side only that the headers test.
#   qt       the programs of App, the engine and the host (Qt Widgets, Qt Test, GoogleTest);
#            qt_network for those that link Qt Network as well;
#            one host per folder, as Qt Test defines the folder of the program's sources
#   service  the programs that link zev_common (Boost.Asio, nlohmann, fmt, GoogleTest)
#   plain    every other test program (GoogleTest and the standard library)
function(_amberlyn_test_pch_host family host)
  if(TARGET ${host})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/amberlyn_pch/${host}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Only the precompiled header of this target is used.\n")
  endif()
  add_library(${host} OBJECT ${source})
  set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE OFF AUTOMOC OFF)
  # The header is compiled as the programs that use it are.
  target_compile_options(${host} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE} ${AMBERLYN_TEST_PROGRAM_OPTIONS})
  target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock)
  if(family MATCHES "^qt")
    target_link_libraries(${host} PRIVATE Qt6::Widgets Qt6::Test nlohmann_json::nlohmann_json)
    if(family STREQUAL "qt_network")
      target_link_libraries(${host} PRIVATE Qt6::Network)
    endif()
    target_precompile_headers(${host} PRIVATE ${AMBERLYN_PCH_STD} ${AMBERLYN_PCH_GTEST} ${AMBERLYN_PCH_QT}
      <QTest> <nlohmann/json.hpp>)
  elseif(family STREQUAL "service")
    target_link_libraries(${host} PRIVATE zev_common)
    target_precompile_headers(${host} PRIVATE ${AMBERLYN_PCH_STD} ${AMBERLYN_PCH_GTEST} ${AMBERLYN_PCH_ASIO})
  else()
    target_precompile_headers(${host} PRIVATE ${AMBERLYN_PCH_STD} ${AMBERLYN_PCH_GTEST})
  endif()
endfunction()

# amberlyn_test_pch(<target>): the test program uses its family's header; the family is
# AMBERLYN_TEST_PCH_FAMILY of the calling folder (plain where unset). Only the qt family's by
# default: under the sanitizers at -O0 code generation outweighs parsing, and loading the
# service family's header (240 MB) cost a test source more than it saved, whereas Qt
# Widgets' headers are the bulk of a UI test source's parsing. AMBERLYN_TEST_PCH_FAMILIES
# names the families that use theirs.
set(AMBERLYN_TEST_PCH_FAMILIES qt CACHE STRING "Test families whose programs share a precompiled header (qt, service, plain)")
function(amberlyn_test_pch target)
  if(NOT AMBERLYN_PCH)
    return()
  endif()
  set(family plain)
  if(AMBERLYN_TEST_PCH_FAMILY)
    set(family ${AMBERLYN_TEST_PCH_FAMILY})
  endif()
  if(NOT family IN_LIST AMBERLYN_TEST_PCH_FAMILIES)
    return()
  endif()
  if(family STREQUAL "qt")
    # Every program of the family links Qt Test, which defines the same macros for the
    # programs of one folder as for its host; one that links Qt Network as well defines its
    # macro, for which GCC turns the other header down.
    target_link_libraries(${target} PRIVATE Qt6::Test)
    get_target_property(libs ${target} LINK_LIBRARIES)
    if("Qt6::Network" IN_LIST libs)
      set(family qt_network)
    endif()
  endif()
  set(host amberlyn_pch_${family})
  if(family MATCHES "^qt")
    string(MD5 folder "${CMAKE_CURRENT_SOURCE_DIR}")
    string(SUBSTRING "${folder}" 0 8 folder)
    string(APPEND host _${folder})
  endif()
  _amberlyn_test_pch_host(${family} ${host})
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# Batches of sources compiled as one (unity builds). The sources of one program or library
# instantiate the same templates (Asio's coroutine frames, GoogleTest's, Qt's containers),
# which a batch compiles once: three sources of a test program took 2.5 times as long
# alone as together. A batch is rebuilt whole when one of its sources changes, so batch
# sizes stay small where sources change often. AMBERLYN_UNITY=OFF compiles every source
# on its own.
option(AMBERLYN_UNITY "Compile the sources of the libraries and test programs in batches" ON)
# Sources per batch of a test program (0: the whole program in one batch).
set(AMBERLYN_TEST_UNITY_BATCH 8 CACHE STRING "Sources per unity batch of a test program")
# Sources per batch of a library (App's own sizes are in ui/CMakeLists.txt): batches of 16
# compiled the common, service and core libraries in a sixth less time than batches of 8.
set(AMBERLYN_LIBRARY_UNITY_BATCH 16 CACHE STRING "Sources per unity batch of a library")

# amberlyn_unity(<target> <batch size>)
function(amberlyn_unity target batch)
  if(NOT AMBERLYN_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # In a batch a source's own file-local types count as a header's, which GCC warns of.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# amberlyn_unity_apart(<target> <batch size> <source>...)
# Batches in which the named sources (paths relative to the target's source folder) only
# meet each other: a program that takes just those objects from a static archive does not
# get the other sources' code, and the libraries it calls, along with them.
function(amberlyn_unity_apart target batch)
  if(NOT AMBERLYN_UNITY)
    return()
  endif()
  amberlyn_unity(${target} ${batch})
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(apart "")
  foreach(name IN LISTS ARGN)
    list(APPEND apart "${folder}/${name}")
  endforeach()
  set(apart_count 0)
  set(rest_count 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${folder}" NORMALIZE OUTPUT_VARIABLE path)
    if(path IN_LIST apart)
      set(kind apart)
    else()
      set(kind rest)
    endif()
    math(EXPR group "${${kind}_count} / ${batch}")
    math(EXPR ${kind}_count "${${kind}_count} + 1")
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${kind}_${group}")
  endforeach()
endfunction()
