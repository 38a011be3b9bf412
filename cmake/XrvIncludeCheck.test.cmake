# The include checks on a small tree of their own:
#   cmake -DWORK=<scratch dir> -DCHECK=<XrvIncludeCheck.cmake> [-DGUARD=<XrvIncludeCheckGuard.cmake>
#         -DCXX=<compiler> -DNINJA=<ninja>] -P XrvIncludeCheck.test.cmake
# Two managers, alpha (a door and an inside) and beta, and the daemon's main.cpp.
#
# The spelling check (XrvIncludeCheck.cmake): the clean tree passes, with the
# includes a manager may write (a door by its bare name, a system header by its
# path, its own inside by a path from its top; an installed npm package's
# sources are not looked at); each planted include alone fails the check, which
# names the file, the line and the include, and says what is wrong.
#
# The compile check (XrvIncludeCheckGuard.cmake), given GUARD: the same tree
# built with Ninja, each compile through the check. The clean tree builds; each
# planted way of reaching alpha's inside from beta or main.cpp (a comment inside
# the include, an include in an .ipp file, a link in beta's own folder, a
# macro, a path from the top) fails the build with a message that names the
# source and the header, and fails it again when built once more; so does
# reaching the record writer's inside, the platform library's inside (past its
# front hall, libxrv_pal/include/) or a stand-in the library keeps to itself.
cmake_minimum_required(VERSION 3.25)

set(tree "${WORK}/tree")
set(daemon "${tree}/quor_framework_pc")
set(failures 0)

function(write_tree)
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${daemon}/alpha/include/alpha.h" "#pragma once\n#include <stdint.h>\n")
  file(WRITE "${daemon}/alpha/src/alpha_internal.h" "#pragma once\n#include \"alpha.h\"\n")
  file(WRITE "${daemon}/alpha/alpha.cpp" "#include \"alpha.h\"\n#include \"src/alpha_internal.h\"\n")
  file(WRITE "${daemon}/beta/src/beta.cpp" "#include <sys/types.h>\n#include \"alpha.h\"\n\nint beta;\n")
  file(WRITE "${daemon}/main.cpp" "#include \"alpha.h\"\n\nint main() { return 0; }\n")
  # An installed package's sources are its own affair.
  file(WRITE "${daemon}/node_modules/addon/addon.c" "#include \"../../alpha/src/alpha_internal.h\"\n")
endfunction()

