# The include check of every compile: each compile of every target runs through
# xrv_include_guard (XrvIncludeCheckGuard.cpp), which checks every file the
# compiler opened for the source, as the compiler's dependency file lists it,
# against what the source's room may reach: its own room (a manager's folder,
# the platform library, the record writer, a stand-in, the simulated module)
# and the doors of the rooms its tree reaches (the managers' include/ folders,
# the library's front hall libxrv_pal/include/, the record writer's
# xrv_record/include/, the stand-ins), and the system. A compile that reached
# anything else fails, naming the source and the header; so does one that named
# a header of its tree by a path that climbs.
#
# Included once, at the top of the project, before any target: at the end of
# the configure every target that compiles anything gets the check as its
# compiler launcher, in front of any launcher it had, whatever it set, so no
# target compiles around it. A source of no room (a test's, a tool's) is
# compiled without a check; the check's own tools are built plainly.
#
#   xrv_include_guard(<target> [OWNER <room>])
#
# tells the check the room of the sources the build makes for a target
# ("quor_framework_pc/pc_client"). Of the build tree a compile may include only
# the files the build generates for its target, each a generated source of the
# target (a custom command's output given to target_sources), and the
# precompiled header CMake writes in the target's own folder of the build's
# files. No folder of the build tree is a target's own: a header copied there,
# into whatever folder the target names among its include directories (its own
# CMakeFiles/<target>.dir, the folder of its generated sources), fails the
# compile that reached it.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/XrvTargets.cmake)

set(XRV_INCLUDE_GUARD_SOURCE "${CMAKE_CURRENT_LIST_DIR}/XrvIncludeCheckGuard.cpp")
# The configure reads the launcher's table of rooms: an edit of it configures again.
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${XRV_INCLUDE_GUARD_SOURCE}")

add_executable(xrv_include_guard "${XRV_INCLUDE_GUARD_SOURCE}")
# A build tool: it runs once per compile, so it is built plainly and quickly,
# whatever the build instruments the system's code with.
set_target_properties(xrv_include_guard PROPERTIES COMPILE_OPTIONS "-O2;-Wall;-Wextra;-Werror" LINK_OPTIONS ""
                                                   CXX_COMPILER_LAUNCHER "" UNITY_BUILD OFF XRV_BUILD_TOOL ON)

function(xrv_include_guard target)
  cmake_parse_arguments(G "" "OWNER" "" ${ARGN})
  if(G_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "xrv_include_guard(${target}): unknown arguments: ${G_UNPARSED_ARGUMENTS}")
  endif()
  if(G_OWNER AND NOT G_OWNER MATCHES "${XRV_INCLUDE_GUARD_TREES_RE}")
    message(FATAL_ERROR "xrv_include_guard(${target}): ${G_OWNER} is no room of the include check")
  endif()
  set_property(TARGET ${target} PROPERTY XRV_INCLUDE_GUARD_OWNER "${G_OWNER}")
endfunction()

# The trees of the rooms, as the check's own table names them: one list for the
# launcher and the configure, and the launcher refuses every compile when the
# configure's reading differs from its table.
file(STRINGS "${XRV_INCLUDE_GUARD_SOURCE}" _xrv_room_lines
     REGEX "^[ \t]*{[ \t]*\"[a-z0-9_]+\"[ \t]*,[ \t]*(true|false)[ \t]*,")
set(XRV_INCLUDE_GUARD_TREES "")
foreach(line IN LISTS _xrv_room_lines)
  string(REGEX REPLACE "^[ \t]*{[ \t]*\"([a-z0-9_]+)\".*" "\\1" tree "${line}")
  list(APPEND XRV_INCLUDE_GUARD_TREES "${tree}")
endforeach()
if(NOT XRV_INCLUDE_GUARD_TREES)
  message(FATAL_ERROR "include check: no room found in the table of ${XRV_INCLUDE_GUARD_SOURCE}")
endif()
list(JOIN XRV_INCLUDE_GUARD_TREES "|" _xrv_room_trees)
set(XRV_INCLUDE_GUARD_TREES_RE "^(${_xrv_room_trees})(/|$)")
list(JOIN XRV_INCLUDE_GUARD_TREES "," XRV_INCLUDE_GUARD_TREES_ARG)

# Whether a source of a target is compiled without the launcher: an assembly
# source, or one given another language than C and C++ (CMake gives only C and
# C++ compiles a launcher).
function(_xrv_include_guard_unseen out target src)
  get_source_file_property(language "${src}" TARGET_DIRECTORY ${target} LANGUAGE)
  if(src MATCHES "\\.(s|S|asm|sx)$" OR (language AND NOT language MATCHES "^(C|CXX)$"))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# One walk of a target's sources. Gives the files of the build tree the build
