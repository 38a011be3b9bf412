# The daemon's link guard (XrvLinkGuard.cmake) on a small project of its own:
#   cmake -DWORK=<scratch dir> -DGUARD=<XrvLinkGuard.cmake> -DCC=<C compiler> -DCXX=<C++ compiler>
#         [-DGENERATOR=<generator> -DMAKE_PROGRAM=<its make program>] -P XrvLinkGuard.test.cmake
# The project mirrors the real links: the library's objects, its shared body and
# its inside, the body chosen by the program's XRV_PAL_INSIDE property, a QMI
# stand-in inside the library, two managers (alpha calls beta, which calls the
# library) and the daemon, plus a test program that links the inside.
#
# The configure walk: the clean project configures; each planted link alone,
# plain or through a generator expression, fails the configure with a message
# that names the target, the chain and the private target.
#
# The link check, alone (the project names the library's inside and no target
# to walk): the clean project builds, the test program linking the inside among
# it; each planted way of giving the inside to the linker (generator
# expressions, a path, a link option, -l, a program nobody named, a program that
# clears its own launcher) fails the build, naming the program and the archive
# or object it was given, leaves no program behind, and fails again when built
# once more. With the whole guard, as the real tree has it, the clean project
# builds; the QMI stand-in given by its path, and the library's objects
# archived again under another name, each fail the daemon's link.
# The project is configured with the generator and the make program given
# (both or neither).
cmake_minimum_required(VERSION 3.25)

