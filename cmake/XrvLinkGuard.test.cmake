# The daemon's link guard (XrvLinkGuard.cmake) on a small project of its own:
#   cmake -DWORK=<scratch dir> -DGUARD=<XrvLinkGuard.cmake> [-DGENERATOR=<generator>] -P XrvLinkGuard.test.cmake
# The project mirrors the real links: the library's objects, its shared body and
# its inside, the body chosen by the program's XRV_PAL_INSIDE property, a QMI
# stand-in inside the library, two managers (alpha calls beta) and the daemon,
# plus a test program that links the inside. The clean project configures; each
# planted link alone fails the configure with a message that names the target,
# the chain and the private target; a test program linking the inside stays allowed.
cmake_minimum_required(VERSION 3.25)

set(tree "${WORK}/tree")
set(failures 0)
if(NOT GENERATOR)
  set(GENERATOR "Ninja")
endif()

function(write_tree plant)
  file(REMOVE_RECURSE "${WORK}")
  file(WRITE "${tree}/a.c" "int a;\n")
  file(WRITE "${tree}/main.c" "int main(void) { return 0; }\n")
  file(WRITE "${tree}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(link_guard_test C)
include(${GUARD})
add_library(xrv_qmi STATIC a.c)
add_library(xrv_vendor_stubs INTERFACE)
target_link_libraries(xrv_vendor_stubs INTERFACE xrv_qmi)
add_library(xrv_pal_headers INTERFACE)
add_library(xrv_pal_objects OBJECT a.c)
target_link_libraries(xrv_pal_objects PRIVATE xrv_vendor_stubs)
add_library(xrv_pal SHARED a.c)
target_link_libraries(xrv_pal PUBLIC xrv_pal_headers PRIVATE xrv_vendor_stubs)
add_library(xrv_pal_inside STATIC a.c)
target_link_libraries(xrv_pal_inside PUBLIC xrv_pal_headers xrv_vendor_stubs)
add_library(xrv_pal_body INTERFACE)
target_link_libraries(xrv_pal_body INTERFACE $<IF:$<BOOL:$<TARGET_PROPERTY:XRV_PAL_INSIDE>>,xrv_pal_inside,xrv_pal>)
add_library(helper STATIC a.c)
add_library(qfp_beta STATIC a.c)
target_link_libraries(qfp_beta PUBLIC xrv_pal_headers PRIVATE xrv_pal_body)
add_library(qfp_alpha STATIC a.c)
target_link_libraries(qfp_alpha PUBLIC xrv_pal_headers PRIVATE xrv_pal_body qfp_beta helper)
add_executable(daemon main.c)
target_link_libraries(daemon PRIVATE qfp_alpha xrv_pal)
add_executable(t_alpha main.c)
target_link_libraries(t_alpha PRIVATE qfp_alpha xrv_pal_inside)
set_target_properties(t_alpha PROPERTIES XRV_PAL_INSIDE ON)
xrv_link_guard(TARGETS daemon qfp_alpha qfp_beta FORBIDDEN xrv_pal_inside xrv_pal_objects xrv_qmi xrv_vendor_stubs)
${plant}
")
endfunction()

function(configure rc_var out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${WORK}/build -G ${GENERATOR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

write_tree("")
configure(rc out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "the clean project fails the configure:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()

# Planted links: the line added, and the chain the message must show.
set(cases
  "target_link_libraries(qfp_beta PRIVATE xrv_pal_inside)|qfp_beta links xrv_pal_inside, private to the platform library: qfp_beta -> xrv_pal_inside"
  "target_link_libraries(qfp_alpha PRIVATE xrv_qmi)|qfp_alpha links xrv_qmi, private to the platform library: qfp_alpha -> xrv_qmi"
  "target_link_libraries(helper PUBLIC xrv_vendor_stubs)|daemon links xrv_vendor_stubs, private to the platform library: daemon -> qfp_alpha -> helper -> xrv_vendor_stubs"
  "target_link_libraries(helper INTERFACE $<LINK_ONLY:xrv_pal_objects>)|qfp_alpha links xrv_pal_objects, private to the platform library: qfp_alpha -> helper -> xrv_pal_objects"
  "set_target_properties(daemon PROPERTIES XRV_PAL_INSIDE ON)|daemon links xrv_pal_inside, private to the platform library: daemon -> qfp_alpha -> xrv_pal_body -> xrv_pal_inside")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 plant)
  list(GET c 1 said)
  write_tree("${plant}")
  configure(rc out)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(rc EQUAL 0)
    message(SEND_ERROR "planted '${plant}': the configure passes")
    math(EXPR failures "${failures} + 1")
  elseif(NOT flat MATCHES "link guard:" OR NOT flat MATCHES "${said}")
    message(SEND_ERROR "planted '${plant}': the configure fails without saying '${said}':\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "link guard test: ${failures} case(s) failed")
endif()
message("link guard test: the clean project configures; each planted link fails the configure")
