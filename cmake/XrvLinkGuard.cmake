# The daemon's link guard: the daemon and its own libraries reach the platform
# library through its front hall only, whatever they link; and no program that
# loads the library links its inside besides.
#   xrv_link_guard([TARGETS <target>... FORBIDDEN <target>...]
#                  [INSIDE <target>... BODY <target>... INSIDE_PROPERTY <property>])
# Two checks, one at each end of the build:
# - At the end of the configure it walks each of TARGETS' link closure (its own
#   link libraries, then theirs as each gives them to its users) and fails the
#   configure when a FORBIDDEN target lies in it, naming the target, the chain
#   of links and the forbidden target. A link that picks its library by a
#   property of the program ($<IF:$<BOOL:$<TARGET_PROPERTY:P>>,a,b>, as
#   xrv_pal_body does) is followed as it resolves for the target walked from;
#   any other expression counts as linking every target it names.
# - Every link of a program or shared library runs through the link check
#   (XrvLinkGuard.cpp, the linker's launcher, set at the end of the configure on
#   every such target in front of any launcher it had), which reads what the
#   linker was given, however the build description spelt it. No link may take a
#   file (archive, object) of the INSIDE targets, but a BODY's own and that of a
#   program whose INSIDE_PROPERTY is on; a link of one of TARGETS may take no
#   file of the FORBIDDEN targets either, and the symbols its output defines may
#   not be those that their objects define. The link fails, naming the target and
#   what it linked.
cmake_minimum_required(VERSION 3.25)
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/XrvTargets.cmake)

# The link check's program, at a path the launcher can name (a launcher takes no
# generator expression).
set(XRV_LINK_CHECK_DIR "${CMAKE_BINARY_DIR}/xrv_build_tools")
add_executable(xrv_link_check "${CMAKE_CURRENT_LIST_DIR}/XrvLinkGuard.cpp")
# A build tool: built plainly, whatever the build instruments the system's code
# with, and itself linked without the check.
set_target_properties(xrv_link_check PROPERTIES COMPILE_OPTIONS "-O2;-Wall;-Wextra;-Werror" LINK_OPTIONS ""
                                                CXX_COMPILER_LAUNCHER "" CXX_LINKER_LAUNCHER "" UNITY_BUILD OFF
                                                RUNTIME_OUTPUT_DIRECTORY "${XRV_LINK_CHECK_DIR}"
                                                XRV_BUILD_TOOL ON)

function(_xrv_link_guard_run)
  get_property(targets GLOBAL PROPERTY XRV_LINK_GUARD_TARGETS)
  get_property(forbidden GLOBAL PROPERTY XRV_LINK_GUARD_FORBIDDEN)
  set(faults "")
  foreach(head IN LISTS targets)
    if(NOT TARGET ${head})
      continue()
    endif()
    # A forbidden target is named once; what it links in turn is its own affair.
    _xrv_link_walk(reached ${head} STOP ${forbidden})
    foreach(n IN LISTS reached)
      if(n IN_LIST forbidden)
        string(APPEND faults "  ${head} links ${n}, private to the platform library: ${xrv_chain_${n}}\n")
      endif()
    endforeach()
  endforeach()
  if(NOT faults STREQUAL "")
    message(FATAL_ERROR "link guard: the daemon reaches the platform library's inside; link xrv_pal_headers "
                        "and xrv_pal_body instead:\n${faults}")
  endif()
endfunction()

# A list for the link check: the files of each target (its archive or shared
# object, and its objects), after a line that says why none may be linked.
function(_xrv_link_list path why)
  set(content "# ${why}\n")
  foreach(t IN LISTS ARGN)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$")
      string(APPEND content "${t} $<TARGET_FILE:${t}>\n")
    endif()
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      string(APPEND content "$<$<BOOL:$<TARGET_OBJECTS:${t}>>:${t} $<JOIN:$<TARGET_OBJECTS:${t}>,\n${t} >\n>")
    endif()
  endforeach()
  file(GENERATE OUTPUT "${path}" CONTENT "${content}")
endfunction()

function(_xrv_link_check_arm)
  get_property(targets GLOBAL PROPERTY XRV_LINK_GUARD_TARGETS)
  get_property(forbidden GLOBAL PROPERTY XRV_LINK_GUARD_FORBIDDEN)
  get_property(inside GLOBAL PROPERTY XRV_LINK_GUARD_INSIDE)
  get_property(bodies GLOBAL PROPERTY XRV_LINK_GUARD_BODY)
  get_property(inside_property GLOBAL PROPERTY XRV_LINK_GUARD_INSIDE_PROPERTY)
  set(lists "${CMAKE_BINARY_DIR}/xrv_link_guard")
  set(files "")
  foreach(t IN LISTS forbidden)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND files ${t})
    endif()
  endforeach()
  _xrv_link_list("${lists}/inside.txt"
                 "the platform library's inside: a program that loads the shared library links none of it" ${inside})
  _xrv_link_list("${lists}/private.txt" "private to the platform library: the daemon reaches it through its front \
hall (xrv_pal_headers) and the shared library" ${files})
  _xrv_targets_below(all "${CMAKE_SOURCE_DIR}")
  foreach(t IN LISTS all)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(tool ${t} XRV_BUILD_TOOL)
    if(tool)
      continue()
    endif()
    set(args --target ${t} --nm ${CMAKE_NM})
    set(allowed OFF)
    if(t IN_LIST bodies)
      set(allowed ON)
    elseif(inside_property)
      get_target_property(allowed ${t} ${inside_property})
    endif()
    if(NOT allowed)
      list(APPEND args --forbid "${lists}/inside.txt")
    endif()
    if(t IN_LIST targets)
      list(APPEND args --forbid "${lists}/private.txt" --symbols)
      # Their objects are there to be read once it links.
      if(files)
        add_dependencies(${t} ${files})
      endif()
    endif()
    foreach(lang C CXX)
      get_target_property(launcher ${t} ${lang}_LINKER_LAUNCHER)
      if(NOT launcher)
        set(launcher "")
      endif()
      set_property(TARGET ${t} PROPERTY ${lang}_LINKER_LAUNCHER "${XRV_LINK_CHECK_DIR}/xrv_link_check" ${args} --
                                                               ${launcher})
    endforeach()
    add_dependencies(${t} xrv_link_check)
  endforeach()
endfunction()

function(xrv_link_guard)
  cmake_parse_arguments(G "" "INSIDE_PROPERTY" "TARGETS;FORBIDDEN;INSIDE;BODY" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY XRV_LINK_GUARD_TARGETS ${G_TARGETS})
  set_property(GLOBAL APPEND PROPERTY XRV_LINK_GUARD_FORBIDDEN ${G_FORBIDDEN})
  set_property(GLOBAL APPEND PROPERTY XRV_LINK_GUARD_INSIDE ${G_INSIDE})
  set_property(GLOBAL APPEND PROPERTY XRV_LINK_GUARD_BODY ${G_BODY})
  if(G_INSIDE_PROPERTY)
    set_property(GLOBAL PROPERTY XRV_LINK_GUARD_INSIDE_PROPERTY ${G_INSIDE_PROPERTY})
  endif()
endfunction()

# Both checks run at the end of the configure, over every target there is then.
function(_xrv_link_guard_end)
  _xrv_link_guard_run()
  _xrv_link_check_arm()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _xrv_link_guard_end)
