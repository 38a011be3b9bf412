# The exports check (XrvPalExportsCheck.cmake) on a small library of its own:
#   cmake -DWORK=<scratch dir> -DCHECK=<XrvPalExportsCheck.cmake> -DXRV_NM=<nm> -DXRV_READELF=<readelf>
#         -DCC=<C compiler> -P XrvPalExportsCheck.test.cmake
# A front hall of one header declares two calls and a hook of the tests in its
# XRV_PAL_INSIDE block; three programs load the library: a daemon and a seed
# tool bind the first call, a simulator the second. The whole tree passes; so
# does one whose simulator is missing while every name is bound or listed. In a
# tree built only in part (the simulator missing or not a program, or the
# daemon alone) the check fails naming each program it could not read and the
# name that waits for them, and gives no advice to hide the name. An export
# bound by no program of a whole tree, one declared in the inside block, and
# one no header declares each fail, naming it.
cmake_minimum_required(VERSION 3.25)

set(failures 0)
file(REMOVE_RECURSE "${WORK}")
set(tree "${WORK}/tree")
set(src "${WORK}/src")
set(lib "${tree}/lib/libxrv_pal.so")
set(daemon "${tree}/bin/daemon")
set(seed "${tree}/bin/seed")
set(sim "${tree}/bin/sim")

