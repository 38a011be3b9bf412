# The platform library's exports against its front hall:
#   cmake -DXRV_NM=<nm> -DXRV_READELF=<readelf> -DLIBRARY=<libxrv_pal.so> -DHEADERS=<libxrv_pal/include>
#         -DUNBOUND=<xrv_pal.unbound> -DPROGRAMS=<build tree> [-DLOADERS=<list>] -P XrvPalExportsCheck.cmake
# Every symbol the shared object exports must be declared, marked XRV_PAL_API,
# in a public header: a function by the name before its parameters, an object
# by the name before its size or its end. Anything else it exports (a helper
# that lost its hidden visibility, a global of the library's inside, an
# instance of a template, a stand-in's function) fails the check, which names
# each such symbol.
# A header's block under #ifdef XRV_PAL_INSIDE holds the library's own calls and
# its tests' hooks: a declaration there marked XRV_PAL_API fails, and so does an
# export of a name declared there.
# Every exported name is also bound by a program of the build tree that loads
# the library (found under PROGRAMS by its dynamic section) or listed in
# UNBOUND: a hook that only tests call, exported outside the block, is neither.
# LOADERS lists, one path a line, the programs the build makes that load the
# library. In a tree built only in part some of them are missing: a name that
# none of the programs read binds may be bound by one of those, so the check
# then names the programs it could not read, and the names that wait for them,
# instead of taking the names for hooks.
cmake_minimum_required(VERSION 3.25)