# generates for it (its sources marked generated, the outputs of custom commands
# it was given) and refuses at the configure what the check cannot see: a
# source named by a generator expression (only another target's objects may be:
# the check reads each source by its name), a target that names a room its
# sources do not lie in (its sources would be checked as that room's), and a
# source of a room, or of a room's target, the compiler's launcher never runs
# for (an assembly source: CMake gives only C and C++ compiles a launcher).
function(_xrv_include_guard_sources out target owner home)
  cmake_path(RELATIVE_PATH home BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE home_rel)
  set(room_target FALSE)
  if(owner OR home_rel MATCHES "${XRV_INCLUDE_GUARD_TREES_RE}")
    set(room_target TRUE)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(binary_dir ${target} BINARY_DIR)
  if(NOT sources)
    set(sources "")
  endif()
  set(made "")
  set(owned FALSE)
  foreach(src IN LISTS sources)
    if(src MATCHES "^\\$<TARGET_OBJECTS:[A-Za-z0-9_.+-]+>$")
      continue()
    endif()
    if(src MATCHES "\\$<")
      message(FATAL_ERROR "include check: ${target} names a source by a generator expression (${src}): the check "
                          "sees a source only by its name; name it plainly (another target's objects excepted)")
    endif()
    # A source the build makes, given by its path or by a name relative to the
    # target's folder of the build tree. (The build-tree name is asked only when
    # no such file lies in the source tree: asking makes CMake note a source of
    # that name, which it would then take for the one in the source tree.)
    get_source_file_property(generated "${src}" TARGET_DIRECTORY ${target} GENERATED)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${binary_dir}" NORMALIZE OUTPUT_VARIABLE made_path)
    if(NOT generated AND NOT IS_ABSOLUTE "${src}" AND NOT EXISTS "${home}/${src}")
      get_source_file_property(generated "${made_path}" TARGET_DIRECTORY ${target} GENERATED)
    endif()
    if(generated)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${made_path}" NORMALIZE in_build)
      if(in_build)
        list(APPEND made "${made_path}")
      endif()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${home}" NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_source)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE in_build)
    set(room_source FALSE)
    if(in_source AND NOT in_build AND NOT generated)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE rel)
      if(rel MATCHES "${XRV_INCLUDE_GUARD_TREES_RE}")
        set(room_source TRUE)
      endif()
    endif()
    _xrv_include_guard_unseen(unseen ${target} "${src}")
    if((room_target OR room_source) AND unseen)
      message(FATAL_ERROR "include check: ${target} compiles ${path}, an assembly source or one of another "
                          "language: the check sees only C and C++ compiles, and a room's sources are C and C++")
    endif()
    if(NOT owner)
      continue()
    endif()
    set(owner_dir "${CMAKE_SOURCE_DIR}/${owner}")
    cmake_path(IS_PREFIX owner_dir "${path}" NORMALIZE in_owner)
    if(NOT generated AND in_source AND NOT in_build AND NOT in_owner)
      message(FATAL_ERROR "include check: ${target} names its room ${owner}, but compiles ${path}, which lies "
                          "outside it: a target's sources lie in the room it names")
    endif()
    if(in_owner AND NOT generated)
      set(owned TRUE)
    endif()
  endforeach()
  # A target is of the room it names by its sources there: one whose sources
  # are all made by the build would lend them a room they do not come from.
  if(owner AND NOT owned)
    message(FATAL_ERROR "include check: ${target} names its room ${owner}, but none of its sources lies there")
  endif()
  set(${out} "${made}" PARENT_SCOPE)
endfunction()

# The sources a target hands to whoever links it (target_sources INTERFACE or
# PUBLIC) are compiled in targets the configure cannot name from here: they are
# named plainly and are C or C++ (or headers), so that the launcher sees each.
function(_xrv_include_guard_handed target)
  get_target_property(handed ${target} INTERFACE_SOURCES)
  if(NOT handed)
    return()
  endif()
  foreach(src IN LISTS handed)
    if(src MATCHES "\\$<")
      message(FATAL_ERROR "include check: ${target} hands on a source by a generator expression (${src}): the "
                          "check sees a source only by its name; name it plainly")
    endif()
    _xrv_include_guard_unseen(unseen ${target} "${src}")
    if(unseen)
      message(FATAL_ERROR "include check: ${target} hands on ${src}, an assembly source or one of another "
                          "language, to whatever links it: the check sees only C and C++ compiles")
    endif()
  endforeach()
endfunction()

function(_xrv_include_guard_arm)
  _xrv_targets_below(targets "${CMAKE_SOURCE_DIR}")
  foreach(target IN LISTS targets)
    _xrv_include_guard_handed(${target})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(tool ${target} XRV_BUILD_TOOL)
    if(tool)
      continue()
    endif()
    get_target_property(home ${target} SOURCE_DIR)
    set(args --source "${CMAKE_SOURCE_DIR}" --build "${CMAKE_BINARY_DIR}" --trees "${XRV_INCLUDE_GUARD_TREES_ARG}"
             --home "${home}")
    get_target_property(owner ${target} XRV_INCLUDE_GUARD_OWNER)
    if(owner)
      list(APPEND args --owner "${owner}")
    endif()
    # What the build generates for the target: its generated sources, file by
    # file, and in its own folder of the build's files the precompiled header.
    # Nothing else of the build tree passes the check.
    _xrv_include_guard_sources(made ${target} "${owner}" "${home}")
    foreach(file IN LISTS made)
      list(APPEND args --made "${file}")
    endforeach()
    # CMake's precompiled header, for a target that has one (its own or one it
    # takes from another target).
    get_target_property(pch ${target} PRECOMPILE_HEADERS)
    get_target_property(pch_from ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(pch OR pch_from)
      get_target_property(binary_dir ${target} BINARY_DIR)
      list(APPEND args --files "${binary_dir}/CMakeFiles/${target}.dir")
    endif()
    foreach(lang C CXX)
      get_target_property(launcher ${target} ${lang}_COMPILER_LAUNCHER)
      if(NOT launcher)
        set(launcher "")
      endif()
      set_property(TARGET ${target} PROPERTY ${lang}_COMPILER_LAUNCHER "$<TARGET_FILE:xrv_include_guard>" ${args} --
                                                                       ${launcher})
    endforeach()
    add_dependencies(${target} xrv_include_guard)
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _xrv_include_guard_arm)
