# amberlyn_startup_order(<shared library> ORDER <file> OBJECTS <static libraries...>)
#
# A release build lays out the functions that run before the first frame side by side at the
# start of the shared library's code, in the order <file> lists their sections
# (scripts/startup_order.py writes it from a profile of a start). Scattered over the library,
# those few hundred functions made the kernel map most of its pages at start; side by side they
# take a few hundred kilobytes. A stale list costs only that: a function it no longer names is
# laid out with the rest. Needs gold (--section-ordering-file); other builds ignore the list.
function(amberlyn_startup_order target)
  cmake_parse_arguments(ARG "" "ORDER" "OBJECTS" ${ARGN})
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR NOT AMBERLYN_LINKS_WITH_GOLD)
    return()
  endif()
  # One section per function, so that the linker can move each one.
  foreach(objects IN LISTS ARG_OBJECTS)
    target_compile_options(${objects} PRIVATE -ffunction-sections)
  endforeach()
  target_link_options(${target} PRIVATE -Wl,--section-ordering-file=${ARG_ORDER})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_ORDER})
endfunction()