file(GLOB headers "${HEADERS}/*.h")
set(declared "")
set(inside "")
set(faults "")
foreach(h IN LISTS headers)
  get_filename_component(shown "${h}" NAME)
  file(STRINGS "${h}" lines)
  # Depth of nested #if blocks, and the depth at which an XRV_PAL_INSIDE block
  # opened (0: not in one).
  set(depth 0)
  set(inside_at 0)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*if")
      math(EXPR depth "${depth} + 1")
      if(inside_at EQUAL 0 AND line MATCHES "^[ \t]*#[ \t]*(ifdef[ \t]+XRV_PAL_INSIDE|if[ \t]+defined[ \t]*\\(?[ \t]*XRV_PAL_INSIDE)")
        set(inside_at ${depth})
      endif()
      continue()
    endif()
    if(line MATCHES "^[ \t]*#[ \t]*endif")
      if(depth EQUAL inside_at)
        set(inside_at 0)
      endif()
      math(EXPR depth "${depth} - 1")
      continue()
    endif()
    string(REGEX REPLACE "//.*" "" code "${line}")
    set(name "")
    # A declaration's name: the first one before its parameters, its size or its end.
    if(code MATCHES "^[ \t]*[A-Za-z_]" AND code MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t]*(\\(|\\[|;|$)")
      set(name "${CMAKE_MATCH_1}")
    endif()
    if(code MATCHES "^[ \t]*XRV_PAL_API[ \t]")
      if(NOT inside_at EQUAL 0)
        string(APPEND faults "  ${shown}:${number}: ${name} is marked XRV_PAL_API inside the XRV_PAL_INSIDE block\n")
      elseif(NOT name STREQUAL "")
        list(APPEND declared "${name}")
      endif()
    elseif(NOT inside_at EQUAL 0 AND NOT name STREQUAL "")
      list(APPEND inside "${name}")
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
# The names the programs that load the library bind.
set(bound "")
file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${PROGRAMS}/*")
list(FILTER candidates EXCLUDE REGEX "/CMakeFiles/|\\.(o|a|so|txt|cmake|json|log|stamp|ninja|h|cpp)$")
set(elves "")
foreach(f IN LISTS candidates)
  if(IS_SYMLINK "${f}" OR NOT EXISTS "${f}")
    continue()
  endif()
  file(READ "${f}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    list(APPEND elves "${f}")
  endif()
endforeach()
# The programs the build makes that load the library, and those of them it
# cannot read: not built yet (a tree built only in part), or not a program.
set(unread "")
if(LOADERS)
  file(STRINGS "${LOADERS}" loaders)
  foreach(f IN LISTS loaders)
    if(NOT EXISTS "${f}")
      string(APPEND unread "  ${f} (not built)\n")
      continue()
    endif()
    file(READ "${f}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      string(APPEND unread "  ${f} (not a program)\n")
    elseif(NOT f IN_LIST elves)
      list(APPEND elves "${f}")
    endif()
  endforeach()
endif()
# One reader for all of them: a hundred readers, each a process of its own, took
# most of the check's time on a loaded machine. Its output names each file
# ("File: <path>") before that file's dynamic section.
set(programs "")
if(elves)
  execute_process(COMMAND ${XRV_READELF} -d ${elves} OUTPUT_VARIABLE dyn ERROR_QUIET)
  # A reader of one file does not name it.
  list(LENGTH elves n_elves)
  if(n_elves EQUAL 1)
    set(dyn "File: ${elves}\n${dyn}")
  endif()
  string(REPLACE "\nFile: " ";" sections "\n${dyn}")
  foreach(section IN LISTS sections)
    if(NOT section MATCHES "NEEDED[^\n]*\\[libxrv_pal\\.so")
      continue()
    endif()
    if(section MATCHES "^([^\n]+)\n")
      list(APPEND programs "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
if(programs)
  execute_process(COMMAND ${XRV_NM} -D --undefined-only ${programs} OUTPUT_VARIABLE und)
  string(REGEX MATCHALL "[^ \n]+\n" names "${und}")
  foreach(n IN LISTS names)
    string(REGEX REPLACE "(@.*)?\n$" "" n "${n}")
    list(APPEND bound "${n}")
  endforeach()
endif()
if(NOT programs)
  if(NOT unread STREQUAL "")
    message(FATAL_ERROR "exports check: no program that loads the library could be read; build them first:\n"
                        "${unread}")
  endif()
  message(FATAL_ERROR "exports check: no program under ${PROGRAMS} loads the library: build them first")
endif()
# Each program binds most of the same names: each is looked up once below.
list(REMOVE_DUPLICATES bound)
file(STRINGS "${UNBOUND}" unbound REGEX "^[^#]")

string(REPLACE "\n" ";" rows "${out}")
set(exported 0)
set(outside "")
# The names no program read binds, while a program that loads the library could
# not be read.
set(waiting "")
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
  if(name IN_LIST inside)
    string(APPEND faults "  ${name} is exported, and declared in an XRV_PAL_INSIDE block\n")
  elseif(NOT name IN_LIST bound AND NOT name IN_LIST unbound)
    if(NOT unread STREQUAL "")
      string(APPEND waiting "  ${name}\n")
    else()
      string(APPEND faults "  ${name} is exported, bound by none of the programs that load the library and not \
listed in ${UNBOUND}: a hook of the tests goes in its header's XRV_PAL_INSIDE block\n")
    endif()
  endif()
endforeach()
if(NOT faults STREQUAL "")
  message(FATAL_ERROR "exports check: the inside of ${LIBRARY} leaks:\n${faults}")
endif()
if(NOT outside STREQUAL "")
  message(FATAL_ERROR "exports check: ${LIBRARY} exports symbols that no public header of ${HEADERS} declares "
                      "with XRV_PAL_API:\n${outside}")
endif()
if(NOT waiting STREQUAL "")
  message(FATAL_ERROR "exports check: these programs load ${LIBRARY} and could not be read, as in a tree built "
                      "only in part:\n${unread}These names it exports are bound by none of the programs read; one of "
                      "those above may bind them. Build the whole tree (cmake --build ${PROGRAMS}) and run the check "
                      "again:\n${waiting}")
endif()
if(NOT unread STREQUAL "")
  message("exports check: these programs that load the library are not read, and none was needed:\n${unread}")
endif()
message("exports check: the ${exported} symbols exported are all declared in the front hall")
