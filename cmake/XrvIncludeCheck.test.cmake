# The include check of every compile (XrvIncludeCheckGuard.cmake) on a small
# tree of its own:
#   cmake -DWORK=<scratch dir> -DGUARD=<XrvIncludeCheckGuard.cmake> -DCXX=<compiler>
#         [-DGENERATOR=<generator> -DMAKE_PROGRAM=<its make program>] -P XrvIncludeCheck.test.cmake
# The tree has a room of each kind: two managers, alpha (a door and an inside)
# and beta (a door nobody includes), the daemon's main.cpp, the platform library
# (a front hall and an inside), the record writer (a door and an inside), two
# stand-ins, the simulated module, and a test program (no room) that includes
# alpha's inside as a white-box test may. Only alpha tells the check of itself;
# every other target is checked by default.
#
# The clean tree builds, with the includes each room may write. Each planted
# way of reaching a header its room may not include (a comment inside the
# include, a line spliced inside it, a digraph, an include in an .ipp file, a
# link in the source's own folder, a macro, an absolute path, a path from the
# daemon's top, a header of its own room named by a path that climbs; from a
# manager, the library, the record writer, a stand-in and the simulated module;
# a copy of a private header into the build tree: a folder of its own, where
# the build mirrors a room, the target's own folder of the build's files beside
# its precompiled header, beside the header the build generates for it)
# fails the build with a message that names the source and the header, and
# fails it again when built once more; so does a target that clears its own
# compiler launcher. The tree is configured with the generator and the make
# program given (both or neither).
cmake_minimum_required(VERSION 3.25)

set(failures 0)
file(REMOVE_RECURSE "${WORK}")
set(gtree "${WORK}/guard_tree")
set(gbuild "${WORK}/guard_build")
set(gdaemon "${gtree}/quor_framework_pc")

