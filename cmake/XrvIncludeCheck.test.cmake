# The include check (XrvIncludeCheck.cmake) on a small tree of its own:
#   cmake -DWORK=<scratch dir> -DCHECK=<XrvIncludeCheck.cmake> -P XrvIncludeCheck.test.cmake
# Two managers, alpha (a door and an inside) and beta, and the daemon's main.cpp.
# The clean tree passes, with the includes a manager may write (a door by its
# bare name, a system header by its path, its own inside by a path from its top;
# an installed npm package's sources are not looked at);
# each planted include alone fails the check, which names the file, the line and
# the include, and says what is wrong.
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
if(failures GREATER 0)
  message(FATAL_ERROR "include check: ${failures} case(s) failed")
endif()
message("include check: the clean tree passes, every planted include is refused")
