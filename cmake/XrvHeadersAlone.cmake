# Each public header of a folder compiles alone, as C++ and as C:
#   xrv_headers_alone(<target> HEADERS <dir> USING <interface target>
#                     [SKIP <name>...] [MACROS_ONLY <name>...])
# makes <target>, an object library of two sources per header of <dir>
# (<name>.cpp and <name>.c, each of which includes the header twice), compiled
# with what the interface target gives and nothing else. The build fails on a
# header that needs a folder or a definition the interface does not give, that
# includes what it does not need to be complete (a missing header of its own),
# that lacks its include guard, or that a C program cannot take: C++ outside an
# "#ifdef __cplusplus" block, a declaration without a prototype ("int f();"),
# or a header that gives C nothing at all (all of it under __cplusplus: its C
# source is an empty translation unit, which ISO C refuses).
#
# SKIP leaves headers out, which need what the interface does not give by
# nature; MACROS_ONLY names headers that define macros alone, whose C source is
# empty by right. Say why at the call.
include_guard(GLOBAL)

function(xrv_headers_alone target)
  cmake_parse_arguments(A "" "HEADERS;USING" "SKIP;MACROS_ONLY" ${ARGN})
  if(NOT A_HEADERS OR NOT A_USING)
    message(FATAL_ERROR "xrv_headers_alone(${target}): HEADERS and USING are required")
  endif()
  file(GLOB headers CONFIGURE_DEPENDS "${A_HEADERS}/*.h")
  set(sources "")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  foreach(h IN LISTS headers)
    get_filename_component(file "${h}" NAME)
    if(file IN_LIST A_SKIP)
      continue()
    endif()
    get_filename_component(n "${h}" NAME_WE)
    set(text "#include \"${file}\"\n#include \"${file}\"\n")
    file(CONFIGURE OUTPUT "${dir}/cxx/${n}.cpp" CONTENT "${text}")
    file(CONFIGURE OUTPUT "${dir}/c/${n}.c" CONTENT "${text}")
    list(APPEND sources "${dir}/cxx/${n}.cpp" "${dir}/c/${n}.c")
    # ISO C as a C program of the header's users may be built: no compiler's
    # extensions, and every declaration a prototype.
    set(c_options -Wstrict-prototypes)
    if(NOT file IN_LIST A_MACROS_ONLY)
      list(APPEND c_options -Wpedantic)
    endif()
    set_source_files_properties("${dir}/c/${n}.c" PROPERTIES COMPILE_OPTIONS "${c_options}")
  endforeach()
  foreach(name IN LISTS A_SKIP A_MACROS_ONLY)
    if(NOT EXISTS "${A_HEADERS}/${name}")
      message(FATAL_ERROR "xrv_headers_alone(${target}): ${name} is not a header of ${A_HEADERS}")
    endif()
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "xrv_headers_alone(${target}): no header in ${A_HEADERS}")
  endif()
  add_library(${target} OBJECT ${sources})
  # Alone: never joined with another header's source, whatever the tree sets.
  set_target_properties(${target} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF UNITY_BUILD OFF)
  target_link_libraries(${target} PRIVATE ${A_USING})
endfunction()
