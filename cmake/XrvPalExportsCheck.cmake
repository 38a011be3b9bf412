# The platform library's exports against its front hall:
#   cmake -DXRV_NM=<nm> -DLIBRARY=<libxrv_pal.so> -DHEADERS=<libxrv_pal/include> -P XrvPalExportsCheck.cmake
# Every symbol the shared object exports must be declared, marked XRV_PAL_API,
# in a public header: a function by the name before its parameters, an object
# by the name before its size or its end. Anything else it exports (a helper
# that lost its hidden visibility, a global of the library's inside, an
# instance of a template, a stand-in's function) fails the check, which names
# each such symbol.
cmake_minimum_required(VERSION 3.25)

file(GLOB headers "${HEADERS}/*.h")
set(declared "")
foreach(h IN LISTS headers)
  file(STRINGS "${h}" lines REGEX "^[ \t]*XRV_PAL_API[ \t]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*" "" line "${line}")
    if(line MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t]*(\\(|\\[|;|$)")
      list(APPEND declared "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(LENGTH declared n_declared)
if(n_declared EQUAL 0)
  message(FATAL_ERROR "exports check: no XRV_PAL_API declaration found in ${HEADERS}")
endif()

execute_process(COMMAND ${XRV_NM} -D --defined-only "${LIBRARY}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exports check: ${XRV_NM} cannot read ${LIBRARY}: ${err}")
endif()
string(REPLACE "\n" ";" rows "${out}")
set(exported 0)
set(outside "")
foreach(row IN LISTS rows)
  # "<address> <type> <name>"; a lower-case type is a local symbol.
  if(NOT row MATCHES "^[0-9a-fA-F]* ([A-Za-z]) (.+)$")
    continue()
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(type MATCHES "^[a-z]$" AND NOT type STREQUAL "u")
    continue()
  endif()
  # The linker's own marks of the object's sections.
  if(name MATCHES "^(__bss_start|_edata|_end|_init|_fini)$")
    continue()
  endif()
  math(EXPR exported "${exported} + 1")
  if(NOT name IN_LIST declared)
    string(APPEND outside "  ${type} ${name}\n")
  endif()
endforeach()
if(NOT outside STREQUAL "")
  message(FATAL_ERROR "exports check: ${LIBRARY} exports symbols that no public header of ${HEADERS} declares "
                      "with XRV_PAL_API:\n${outside}")
endif()
message("exports check: the ${exported} symbols exported are all declared in the front hall")
