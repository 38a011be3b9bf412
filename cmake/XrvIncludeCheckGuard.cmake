# The include check of the daemon's compiles: each compile of a target runs
# through xrv_include_guard (XrvIncludeCheckGuard.cpp), which checks every file
# the compiler opened for the source, as the compiler's dependency file lists
# it, against what the source's manager folder may reach (its own folder, the
# managers' doors <manager>/include/, the platform library's front hall
# libxrv_pal/include/, the DIAG and LPA stand-ins and the system). A compile that reached anything else
# fails, naming the source and the header.
#
#   xrv_include_guard(<target> [OWNER <folder>] [OWN <dir>...] [SOURCE_DIR <tree>])
#
# OWNER is the target's folder below quor_framework_pc/ (none: the daemon's top
# folder, which reaches doors only); OWN adds folders of the target's own outside
# it (the build's generated sources); SOURCE_DIR is the tree that holds
# quor_framework_pc/ (default: the project's).
set(XRV_INCLUDE_GUARD_SOURCE "${CMAKE_CURRENT_LIST_DIR}/XrvIncludeCheckGuard.cpp")

function(xrv_include_guard target)
  cmake_parse_arguments(G "" "OWNER;SOURCE_DIR" "OWN" ${ARGN})
  if(NOT G_SOURCE_DIR)
    set(G_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
  endif()
  if(NOT TARGET xrv_include_guard)
    add_executable(xrv_include_guard "${XRV_INCLUDE_GUARD_SOURCE}")
    # A build tool: it runs once per compile, so it is built plainly and
    # quickly, whatever the build instruments the system's code with.
    set_target_properties(xrv_include_guard PROPERTIES COMPILE_OPTIONS "-O2;-Wall;-Wextra;-Werror" LINK_OPTIONS ""
                                                       CXX_COMPILER_LAUNCHER "" UNITY_BUILD OFF)
  endif()
  set(args --source "${G_SOURCE_DIR}" --build "${CMAKE_BINARY_DIR}")
  if(G_OWNER)
    list(APPEND args --owner "${G_OWNER}")
  endif()
  foreach(dir IN LISTS G_OWN)
    list(APPEND args --own "${dir}")
  endforeach()
  foreach(lang C CXX)
    get_target_property(launcher ${target} ${lang}_COMPILER_LAUNCHER)
    if(NOT launcher)
      set(launcher "")
    endif()
    set_property(TARGET ${target} PROPERTY ${lang}_COMPILER_LAUNCHER "$<TARGET_FILE:xrv_include_guard>" ${args} --
                                                                     ${launcher})
  endforeach()
  add_dependencies(${target} xrv_include_guard)
endfunction()
