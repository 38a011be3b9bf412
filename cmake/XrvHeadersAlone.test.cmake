# The headers-alone check (XrvHeadersAlone.cmake) on a small tree of its own:
#   cmake -DWORK=<scratch dir> -DCHECK=<XrvHeadersAlone.cmake> -DCC=<C compiler> -DCXX=<C++ compiler>
#         [-DGENERATOR=<generator> -DMAKE_PROGRAM=<its make program>] -P XrvHeadersAlone.test.cmake
# The tree's front hall holds a C header with its C++ extras under
# __cplusplus, a header of macros alone, and a header that needs a vendor's
# folder, left out. The clean tree builds. Each planted header (one that needs
# a folder the interface does not give, one all of C++ under __cplusplus, one
# with C++ outside it, a declaration without a prototype, one without its
# include guard, one that is not complete alone, a header of macros alone not
# named so) fails the build, naming its source; and the clean tree builds
# again.
cmake_minimum_required(VERSION 3.25)

set(failures 0)
file(REMOVE_RECURSE "${WORK}")
set(tree "${WORK}/tree")
set(build "${WORK}/build")

file(WRITE "${tree}/include/door.h" "#ifndef DOOR_H
#define DOOR_H
#include <stdint.h>
#ifdef __cplusplus
extern \"C\" {
#endif
typedef struct {
  uint32_t id;
  char name[8];
} door_record;
int door_open(const char* name, door_record* out);
void door_close(void);
#ifdef __cplusplus
}
static_assert(sizeof(door_record) == 12, \"door_record layout\");
#endif
#endif
")
file(WRITE "${tree}/include/mark.h" "#ifndef MARK_H\n#define MARK_H\n#define MARK __attribute__((visibility(\"default\")))\n#endif\n")
file(WRITE "${tree}/include/vendor_handles.h" "#ifndef VENDOR_HANDLES_H\n#define VENDOR_HANDLES_H\n#include \"vendor.h\"\n#endif\n")
file(WRITE "${tree}/elsewhere/other_door.h" "#ifndef OTHER_DOOR_H\n#define OTHER_DOOR_H\nint other(void);\n#endif\n")
file(WRITE "${tree}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(alone_tree C CXX)
set(CMAKE_CXX_STANDARD 17)
add_compile_options(-Wall -Wextra -Werror)
include(\"${CHECK}\")
add_library(front INTERFACE)
target_include_directories(front INTERFACE \${CMAKE_CURRENT_SOURCE_DIR}/include)
xrv_headers_alone(front_alone HEADERS \${CMAKE_CURRENT_SOURCE_DIR}/include USING front
                  SKIP vendor_handles.h MACROS_ONLY mark.h)
")

set(generator_args "")
if(GENERATOR)
  set(generator_args -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build} ${generator_args} -DCMAKE_C_COMPILER=${CC}
                        -DCMAKE_CXX_COMPILER=${CXX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the tree does not configure:\n${out}${err}")
endif()
function(build_tree rc_var out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

build_tree(rc out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "the clean tree does not build:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()

# Planted: what it is; the header's text ("\n" a line break, "~" a
# semicolon, which would split the row); the sources whose compile fails, as a
# pattern: C's alone, or either (a build stops at the first that fails).
string(ASCII 59 semicolon)
set(either "front_alone/c(xx)?/planted\\.c(pp)?")
set(c_only "front_alone/c/planted\\.c")
set(cases
  "a folder the interface does not give|#ifndef P_H\\n#define P_H\\n#include \"other_door.h\"\\n#endif|${either}"
  "all of it C++, under __cplusplus|#ifndef P_H\\n#define P_H\\n#ifdef __cplusplus\\nnamespace p { inline int one() { return 1~ } }\\n#endif\\n#endif|${c_only}"
  "C++ outside __cplusplus|#ifndef P_H\\n#define P_H\\nnamespace p { int one()~ }\\n#endif|${c_only}"
  "a declaration without a prototype|#ifndef P_H\\n#define P_H\\nint planted_call()~\\n#endif|${c_only}"
  "no include guard|struct planted_tag { int a~ }~|${either}"
  "not complete alone|#ifndef P_H\\n#define P_H\\nuint32_t planted_size(void)~\\n#endif|${either}"
  "macros alone, not named so|#ifndef P_H\\n#define P_H\\n#define PLANTED 1\\n#endif|${c_only}")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 what)
  list(GET fields 1 text)
  list(GET fields 2 source)
  string(REPLACE "\\n" "\n" text "${text}")
  string(REPLACE "~" "${semicolon}" text "${text}")
  file(WRITE "${tree}/include/planted.h" "${text}\n")
  build_tree(rc out)
  if(rc EQUAL 0 OR NOT out MATCHES "${source}")
    message(SEND_ERROR "planted (${what}): expected a failed build naming ${source}, got rc ${rc}:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
  file(REMOVE "${tree}/include/planted.h")
endforeach()

build_tree(rc out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "the clean tree does not build again:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()
file(REMOVE_RECURSE "${tree}" "${build}")

if(failures GREATER 0)
  message(FATAL_ERROR "headers-alone check: ${failures} case(s) failed")
endif()
message("headers-alone check: the clean front hall builds as C++ and as C; every planted header fails its compile")