set(tree "${WORK}/tree")
set(build "${WORK}/build")
set(failures 0)
set(generator_args "")
if(GENERATOR)
  set(generator_args -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
file(REMOVE_RECURSE "${WORK}")

# The whole guard, as the real tree declares it.
set(whole "xrv_link_guard(TARGETS daemon qfp_alpha qfp_beta FORBIDDEN xrv_pal_inside xrv_pal_objects xrv_qmi xrv_vendor_stubs
               INSIDE xrv_pal_inside xrv_pal_objects BODY xrv_pal INSIDE_PROPERTY XRV_PAL_INSIDE)")
# The link check alone: nothing to walk at the configure.
set(links_only "xrv_link_guard(INSIDE xrv_pal_inside xrv_pal_objects BODY xrv_pal INSIDE_PROPERTY XRV_PAL_INSIDE)")

# A file of the tree, written only when its words change, so that a build
# after a plant compiles again only what the plant touched.
function(put path text)
  if(EXISTS "${tree}/${path}")
    file(READ "${tree}/${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${tree}/${path}" "${text}")
endfunction()

function(write_tree guard plant)
  put(pal.c "int pal_write(void) { return 1; }\n")
  put(qmi.c "int qmi_call(void) { return 2; }\n")
  put(beta.c "int pal_write(void);\nint beta(void) { return pal_write(); }\n")
  put(alpha.c "int beta(void);\nint alpha(void) { return beta(); }\n")
  put(helper.c "int helper(void) { return 3; }\n")
  put(main.c "int alpha(void);\nint main(void) { return alpha() == 1 ? 0 : 1; }\n")
  put(CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(link_guard_test C CXX)
include(${GUARD})
add_library(xrv_qmi STATIC qmi.c)
add_library(xrv_vendor_stubs INTERFACE)
target_link_libraries(xrv_vendor_stubs INTERFACE xrv_qmi)
add_library(xrv_pal_headers INTERFACE)
add_library(xrv_pal_objects OBJECT pal.c)
target_link_libraries(xrv_pal_objects PRIVATE xrv_vendor_stubs)
add_library(xrv_pal SHARED $<TARGET_OBJECTS:xrv_pal_objects>)
target_link_libraries(xrv_pal PUBLIC xrv_pal_headers PRIVATE xrv_vendor_stubs)
add_library(xrv_pal_inside STATIC $<TARGET_OBJECTS:xrv_pal_objects>)
target_link_libraries(xrv_pal_inside PUBLIC xrv_pal_headers xrv_vendor_stubs)
add_library(xrv_pal_body INTERFACE)
target_link_libraries(xrv_pal_body INTERFACE $<IF:$<BOOL:$<TARGET_PROPERTY:XRV_PAL_INSIDE>>,xrv_pal_inside,xrv_pal>)
add_library(helper STATIC helper.c)
add_library(qfp_beta STATIC beta.c)
target_link_libraries(qfp_beta PUBLIC xrv_pal_headers PRIVATE xrv_pal_body)
add_library(qfp_alpha STATIC alpha.c)
target_link_libraries(qfp_alpha PUBLIC xrv_pal_headers PRIVATE xrv_pal_body qfp_beta helper)
add_executable(daemon main.c)
target_link_libraries(daemon PRIVATE qfp_alpha xrv_pal)
add_executable(t_alpha main.c)
target_link_libraries(t_alpha PRIVATE qfp_alpha xrv_pal_inside)
set_target_properties(t_alpha PROPERTIES XRV_PAL_INSIDE ON)
${guard}
${plant}
")
endfunction()

function(configure rc_var out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build} ${generator_args} -DCMAKE_C_COMPILER=${CC}
                          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

function(build rc_var out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

# Fails the test with the message its arguments make together.
function(fail)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 0 ${last})
    string(APPEND text "${ARGV${i}}")
  endforeach()
  message(SEND_ERROR "${text}")
  math(EXPR n "${failures} + 1")
  set(failures ${n} PARENT_SCOPE)
endfunction()

# The clean project, with the whole guard and with the link check alone.
foreach(guard whole links_only)
  write_tree("${${guard}}" "")
  configure(rc out)
  if(NOT rc EQUAL 0)
    fail("the clean project (${guard}) fails the configure:\n${out}")
    continue()
  endif()
  build(rc out)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${build}/daemon" OR NOT EXISTS "${build}/t_alpha")
    fail("the clean project (${guard}) does not build:\n${out}")
  endif()
endforeach()

# The configure walk. Planted links: the line added, and the chain the message
# must show.
set(cases
  "target_link_libraries(qfp_beta PRIVATE xrv_pal_inside)|qfp_beta links xrv_pal_inside, private to the platform library: qfp_beta -> xrv_pal_inside"
  "target_link_libraries(qfp_alpha PRIVATE xrv_qmi)|qfp_alpha links xrv_qmi, private to the platform library: qfp_alpha -> xrv_qmi"
  "target_link_libraries(helper PUBLIC xrv_vendor_stubs)|daemon links xrv_vendor_stubs, private to the platform library: daemon -> qfp_alpha -> helper -> xrv_vendor_stubs"
  "target_link_libraries(helper INTERFACE $<LINK_ONLY:xrv_pal_objects>)|qfp_alpha links xrv_pal_objects, private to the platform library: qfp_alpha -> helper -> xrv_pal_objects"
  "set_target_properties(daemon PROPERTIES XRV_PAL_INSIDE ON)|daemon links xrv_pal_inside, private to the platform library: daemon -> qfp_alpha -> xrv_pal_body -> xrv_pal_inside"
  "target_link_libraries(qfp_beta PRIVATE $<$<BOOL:1>:xrv_pal_inside>)|qfp_beta links xrv_pal_inside, private to the platform library: qfp_beta -> xrv_pal_inside"
  "target_link_libraries(qfp_beta PRIVATE $<TARGET_FILE:xrv_pal_inside>)|qfp_beta links xrv_pal_inside, private to the platform library: qfp_beta -> xrv_pal_inside"
  "target_link_libraries(qfp_alpha PRIVATE $<$<CONFIG:RelWithDebInfo>:xrv_qmi>)|qfp_alpha links xrv_qmi, private to the platform library: qfp_alpha -> xrv_qmi")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 plant)
  list(GET c 1 said)
  write_tree("${whole}" "${plant}")
  configure(rc out)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  string(FIND "${flat}" "${said}" at)
  if(rc EQUAL 0)
    fail("planted '${plant}': the configure passes")
  elseif(NOT flat MATCHES "link guard:" OR at EQUAL -1)
    fail("planted '${plant}': the configure fails without saying '${said}':\n${out}")
  endif()
endforeach()

# The link check. Planted: the guard, the lines added, the program whose link
# must fail, and what the message must say it linked.
set(inside_archive "${build}/libxrv_pal_inside.a (xrv_pal_inside)")
set(lcases
  "links_only|target_link_libraries(qfp_beta PRIVATE $<$<BOOL:1>:xrv_pal_inside>)|daemon|${inside_archive}"
  "links_only|target_link_libraries(qfp_beta PRIVATE $<TARGET_FILE:xrv_pal_inside>)|daemon|${inside_archive}"
  "links_only|target_link_libraries(qfp_alpha PRIVATE $<$<CONFIG:RelWithDebInfo>:xrv_pal_inside>)|daemon|${inside_archive}"
  "links_only|target_link_libraries(qfp_alpha PRIVATE \${CMAKE_BINARY_DIR}/libxrv_pal_inside.a)\nadd_dependencies(qfp_alpha xrv_pal_inside)|daemon|${inside_archive}"
  "links_only|target_link_options(daemon PRIVATE $<TARGET_OBJECTS:xrv_pal_objects>)|daemon|(xrv_pal_objects)"
  "links_only|target_link_libraries(daemon PRIVATE -L\${CMAKE_BINARY_DIR} -lxrv_pal_inside)\nadd_dependencies(daemon xrv_pal_inside)|daemon|${inside_archive}, given to the linker as -lxrv_pal_inside"
  "links_only|add_executable(tool main.c)\ntarget_link_libraries(tool PRIVATE qfp_alpha xrv_pal_inside)|tool|${inside_archive}"
  "links_only|set_target_properties(daemon PROPERTIES C_LINKER_LAUNCHER \"\")\ntarget_link_libraries(qfp_beta PRIVATE $<$<BOOL:1>:xrv_pal_inside>)|daemon|${inside_archive}"
  "whole|target_link_libraries(qfp_alpha PRIVATE \${CMAKE_BINARY_DIR}/libxrv_qmi.a)|daemon|${build}/libxrv_qmi.a (xrv_qmi)"
  "whole|add_library(copy STATIC $<TARGET_OBJECTS:xrv_pal_objects>)\ntarget_link_libraries(daemon PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,copy>)|daemon|of xrv_pal_objects, among them pal_write")
foreach(c IN LISTS lcases)
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 guard)
  list(GET c 1 plant)
  list(GET c 2 program)
  list(GET c 3 said)
  string(REPLACE "\\n" "\n" plant "${plant}")
  write_tree("${${guard}}" "${plant}")
  configure(rc out)
  if(NOT rc EQUAL 0)
    fail("planted '${plant}' (${guard}): the configure fails, where the link was to be checked:\n${out}")
    continue()
  endif()
  foreach(round first again)
    build(rc out)
    string(FIND "${out}" "link check: ${program} " head)
    string(FIND "${out}" "${said}" at)
    if(rc EQUAL 0 OR head EQUAL -1 OR at EQUAL -1)
      fail("planted '${plant}' (${guard}, build ${round}): expected the link of ${program} to fail naming \"${said}\", "
           "got rc ${rc}:\n${out}")
    elseif(EXISTS "${build}/${program}")
      fail("planted '${plant}' (${guard}, build ${round}): the refused link left ${program} behind")
    endif()
  endforeach()
endforeach()

# And the clean project builds again.
write_tree("${whole}" "")
configure(rc out)
build(rc out)
if(NOT rc EQUAL 0 OR NOT EXISTS "${build}/daemon")
  fail("the clean project does not build again:\n${out}")
endif()

file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "link guard test: ${failures} case(s) failed")
endif()
message("link guard test: the clean project configures and builds; each planted link fails the configure or the "
        "program's link")