# A file of the tree, written only when its words change, so that a build
# after a plant compiles again only what the plant touched.
function(put path)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last})
    string(APPEND text "${ARGV${i}}")
  endforeach()
  if(EXISTS "${gtree}/${path}" AND NOT IS_SYMLINK "${gtree}/${path}")
    file(READ "${gtree}/${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(REMOVE "${gtree}/${path}")
  file(WRITE "${gtree}/${path}" "${text}")
endfunction()

# Each header of its own words: GCC takes two "#pragma once" files of the same
# bytes and time for one, and would never open the second.
function(header path)
  get_filename_component(name "${path}" NAME_WE)
  put(${path} "#pragma once\nint ${name}();\n")
endfunction()

function(write_guard_tree extra_cmake)
  # What a plant added beside the sources.
  file(REMOVE "${gdaemon}/beta/src/beta.ipp" "${gdaemon}/beta/src/alpha_view.h" "${gdaemon}/beta/src/alpha_same.h")
  header(quor_framework_pc/alpha/include/alpha.h)
  header(quor_framework_pc/alpha/src/alpha_internal.h)
  put(quor_framework_pc/alpha/src/alpha.cpp
       "#include \"alpha.h\"\n#include \"alpha_internal.h\"\n#include \"alpha_made.h\"\n"
       "int alpha_internal() { return 1; }\nint alpha() { return alpha_internal() + ALPHA_MADE; }\n")
  # What the build copies into alpha's generated header.
  put(alpha_made.in "#pragma once\n#define ALPHA_MADE 0\n")
  header(quor_framework_pc/beta/include/beta.h)
  header(quor_framework_pc/beta/src/beta_internal.h)
  put(quor_framework_pc/beta/src/beta.cpp
       "#include <stddef.h>\n#include \"alpha.h\"\n#include \"beta_internal.h\"\n#include \"record_door.h\"\n"
       "#include \"pal_door.h\"\n#include \"diag_record.h\"\nint beta() { return alpha(); }\n")
  put(quor_framework_pc/main.cpp "#include \"alpha.h\"\nint main() { return alpha() == 1 ? 0 : 1; }\n")
  # The library: its front hall, its inside, the stand-ins it keeps and the
  # record writer's door.
  header(libxrv_pal/include/pal_door.h)
  header(libxrv_pal/platform/os/pal_inside.h)
  put(libxrv_pal/platform/os/pal.cpp
       "#include \"pal_door.h\"\n#include \"pal_inside.h\"\n#include \"diag_record.h\"\n#include \"qmi_stand_in.h\"\n"
       "#include \"record_door.h\"\nint pal_door() { return 2; }\n")
  # The record writer: its door and inside, the library's front hall.
  header(xrv_record/include/record_door.h)
  header(xrv_record/src/record_inside.h)
  put(xrv_record/src/record.cpp
       "#include \"record_door.h\"\n#include \"record_inside.h\"\n#include \"pal_door.h\"\n#include \"diag_record.h\"\n"
       "int record_door() { return 3; }\n")
  # Two stand-ins, one using the other.
  header(stubs/diag/diag_record.h)
  put(stubs/diag/diag.cpp "#include \"diag_record.h\"\nint diag_record() { return 4; }\n")
  header(stubs/qmi/qmi_stand_in.h)
  put(stubs/qmi/qmi.cpp
       "#include \"qmi_stand_in.h\"\n#include \"diag_record.h\"\nint qmi_stand_in() { return 5; }\n")
  # The simulated module: its own headers, the library's front hall, the record
  # writer's door, a stand-in and a manager's door.
  header(sim/sim_only.h)
  put(sim/sim.cpp
       "#include \"sim_only.h\"\n#include \"pal_door.h\"\n#include \"record_door.h\"\n#include \"qmi_stand_in.h\"\n"
       "#include \"alpha.h\"\n#include \"sim_made.h\"\nint sim_only() { return 6 + SIM_MADE; }\n")
  # A stand-in made by a CMakeLists of its own folder, its source named bare.
  put(stubs/extra/CMakeLists.txt "add_library(extra STATIC extra.cpp)\n")
  put(stubs/extra/extra.cpp "int extra_stand_in() { return 0; }\n")
  # What the build copies into the module's generated header.
  put(sim_made.in "#pragma once\n#define SIM_MADE 0\n")
  # A white-box test: no room, no check; no room includes its header.
  header(tests/t_only.h)
  put(tests/t.cpp
       "#include \"alpha.h\"\n#include \"alpha_internal.h\"\nint main() { return alpha() == alpha_internal() ? 0 : 1; }\n")
  put(CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(guard_tree CXX)
include(\"${GUARD}\")
set(d \${CMAKE_CURRENT_SOURCE_DIR})
add_library(diag STATIC stubs/diag/diag.cpp)
target_include_directories(diag PUBLIC stubs/diag)
add_library(qmi STATIC stubs/qmi/qmi.cpp)
target_include_directories(qmi PUBLIC stubs/qmi)
target_link_libraries(qmi PUBLIC diag)
add_library(pal STATIC libxrv_pal/platform/os/pal.cpp)
target_include_directories(pal PUBLIC libxrv_pal/include PRIVATE libxrv_pal/platform/os)
target_link_libraries(pal PRIVATE diag qmi record)
add_library(record STATIC xrv_record/src/record.cpp)
target_include_directories(record PUBLIC xrv_record/include PRIVATE xrv_record/src libxrv_pal/include stubs/diag)
# A header the build generates for alpha, in a folder of the build tree alpha
# names among its include directories: a generated source of alpha.
set(made \${CMAKE_BINARY_DIR}/alpha_made)
add_custom_command(OUTPUT \${made}/alpha_made.h
  COMMAND \${CMAKE_COMMAND} -E copy \${d}/alpha_made.in \${made}/alpha_made.h DEPENDS \${d}/alpha_made.in)
add_library(alpha STATIC quor_framework_pc/alpha/src/alpha.cpp \${made}/alpha_made.h)
target_include_directories(alpha PUBLIC quor_framework_pc/alpha/include PRIVATE quor_framework_pc/alpha/src \${made})
xrv_include_guard(alpha OWNER quor_framework_pc/alpha)
# beta's compiles open the precompiled header CMake writes in its own folder
# of the build's files.
add_library(beta STATIC quor_framework_pc/beta/src/beta.cpp)
target_include_directories(beta PRIVATE quor_framework_pc/beta/src stubs/diag)
target_precompile_headers(beta PRIVATE <stddef.h>)
target_link_libraries(beta PRIVATE alpha pal record)
add_executable(main quor_framework_pc/main.cpp)
target_link_libraries(main PRIVATE alpha beta)
# A header the build generates for the module, given by a relative name,
# which CMake takes in the build tree.
add_custom_command(OUTPUT sim_made/sim_made.h
  COMMAND \${CMAKE_COMMAND} -E copy \${d}/sim_made.in sim_made/sim_made.h DEPENDS \${d}/sim_made.in)
add_library(sim STATIC sim/sim.cpp sim_made/sim_made.h)
target_include_directories(sim PRIVATE sim \${CMAKE_CURRENT_BINARY_DIR}/sim_made)
target_link_libraries(sim PRIVATE pal qmi alpha record)
add_subdirectory(stubs/extra)
add_executable(t tests/t.cpp)
target_include_directories(t PRIVATE quor_framework_pc/alpha/src)
target_link_libraries(t PRIVATE alpha)
${extra_cmake}
")
endfunction()

set(generator_args "")
if(GENERATOR)
  set(generator_args -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
# The first configure is of a fresh folder; a configure after a plant's line in
# the tree's CMakeLists.txt (or its removal) keeps what the folder has built,
# the check's own program among it, and a build then compiles only what the
# change touched.
function(configure_guard_tree)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${gtree} -B ${gbuild} ${generator_args} -DCMAKE_CXX_COMPILER=${CXX}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the guard's tree does not configure:\n${out}${err}")
  endif()
endfunction()
# Builds the tree, or, when given after the two variables, only the targets
# named (targets or object files) and what they need.
function(build_guard_tree rc_var out_var)
  set(targets "")
  if(ARGC GREATER 2)
    set(targets --target ${ARGN})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${gbuild} ${targets} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

write_guard_tree("")
# A header with a second name outside the tree (a copy of the checkout made
# of links) is the tree's own all the same.
file(CREATE_LINK "${gtree}/quor_framework_pc/alpha/include/alpha.h" "${WORK}/alpha_snapshot.h")
file(REMOVE_RECURSE "${gbuild}")
configure_guard_tree()
build_guard_tree(rc out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "the clean tree does not build through the include check:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()

# Planted: what it is; the file (below the tree) and what it is given ("-" a
# file written beside the source and included from it by its bare name, "@" a
# link made there); the source the message must name and the header it
# reached; a line added to the tree's CMakeLists.txt. "\n" in the text is a
# line break, so "#inc\\\n" splices a line.
# A plant's build is of its source's object alone, where the generator names
# one (each target a build passes through costs the build tool's steps of that
# target, and a loaded machine made those the most of the check's time), else
# of the target the source compiles into: the rest of the tree is as the clean
# build left it, the check's own program among it.
set(alpha_inside "quor_framework_pc/alpha/src/alpha_internal.h")
set(pal_inside "libxrv_pal/platform/os/pal_inside.h")
set(beta "quor_framework_pc/beta/src/beta.cpp")
set(main "quor_framework_pc/main.cpp")
set(alpha "quor_framework_pc/alpha/src/alpha.cpp")
set(pal "libxrv_pal/platform/os/pal.cpp")
set(record "xrv_record/src/record.cpp")
set(qmi "stubs/qmi/qmi.cpp")
set(sim "sim/sim.cpp")
# A copy of a header made into the build tree, and the include directory that
# finds it there.
set(pal_dir "libxrv_pal/platform/os")
set(copy_pal "file(COPY \${d}/${pal_inside} DESTINATION \${CMAKE_BINARY_DIR}")
set(target_of_${beta} beta)
set(target_of_${alpha} alpha)
set(target_of_${main} main)
set(target_of_${pal} pal)
set(target_of_${record} record)
set(target_of_${qmi} qmi)
set(target_of_${sim} sim)
set(gcases
  "a comment in the include|${beta}|#/**/include \"../../alpha/src/alpha_internal.h\"|${beta}|${alpha_inside}|"
  "a line spliced in the include|${beta}|#inc\\\\nlude \"../../alpha/src/alpha_internal.h\"|${beta}|${alpha_inside}|"
  "a digraph|${beta}|%:include \"../../alpha/src/alpha_internal.h\"|${beta}|${alpha_inside}|"
  "an include in an .ipp|-quor_framework_pc/beta/src/beta.ipp|#include \"../../alpha/src/alpha_internal.h\"|${beta}|${alpha_inside}|"
  "a link in its own folder|@quor_framework_pc/beta/src/alpha_view.h|../../alpha/src/alpha_internal.h|${beta}|${alpha_inside}|"
  "a macro|${beta}|#define INSIDE \"../../alpha/src/alpha_internal.h\"\\n#include INSIDE|${beta}|${alpha_inside}|"
  "an absolute path|${beta}|#include \"${gdaemon}/alpha/src/alpha_internal.h\"|${beta}|${alpha_inside}|"
  "the top's path into a manager|${main}|#include \"alpha/src/alpha_internal.h\"|${main}|${alpha_inside}|"
  "a path that climbs to its own door|${beta}|#include \"../include/beta.h\"|${beta}|quor_framework_pc/beta/include/beta.h|"
  "the simulated module from a manager|${beta}|#include \"../../../sim/sim_only.h\"|${beta}|sim/sim_only.h|"
  "the record writer's inside from a manager|${beta}|#include \"../../../xrv_record/src/record_inside.h\"|${beta}|xrv_record/src/record_inside.h|"
  "the library's inside from a manager|${beta}|#include \"../../../${pal_inside}\"|${beta}|${pal_inside}|"
  "the library's inside from the top|${main}|#include \"../${pal_inside}\"|${main}|${pal_inside}|"
  "a stand-in the library keeps, from a manager|${beta}|#include \"qmi_stand_in.h\"|${beta}|stubs/qmi/qmi_stand_in.h|target_include_directories(beta PRIVATE stubs/qmi)"
  "a test's header from a manager|${beta}|#include \"../../../tests/t_only.h\"|${beta}|tests/t_only.h|"
  "the record writer's inside from the library, a comment|${pal}|#/**/include \"../../../xrv_record/src/record_inside.h\"|${pal}|xrv_record/src/record_inside.h|"
  "a manager's inside from the library, a splice|${pal}|#inc\\\\nlude \"../../../${alpha_inside}\"|${pal}|${alpha_inside}|"
  "the library's inside from the record writer, a comment|${record}|#/**/include \"../../${pal_inside}\"|${record}|${pal_inside}|"
  "a manager's inside from the record writer, a splice|${record}|#inc\\\\nlude \"../../${alpha_inside}\"|${record}|${alpha_inside}|"
  "the library's inside from a stand-in, a comment|${qmi}|#/**/include \"../../${pal_inside}\"|${qmi}|${pal_inside}|"
  "the simulated module from a stand-in, a splice|${qmi}|#inc\\\\nlude \"../../sim/sim_only.h\"|${qmi}|sim/sim_only.h|"
  "the library's inside from the simulated module, a comment|${sim}|#/**/include \"../${pal_inside}\"|${sim}|${pal_inside}|"
  "a manager's inside from the simulated module, a splice|${sim}|#inc\\\\nlude \"../${alpha_inside}\"|${sim}|${alpha_inside}|"
  "a copy of the library's inside in the build tree, from a manager|${beta}|#include \"pal_inside.h\"|${beta}|<build>/copied/pal_inside.h|${copy_pal}/copied)\\ntarget_include_directories(beta PRIVATE \${CMAKE_BINARY_DIR}/copied)"
  "a copy of the library's inside where the build mirrors the library|${beta}|#include \"pal_inside.h\"|${beta}|<build>/${pal_dir}/pal_inside.h|${copy_pal}/${pal_dir})\\ntarget_include_directories(beta PRIVATE \${CMAKE_BINARY_DIR}/${pal_dir})"
  "a copy of another manager's inside where the build mirrors its own folder|${beta}|#include \"alpha_internal.h\"|${beta}|<build>/quor_framework_pc/beta/src/alpha_internal.h|file(COPY \${d}/${alpha_inside} DESTINATION \${CMAKE_BINARY_DIR}/quor_framework_pc/beta/src)\\ntarget_include_directories(beta PRIVATE \${CMAKE_BINARY_DIR}/quor_framework_pc/beta/src)"
  "a copy in the target's own folder of the build's files, beside its precompiled header|${beta}|#include \"pal_inside.h\"|${beta}|<build>/CMakeFiles/beta.dir/pal_inside.h|${copy_pal}/CMakeFiles/beta.dir)\\ntarget_include_directories(beta PRIVATE \${CMAKE_BINARY_DIR}/CMakeFiles/beta.dir)"
  "a copy beside the header the build generates for the target|${alpha}|#include \"pal_inside.h\"|${alpha}|<build>/alpha_made/pal_inside.h|${copy_pal}/alpha_made)"
  "a copy of the library's inside in the build tree, from the simulated module|${sim}|#include \"pal_inside.h\"|${sim}|<build>/copied/pal_inside.h|${copy_pal}/copied)\\ntarget_include_directories(sim PRIVATE \${CMAKE_BINARY_DIR}/copied)"
  "a hard link in its own folder|%quor_framework_pc/beta/src/alpha_same.h|../../alpha/src/alpha_internal.h|${beta}|quor_framework_pc/beta/src/alpha_same.h|"
  "a copy outside both trees|${beta}|#include \"pal_inside.h\"|${beta}|${WORK}/outside/pal_inside.h|file(COPY \${d}/${pal_inside} DESTINATION ${WORK}/outside)\\ntarget_include_directories(beta PRIVATE ${WORK}/outside)"
  "a dependency list that leaves out what a system folder holds|${beta}|#include \"alpha_internal.h\"|${beta}|~lists only some of the files it opened (-MMD)|target_include_directories(beta SYSTEM PRIVATE \${d}/quor_framework_pc/alpha/src)\\ntarget_compile_options(beta PRIVATE -MMD)"
  "another target's precompiled header|${sim}|// sim takes alpha's precompiled header|${sim}|~forces in <build>/CMakeFiles/alpha.dir/cmake_pch.hxx|target_precompile_headers(alpha PRIVATE \${d}/quor_framework_pc/alpha/src/alpha_internal.h)\\ntarget_precompile_headers(sim REUSE_FROM alpha)"
  "a precompiled header in a folder the compile searches|${beta}|// beta searches a folder that holds a precompiled header|${beta}|~searches <build>/pch_dir/, which holds a precompiled header|file(WRITE \${CMAKE_BINARY_DIR}/pch_dir/alpha_internal.h.gch \"\")\\ntarget_include_directories(beta PRIVATE \${CMAKE_BINARY_DIR}/pch_dir)"
  "a response file that asks for a shorter list|${beta}|#include \"alpha_internal.h\"|${beta}|~lists only some of the files it opened (-MMD)|file(WRITE \${CMAKE_BINARY_DIR}/short.rsp \"-MMD\")\\ntarget_include_directories(beta SYSTEM PRIVATE \${d}/quor_framework_pc/alpha/src)\\ntarget_compile_options(beta PRIVATE @\${CMAKE_BINARY_DIR}/short.rsp)"
  "a precompiled header below a folder the compile searches|${beta}|// beta searches a folder with a precompiled header below it|${beta}|~searches <build>/pch_below/, which holds a precompiled header|file(WRITE \${CMAKE_BINARY_DIR}/pch_below/deeper/alpha_internal.h.gch \"\")\\ntarget_include_directories(beta PRIVATE \${CMAKE_BINARY_DIR}/pch_below)"
  "a folder searched through a joined spelling|${beta}|// beta searches a folder named by -iquote<dir>|${beta}|~searches <build>/pch_joined/, which holds a precompiled header|file(WRITE \${CMAKE_BINARY_DIR}/pch_joined/alpha_internal.h.gch \"\")\\ntarget_compile_options(beta PRIVATE -iquote\${CMAKE_BINARY_DIR}/pch_joined)"
  "a copy named as CMake's precompiled header, for a target without one|${sim}|#include \"cmake_pch.hxx\"|${sim}|<build>/CMakeFiles/sim.dir/cmake_pch.hxx|configure_file(\${d}/${pal_inside} \${CMAKE_BINARY_DIR}/CMakeFiles/sim.dir/cmake_pch.hxx COPYONLY)\\ntarget_include_directories(sim PRIVATE \${CMAKE_BINARY_DIR}/CMakeFiles/sim.dir)"
  "a target that clears its launcher|${pal}|#/**/include \"../../../xrv_record/src/record_inside.h\"|${pal}|xrv_record/src/record_inside.h|set_target_properties(pal PROPERTIES CXX_COMPILER_LAUNCHER \"\")")
foreach(c IN LISTS gcases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 what)
  list(GET fields 1 file)
  list(GET fields 2 text)
  list(GET fields 3 source)
  list(GET fields 4 header)
  list(GET fields 5 extra)
  string(REPLACE "\\n" "\n" text "${text}")
  string(REPLACE "\\n" "\n" extra "${extra}")
  write_guard_tree("${extra}")
  if(file MATCHES "^-(.*)")
    file(WRITE "${gtree}/${CMAKE_MATCH_1}" "${text}\n")
    get_filename_component(name "${CMAKE_MATCH_1}" NAME)
    file(APPEND "${gtree}/${source}" "#include \"${name}\"\n")
  elseif(file MATCHES "^([@%])(.*)")
    set(symbolic SYMBOLIC)
    if(CMAKE_MATCH_1 STREQUAL "%")
      set(symbolic "")
    endif()
    set(link "${CMAKE_MATCH_2}")
    cmake_path(ABSOLUTE_PATH text BASE_DIRECTORY "${gtree}/${link}/.." NORMALIZE OUTPUT_VARIABLE target_path)
    if(symbolic)
      file(CREATE_LINK "${text}" "${gtree}/${link}" SYMBOLIC)
    else()
      file(CREATE_LINK "${target_path}" "${gtree}/${link}")
    endif()
    get_filename_component(name "${link}" NAME)
    file(APPEND "${gtree}/${source}" "#include \"${name}\"\n")
  else()
    file(APPEND "${gtree}/${file}" "${text}\n")
  endif()
  if(NOT extra STREQUAL "")
    configure_guard_tree()
  endif()
  if(NOT DEFINED target_of_${source})
    message(FATAL_ERROR "no target named for ${source}")
  endif()
  set(built ${target_of_${source}})
  # A precompiled header taken from another target is built by that target:
  # make builds an object without it, so such a plant builds its target.
  if(extra MATCHES "REUSE_FROM")
  elseif(GENERATOR MATCHES "Ninja")
    set(built "CMakeFiles/${built}.dir/${source}.o")
  elseif(GENERATOR MATCHES "Makefiles")
    set(built "${source}.o")
  endif()
  # What the failure must say: the source and the header it reached, or, for
  # a header field that starts with "~", the source and that text.
  set(expected "${source} reaches ${header}")
  if(header MATCHES "^~(.*)")
    set(expected "${source} ${CMAKE_MATCH_1}")
  endif()
  foreach(round first again)
    build_guard_tree(rc out ${built})
    string(FIND "${out}" "${expected}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      message(SEND_ERROR "planted (${what}, build ${round}): expected a failed build naming \"${expected}\", "
                         "got rc ${rc}:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
  if(NOT extra STREQUAL "")
    write_guard_tree("")
    configure_guard_tree()
  endif()
endforeach()
# A source of no room compiled for a room's target (one the build made, one
# kept outside the rooms) is checked as the room of the folder that makes the
# target; for a target of no room (a test's) it is not checked. The check's
# own program, run as a compile's launcher, on a source the build made.
set(rooms quor_framework_pc,libxrv_pal,xrv_record,stubs,sim)
set(made_source "${gbuild}/generated/made_info.cpp")
file(WRITE "${made_source}" "#include \"pal_inside.h\"\nint made_info() { return pal_inside(); }\n")
foreach(home_case "sim|1" "tests|0")
  string(REPLACE "|" ";" fields "${home_case}")
  list(GET fields 0 home)
  list(GET fields 1 refused)
  execute_process(COMMAND "${gbuild}/xrv_include_guard" --source "${gtree}" --build "${gbuild}" --trees ${rooms}
                          --home "${gtree}/${home}"
                          -- "${CXX}" -I${gtree}/libxrv_pal/platform/os -MD -MT made_info.o -MF
                          "${gbuild}/generated/made_info.o.d" -o "${gbuild}/generated/made_info.o" -c "${made_source}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}${err}" "<build>/generated/made_info.cpp reaches ${pal_inside}" at)
  if(refused AND (rc EQUAL 0 OR at EQUAL -1))
    message(SEND_ERROR "a made source of a target made in ${home}/: expected a refusal naming what it reached, got rc "
                       "${rc}:\n${out}${err}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT refused AND NOT rc EQUAL 0)
    message(SEND_ERROR "a made source of a target made in ${home}/ (no room): expected no check, got rc ${rc}:\n"
                       "${out}${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# A folder the compiler searches because the environment names it (CPATH) is
# searched for precompiled headers as any other.
file(WRITE "${gbuild}/env_pch/alpha_internal.h.gch" "")
file(WRITE "${gbuild}/generated/env_info.cpp" "int env_info() { return 0; }\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "CPATH=${gbuild}/env_pch" "${gbuild}/xrv_include_guard" --source
                        "${gtree}" --build "${gbuild}" --trees ${rooms} --home "${gtree}/sim" -- "${CXX}" -MD -MT
                        env_info.o -MF
                        "${gbuild}/generated/env_info.o.d" -o "${gbuild}/generated/env_info.o" -c
                        "${gbuild}/generated/env_info.cpp"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${out}${err}" "searches <build>/env_pch/, which holds a precompiled header" at)
if(rc EQUAL 0 OR at EQUAL -1)
  message(SEND_ERROR "a folder of CPATH holding a precompiled header: expected a refusal, got rc ${rc}:\n${out}${err}")
  math(EXPR failures "${failures} + 1")
endif()
file(REMOVE_RECURSE "${gbuild}/env_pch")

# What the check could not see is refused when the tree is configured: a
# target that names a room its sources do not lie in, and an assembly source
# in a room's target (the compiler's launcher runs for C and C++ only).
put(util/extra.cpp "int extra() { return 7; }\n")
put(quor_framework_pc/alpha/src/alpha_asm.S ".globl alpha_asm\nalpha_asm:\n")
# Targets made in a room's folder with no room named: they are the room's by
# their folder, for every tree of the check's table (the first kind of room and the last).
foreach(tree libxrv_pal sim)
  put(${tree}/asm/CMakeLists.txt "enable_language(ASM)\nadd_library(${tree}_asm STATIC asm.S)\n")
  put(${tree}/asm/asm.S ".globl ${tree}_asm\n${tree}_asm:\n")
endforeach()
foreach(ccase
    "an assembly source in a target of the library's folder|add_subdirectory(libxrv_pal/asm)|libxrv_pal_asm compiles ${gtree}/libxrv_pal/asm/asm.S, an assembly source"
    "an assembly source in a target of the simulated module's folder|add_subdirectory(sim/asm)|sim_asm compiles ${gtree}/sim/asm/asm.S, an assembly source"
    "a room's assembly source in a target of no room|enable_language(ASM)\nadd_library(tasm STATIC libxrv_pal/asm/asm.S)|tasm compiles ${gtree}/libxrv_pal/asm/asm.S, an assembly source"
    "a source named by a generator expression|enable_language(ASM)\ntarget_sources(alpha PRIVATE $<1:quor_framework_pc/alpha/src/alpha_asm.S>)|alpha names a source by a generator expression ($<1:quor_framework_pc/alpha/src/alpha_asm.S>)"
    "a room the check's table does not hold|xrv_include_guard(t OWNER tests)|xrv_include_guard(t): tests is no room of the include check"
    "a room's assembly source handed on to a test by an interface library|enable_language(ASM)\nadd_library(handing INTERFACE)\ntarget_sources(handing INTERFACE libxrv_pal/asm/asm.S)\ntarget_link_libraries(t PRIVATE handing)|handing hands on ${gtree}/libxrv_pal/asm/asm.S, an assembly source"
    "a source handed on by a generator expression|add_library(handing INTERFACE)\ntarget_sources(handing INTERFACE $<BUILD_INTERFACE:\${d}/util/extra.cpp>)\ntarget_link_libraries(t PRIVATE handing)|handing hands on a source by a generator expression"
    "a source outside the room its target names|target_sources(alpha PRIVATE util/extra.cpp)|alpha names its room quor_framework_pc/alpha, but compiles"
    "an assembly source in a room's target|enable_language(ASM)\ntarget_sources(alpha PRIVATE quor_framework_pc/alpha/src/alpha_asm.S)|alpha compiles ${gtree}/quor_framework_pc/alpha/src/alpha_asm.S, an assembly source"
    "a room's source compiled as another language|enable_language(ASM)\nset_source_files_properties(quor_framework_pc/alpha/src/alpha.cpp TARGET_DIRECTORY alpha PROPERTIES LANGUAGE ASM)|alpha compiles ${gtree}/quor_framework_pc/alpha/src/alpha.cpp, an assembly source or one of another language"
    "a target that names a room none of its sources lies in|file(WRITE \${CMAKE_BINARY_DIR}/gamma.cpp \"// made by the build\")\nadd_library(gamma STATIC \${CMAKE_BINARY_DIR}/gamma.cpp)\nxrv_include_guard(gamma OWNER quor_framework_pc/alpha)|gamma names its room quor_framework_pc/alpha, but none of its sources lies there")
  string(REPLACE "|" ";" fields "${ccase}")
  list(GET fields 0 what)
  list(GET fields 1 extra)
  list(GET fields 2 said)
  string(REPLACE "\\n" "\n" extra "${extra}")
  write_guard_tree("${extra}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${gtree} -B ${gbuild} ${generator_args} -DCMAKE_CXX_COMPILER=${CXX}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}${err}")
  string(FIND "${flat}" "${said}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "planted (${what}): expected a configure that fails saying \"${said}\", got rc ${rc}:\n"
                       "${out}${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE "${gtree}/util/extra.cpp" "${gtree}/quor_framework_pc/alpha/src/alpha_asm.S")
file(REMOVE_RECURSE "${gtree}/libxrv_pal/asm" "${gtree}/sim/asm")

# The configure reads the rooms from the launcher's own table: a row it cannot
# read (the simulated module's, written with a comment inside) leaves that room
# out of its reading, and then every compile is refused, not that room's
# targets configured as no room's.
get_filename_component(guard_dir "${GUARD}" DIRECTORY)
set(guard_copy "${WORK}/guard_copy")
file(REMOVE_RECURSE "${guard_copy}")
file(COPY "${guard_dir}/XrvIncludeCheckGuard.cmake" "${guard_dir}/XrvIncludeCheckGuard.cpp" "${guard_dir}/XrvTargets.cmake"
     DESTINATION "${guard_copy}")
file(READ "${guard_copy}/XrvIncludeCheckGuard.cpp" table)
string(REGEX REPLACE "\n *{\"sim\", +false, +nullptr}," "\n  {\"sim\", /* per folder */ false, nullptr}," misread "${table}")
if(misread STREQUAL table)
  message(SEND_ERROR "the simulated module's row of the table of rooms was not found to change")
  math(EXPR failures "${failures} + 1")
endif()
file(WRITE "${guard_copy}/XrvIncludeCheckGuard.cpp" "${misread}")
set(guard_real "${GUARD}")
set(GUARD "${guard_copy}/XrvIncludeCheckGuard.cmake")
write_guard_tree("")
file(REMOVE_RECURSE "${gbuild}")
configure_guard_tree()
build_guard_tree(rc out)
string(REGEX REPLACE "[ \n]+" " " flat "${out}")
string(FIND "${flat}" "the configure read the rooms quor_framework_pc,libxrv_pal,xrv_record,stubs from the table of rooms, which holds quor_framework_pc,libxrv_pal,xrv_record,stubs,sim" at)
if(rc EQUAL 0 OR at EQUAL -1)
  message(SEND_ERROR "a row of the table of rooms the configure cannot read: expected a failed build saying so, got rc ${rc}:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()
# A table edited right after the configure (a new room) configures again at
# the next build: the configure's reading follows the table it reads.
string(REGEX REPLACE "\n *{\"sim\", +false, +nullptr}," "\n  {\"sim\", false, nullptr},\n  {\"tools2\", false, nullptr}," grown "${table}")
file(WRITE "${guard_copy}/XrvIncludeCheckGuard.cpp" "${grown}")
build_guard_tree(rc out)
string(REGEX REPLACE "[ \n]+" " " flat "${out}")
string(FIND "${flat}" "the configure read the rooms" at)
if(NOT rc EQUAL 0 OR NOT at EQUAL -1)
  message(SEND_ERROR "a new row of the table of rooms, built without a configure: expected the build to configure "
                     "again and pass, got rc ${rc}:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()
set(GUARD "${guard_real}")
file(REMOVE_RECURSE "${gbuild}" "${guard_copy}")
write_guard_tree("")
configure_guard_tree()

# And the clean tree builds again.
write_guard_tree("")
build_guard_tree(rc out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "the clean tree does not build again:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()
file(REMOVE_RECURSE "${gtree}" "${gbuild}" "${WORK}/alpha_snapshot.h")

if(failures GREATER 0)
  message(FATAL_ERROR "include check: ${failures} case(s) failed")
endif()
message("include check: the clean tree builds, every planted way around the doors fails its compile, in every room")
