# Every third-party package the build uses is found here, once, so that the
# component CMakeLists files only link imported targets.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
add_library(deps::sodium ALIAS PkgConfig::SODIUM)
add_library(deps::zstd ALIAS PkgConfig::ZSTD)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
add_library(deps::plist ALIAS PkgConfig::PLIST)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
add_library(deps::qrencode ALIAS PkgConfig::QRENCODE)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
add_library(deps::vterm ALIAS PkgConfig::VTERM)

find_package(Threads REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost 1.81.0 REQUIRED CONFIG COMPONENTS url)
find_package(nlohmann_json 3 REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)

if(AMBERLYN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(AMBERLYN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The rendezvous codec's differential tests compare it with generated code.
if(AMBERLYN_BUILD_TESTS)
  find_package(Protobuf REQUIRED)
endif()

# The user interface (engine/, ui/, host/) needs Qt 6 and QCoro; without them
# the service and its libraries still configure and build.
find_package(Qt6 6.4 QUIET COMPONENTS Core Gui Widgets Svg Network Test)
find_package(QCoro6 QUIET COMPONENTS Core Network)
if(Qt6_FOUND AND QCoro6_FOUND)
  set(AMBERLYN_HAVE_UI ON)
else()
  set(AMBERLYN_HAVE_UI OFF)
  message(STATUS "Qt 6 or QCoro not found: engine/, ui/ and host/ are not built")
endif()

# The run-time file name (SONAME) of a shared library, for libraries that are
# loaded with dlopen when first needed rather than linked: the name follows
# the installed package instead of being written down by hand.
function(amberlyn_library_soname out name)
  find_library(_amberlyn_${name}_path NAMES ${name} REQUIRED)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${_amberlyn_${name}_path}"
                  OUTPUT_VARIABLE dump RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT dump MATCHES "SONAME[ \t]+([^\n]+)")
    message(FATAL_ERROR "No SONAME found in ${_amberlyn_${name}_path}")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" soname)
  set(${out} "${soname}" PARENT_SCOPE)
endfunction()