# Runs the check over the tree: rc and what it printed.
function(run_check rc_var out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DXRV_SOURCE_DIR=${tree} -DXRV_SCAN_DIRS=quor_framework_pc
                          -DXRV_STAMP=${WORK}/stamp -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

write_tree()
run_check(rc out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "the clean tree fails the check:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()

# Planted includes: the file (below quor_framework_pc/), the line appended to
# it, its number there, and what the check must say.
set(cases
  "beta/src/beta.cpp|#include \"../../alpha/src/alpha_internal.h\"|5|climbs out of its folder"
  "beta/src/beta.cpp|#include <../src/alpha_internal.h>|5|climbs out of its folder"
  "beta/src/beta.cpp|  #  include_next \"..\"|5|climbs out of its folder"
  "beta/src/beta.cpp|%:include \"../../alpha/src/alpha_internal.h\"|5|climbs out of its folder"
  "beta/src/beta.cpp|#include \"${daemon}/alpha/src/alpha_internal.h\"|5|names a header by an absolute path"
  "beta/src/beta.cpp|#include ALPHA_INSIDE|5|names its header through a macro"
  "main.cpp|#include \"alpha/src/alpha_internal.h\"|4|reaches into alpha/ by its path"
  "alpha/src/alpha_internal.h|#import \"../../beta/src/beta.cpp\"|3|climbs out of its folder")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  list(GET fields 2 number)
  list(GET fields 3 says)
  write_tree()
  file(APPEND "${daemon}/${file}" "${line}\n")
  run_check(rc out)
  string(STRIP "${line}" shown)
  set(where "quor_framework_pc/${file}:${number}: ${shown}")
  string(FIND "${out}" "${where}\n    ${says}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "planted in ${file}: ${line}\n  expected a failure naming \"${where}\" and \"${says}\", "
                       "got rc ${rc}:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

file(REMOVE_RECURSE "${tree}")

if(GUARD)
  set(gtree "${WORK}/guard_tree")
  set(gbuild "${WORK}/guard_build")
  set(gdaemon "${gtree}/quor_framework_pc")
  function(write_guard_tree)
    file(REMOVE_RECURSE "${gtree}/quor_framework_pc")
    file(WRITE "${gdaemon}/alpha/include/alpha.h" "#pragma once\nint alpha();\n")
    file(WRITE "${gdaemon}/alpha/src/alpha_internal.h" "#pragma once\nint alpha_inside();\n")
    file(WRITE "${gdaemon}/alpha/src/alpha.cpp"
         "#include \"alpha.h\"\n#include \"alpha_internal.h\"\nint alpha_inside() { return 1; }\n"
         "int alpha() { return alpha_inside(); }\n")
    file(WRITE "${gdaemon}/beta/src/beta_internal.h" "#pragma once\n#include <stdint.h>\n")
    file(WRITE "${gdaemon}/beta/src/beta.cpp"
         "#include <stddef.h>\n#include \"alpha.h\"\n#include \"beta_internal.h\"\n"
         "#include \"../../../xrv_record/include/record_door.h\"\n"
         "#include \"../../../libxrv_pal/include/pal_door.h\"\n#include \"../../../stubs/diag/diag_record.h\"\n"
         "int beta() { return alpha(); }\n")
    file(WRITE "${gdaemon}/main.cpp" "#include \"alpha.h\"\nint main() { return alpha() == 1 ? 0 : 1; }\n")
  endfunction()
  write_guard_tree()
  # Each header of its own words: GCC takes two "#pragma once" files of the same
  # bytes and time for one, and would never open the second.
  file(WRITE "${gtree}/sim/sim_only.h" "#pragma once\nint sim_only();\n")
  # The record writer: its door may be reached from every manager, its inside not.
  file(WRITE "${gtree}/xrv_record/include/record_door.h" "#pragma once\nint record_door();\n")
  file(WRITE "${gtree}/xrv_record/src/record_inside.h" "#pragma once\nint record_inside();\n")
  # The platform library: its front hall may be reached from every manager, as
  # may the DIAG stand-in's header; its inside and its other stand-ins not.
  file(WRITE "${gtree}/libxrv_pal/include/pal_door.h" "#pragma once\nint pal_door();\n")
  file(WRITE "${gtree}/libxrv_pal/platform/os/pal_inside.h" "#pragma once\nint pal_inside();\n")
  file(WRITE "${gtree}/stubs/diag/diag_record.h" "#pragma once\nint diag_record();\n")
  file(WRITE "${gtree}/stubs/qmi/qmi_stand_in.h" "#pragma once\nint qmi_stand_in();\n")
  file(WRITE "${gtree}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(guard_tree CXX)
include(\"${GUARD}\")
add_library(alpha STATIC quor_framework_pc/alpha/src/alpha.cpp)
target_include_directories(alpha PUBLIC quor_framework_pc/alpha/include PRIVATE quor_framework_pc/alpha/src)
xrv_include_guard(alpha OWNER alpha OWN \${CMAKE_CURRENT_SOURCE_DIR}/quor_framework_pc/alpha/src)
add_library(beta STATIC quor_framework_pc/beta/src/beta.cpp)
target_include_directories(beta PRIVATE quor_framework_pc/beta/src)
target_link_libraries(beta PRIVATE alpha)
xrv_include_guard(beta OWNER beta)
add_executable(main quor_framework_pc/main.cpp)
target_link_libraries(main PRIVATE alpha beta)
xrv_include_guard(main)
")
  file(REMOVE_RECURSE "${gbuild}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${gtree} -B ${gbuild} -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA}
                          -DCMAKE_CXX_COMPILER=${CXX}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the guard's tree does not configure:\n${out}${err}")
  endif()
  function(build_guard_tree rc_var out_var)
    execute_process(COMMAND ${NINJA} -C ${gbuild} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(${rc_var} "${rc}" PARENT_SCOPE)
    set(${out_var} "${out}${err}" PARENT_SCOPE)
  endfunction()
  build_guard_tree(rc out)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "the clean tree does not build through the compile check:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()

  # Planted: the file (below quor_framework_pc/) and what it is given, each of
  # beta.cpp or main.cpp then reaching alpha's inside: the source the message
  # must name and the header it reached ("-" a file written beside the source,
  # "@" a link made there).
  set(inside "quor_framework_pc/alpha/src/alpha_internal.h")
  set(gcases
    "comment in the include|beta/src/beta.cpp|#/**/include \"../../alpha/src/alpha_internal.h\"|quor_framework_pc/beta/src/beta.cpp|${inside}"
    "include in an .ipp|-beta/src/beta.ipp|#include \"../../alpha/src/alpha_internal.h\"|quor_framework_pc/beta/src/beta.cpp|${inside}"
    "link in its own folder|@beta/src/alpha_view.h|../../alpha/src/alpha_internal.h|quor_framework_pc/beta/src/beta.cpp|${inside}"
    "macro|beta/src/beta.cpp|#define INSIDE \"../../alpha/src/alpha_internal.h\"\n#include INSIDE|quor_framework_pc/beta/src/beta.cpp|${inside}"
    "the top's path|main.cpp|#include \"alpha/src/alpha_internal.h\"|quor_framework_pc/main.cpp|${inside}"
    "outside the trees it may reach|beta/src/beta.cpp|#include \"../../../sim/sim_only.h\"|quor_framework_pc/beta/src/beta.cpp|sim/sim_only.h"
    "the record writer's inside|beta/src/beta.cpp|#include \"../../../xrv_record/src/record_inside.h\"|quor_framework_pc/beta/src/beta.cpp|xrv_record/src/record_inside.h"
    "the platform library's inside|beta/src/beta.cpp|#include \"../../../libxrv_pal/platform/os/pal_inside.h\"|quor_framework_pc/beta/src/beta.cpp|libxrv_pal/platform/os/pal_inside.h"
    "the platform library's inside from the top|main.cpp|#include \"../libxrv_pal/platform/os/pal_inside.h\"|quor_framework_pc/main.cpp|libxrv_pal/platform/os/pal_inside.h"
    "a stand-in the platform library keeps|beta/src/beta.cpp|#include \"../../../stubs/qmi/qmi_stand_in.h\"|quor_framework_pc/beta/src/beta.cpp|stubs/qmi/qmi_stand_in.h")
  foreach(c IN LISTS gcases)
    string(REPLACE "|" ";" fields "${c}")
    list(GET fields 0 what)
    list(GET fields 1 file)
    list(GET fields 2 text)
    list(GET fields 3 source)
    list(GET fields 4 header)
    string(REPLACE "\\n" "\n" text "${text}")
    write_guard_tree()
    if(file MATCHES "^-(.*)")
      file(WRITE "${gdaemon}/${CMAKE_MATCH_1}" "${text}\n")
      get_filename_component(name "${CMAKE_MATCH_1}" NAME)
      file(APPEND "${gdaemon}/beta/src/beta.cpp" "#include \"${name}\"\n")
    elseif(file MATCHES "^@(.*)")
      file(CREATE_LINK "${text}" "${gdaemon}/${CMAKE_MATCH_1}" SYMBOLIC)
      get_filename_component(name "${CMAKE_MATCH_1}" NAME)
      file(APPEND "${gdaemon}/beta/src/beta.cpp" "#include \"${name}\"\n")
    else()
      file(APPEND "${gdaemon}/${file}" "${text}\n")
    endif()
    foreach(round first again)
      build_guard_tree(rc out)
      string(FIND "${out}" "${source} reaches ${header}" at)
      if(rc EQUAL 0 OR at EQUAL -1)
        message(SEND_ERROR "planted (${what}, build ${round}): expected a failed build naming \"${source} reaches "
                           "${header}\", got rc ${rc}:\n${out}")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
  # And the clean tree builds again.
  write_guard_tree()
  build_guard_tree(rc out)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "the clean tree does not build again:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
  file(REMOVE_RECURSE "${gtree}" "${gbuild}")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "include check: ${failures} case(s) failed")
endif()
message("include check: the clean tree passes, every planted include is refused")
if(GUARD)
  message("compile check: the clean tree builds, every planted way around the doors fails its compile")
endif()