file(WRITE "${WORK}/include/pal.h" "#ifndef PAL_H
#define PAL_H
#define XRV_PAL_API __attribute__((visibility(\"default\")))
XRV_PAL_API int pal_alpha(void);
XRV_PAL_API int pal_beta(void);
XRV_PAL_API int pal_gamma(void);
#ifdef XRV_PAL_INSIDE
int pal_hook(void);
#endif
#endif
")
# The library exports pal_alpha and pal_beta; a plant adds pal_gamma (declared,
# bound by no program), pal_hook (declared inside) or pal_stray (undeclared).
file(WRITE "${src}/pal.c" "#define API __attribute__((visibility(\"default\")))
API int pal_alpha(void) { return 1; }
API int pal_beta(void) { return 2; }
#ifdef WITH_GAMMA
API int pal_gamma(void) { return 3; }
#endif
#ifdef WITH_HOOK
API int pal_hook(void) { return 4; }
#endif
#ifdef WITH_STRAY
API int pal_stray(void) { return 5; }
#endif
")
file(WRITE "${src}/alpha.c" "int pal_alpha(void);\nint main(void) { return pal_alpha() == 1 ? 0 : 1; }\n")
file(WRITE "${src}/beta.c" "int pal_beta(void);\nint main(void) { return pal_beta() == 2 ? 0 : 1; }\n")
file(WRITE "${WORK}/loaders.txt" "${daemon}\n${seed}\n${sim}\n")
file(WRITE "${WORK}/unbound_none.txt" "# none\n")
file(WRITE "${WORK}/unbound_beta.txt" "pal_beta\n")
file(WRITE "${WORK}/unbound_stray.txt" "pal_stray\n")
file(MAKE_DIRECTORY "${tree}/lib" "${tree}/bin")

function(run_cc)
  execute_process(COMMAND ${CC} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the small tree does not build (${ARGN}):\n${out}${err}")
  endif()
endfunction()

# The library with what a plant adds.
function(build_library)
  run_cc(-shared -fPIC -fvisibility=hidden -Wl,-soname,libxrv_pal.so ${ARGN} -o "${lib}" "${src}/pal.c")
endfunction()
# The programs that load it, built once and put back in the tree for each case.
build_library()
set(built "${WORK}/built")
file(MAKE_DIRECTORY "${built}")
run_cc(-o "${built}/daemon" "${src}/alpha.c" "${lib}")
run_cc(-o "${built}/seed" "${src}/alpha.c" "${lib}")
run_cc(-o "${built}/sim" "${src}/beta.c" "${lib}")

function(run_check rc_var out_var unbound)
  execute_process(COMMAND ${CMAKE_COMMAND} -DXRV_NM=${XRV_NM} -DXRV_READELF=${XRV_READELF} -DLIBRARY=${lib}
                          -DHEADERS=${WORK}/include -DUNBOUND=${unbound} -DPROGRAMS=${tree}
                          -DLOADERS=${WORK}/loaders.txt -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

# Each case: what it is; the library's plant ("-" none); what becomes of the
# programs ("-" all built; "missing" or "text", a file that is not a program:
# the simulator; "alone": the daemon alone is built);
# the list of unbound names; "pass" or "fail"; the texts the output must hold,
# and after "!" one it must not ("+" between texts).
set(cases
  "the whole tree|-|-|unbound_none|pass|the 2 symbols exported are all declared"
  "a missing program, every name bound or listed|-|missing|unbound_beta|pass|the 2 symbols exported+${sim} (not built)"
  "a tree built only in part|-|missing|unbound_none|fail|${sim} (not built)+  pal_beta+could not be read!XRV_PAL_INSIDE block"
  "a program that is not one|-|text|unbound_none|fail|${sim} (not a program)+  pal_beta!XRV_PAL_INSIDE block"
  "the daemon alone|-|alone|unbound_none|fail|${seed} (not built)+${sim} (not built)+  pal_beta!XRV_PAL_INSIDE block"
  "an export bound by no program|-DWITH_GAMMA|-|unbound_none|fail|pal_gamma is exported, bound by none+a hook of the tests goes in its header's XRV_PAL_INSIDE block"
  "an export declared inside|-DWITH_HOOK|-|unbound_none|fail|pal_hook is exported, and declared in an XRV_PAL_INSIDE block"
  "an export no header declares|-DWITH_STRAY|-|unbound_stray|fail|no public header of ${WORK}/include declares+T pal_stray")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 what)
  list(GET fields 1 plant)
  list(GET fields 2 programs)
  list(GET fields 3 unbound)
  list(GET fields 4 expect)
  list(GET fields 5 texts)
  if(plant STREQUAL "-")
    build_library()
  else()
    build_library(${plant})
  endif()
  file(REMOVE "${daemon}" "${seed}" "${sim}")
  file(COPY "${built}/daemon" "${built}/seed" "${built}/sim" DESTINATION "${tree}/bin")
  if(programs STREQUAL "missing")
    file(REMOVE "${sim}")
  elseif(programs STREQUAL "text")
    file(WRITE "${sim}" "#!/bin/sh\nexit 0\n")
  elseif(programs STREQUAL "alone")
    file(REMOVE "${seed}" "${sim}")
  endif()
  run_check(rc out "${WORK}/${unbound}.txt")
  # The check's message is wrapped at the line's width: compare it unwrapped.
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  set(bad "")
  if(expect STREQUAL "pass" AND NOT rc EQUAL 0)
    set(bad "expected the check to pass")
  elseif(expect STREQUAL "fail" AND rc EQUAL 0)
    set(bad "expected the check to fail")
  endif()
  string(REPLACE "!" ";" parts "${texts}")
  list(GET parts 0 wanted)
  list(LENGTH parts n)
  string(REPLACE "+" ";" wanted "${wanted}")
  foreach(w IN LISTS wanted)
    string(REGEX REPLACE "[ \n]+" " " w "${w}")
    string(FIND "${flat}" "${w}" at)
    if(at EQUAL -1)
      string(APPEND bad "; expected \"${w}\"")
    endif()
  endforeach()
  if(n GREATER 1)
    list(GET parts 1 unwanted)
    string(FIND "${flat}" "${unwanted}" at)
    if(NOT at EQUAL -1)
      string(APPEND bad "; expected no \"${unwanted}\"")
    endif()
  endif()
  if(NOT bad STREQUAL "")
    message(SEND_ERROR "${what}: ${bad}; got rc ${rc}:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")

if(failures GREATER 0)
  message(FATAL_ERROR "exports check: ${failures} case(s) failed")
endif()
message("exports check: the whole tree passes; a tree built in part names the programs it could not read; every "
        "planted export fails, named")
