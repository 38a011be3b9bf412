# The record write check (XrvRecordWriteCheck.cmake) on objects of its own:
#   cmake -DWORK=<scratch dir> -DCHECK=<XrvRecordWriteCheck.cmake> -DXRV_NM=<nm> -DXRV_CC=<C compiler>
#         -P XrvRecordWriteCheck.test.cmake
# A writer (the one object allowed to write) and a manager that reads only pass.
# Each planted write in the manager alone fails the check, which names the object
# and the symbol: a direct call, one spelt through a macro, one inside an inline
# helper of a header, and the function's address taken. With the reads checked
# too, a manager that reads through the writer's load passes, and each planted
# read past it (the NV read, the whole-record read, through a macro, the
# address taken) fails, named the same way.
cmake_minimum_required(VERSION 3.25)

set(failures 0)
set(decl "int xrv_pal_nvm_write(unsigned id, const unsigned char* data, unsigned length);\nint xrv_pal_nvm_read(unsigned id, unsigned char* data, unsigned length);\nint xrv_ulvex_nv_read_record(const char* tag, unsigned id, void* buf, unsigned size);\nint load_record(unsigned char* d);\n")

function(compile name source)
  file(WRITE "${WORK}/src/${name}.c" "${source}")
  execute_process(COMMAND ${XRV_CC} -O0 -c "${WORK}/src/${name}.c" -o "${WORK}/obj/${name}.o" -I "${WORK}/src"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot compile ${name}: ${err}")
  endif()
endfunction()

function(write_objects manager_source)
  file(REMOVE_RECURSE "${WORK}/src" "${WORK}/obj")
  file(MAKE_DIRECTORY "${WORK}/src" "${WORK}/obj")
  file(WRITE "${WORK}/src/nv.h" "${decl}static inline int put_record(unsigned id, const unsigned char* d, unsigned n) { return xrv_pal_nvm_write(id, d, n); }\n")
  compile(record_writer "${decl}int write_record(const unsigned char* d) { return xrv_pal_nvm_write(128, d, 4); }\nint load_record(unsigned char* d) { return xrv_pal_nvm_read(128, d, 4); }\n")
  compile(manager "${manager_source}")
  file(WRITE "${WORK}/objects.txt" "${WORK}/obj/record_writer.o\n${WORK}/obj/manager.o\n")
endfunction()

function(run_check rc_var out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DXRV_NM=${XRV_NM} -DXRV_OBJECT_LISTS=${WORK}/objects.txt
                          -DXRV_ALLOWED=record_writer.o -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

# The same with the reads checked too.
function(run_read_check rc_var out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DXRV_NM=${XRV_NM} -DXRV_OBJECT_LISTS=${WORK}/objects.txt
                          -DXRV_ALLOWED=record_writer.o -DXRV_READ_OBJECT_LISTS=${WORK}/objects.txt
                          -DXRV_READ_ALLOWED=record_writer.o -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${out_var} "${out}${err}" PARENT_SCOPE)
endfunction()

set(reads "${decl}int read_record(unsigned char* d) { return xrv_pal_nvm_read(128, d, 4); }\n")
write_objects("${reads}")
run_check(rc out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "objects that write only through the writer fail the check:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()

# Each case: what it plants, and the manager's source that plants it (sources
# hold semicolons, so each is a variable of its own, not a list item).
set(direct_what "a direct call")
set(direct_source "${decl}int keep(const unsigned char* d) { return xrv_pal_nvm_write(129, d, 4); }\n")
set(macro_what "a call spelt through a macro")
set(macro_source "${decl}#define STORE_IT xrv_pal_nvm_write\nint keep(const unsigned char* d) { return STORE_IT(129, d, 4); }\n")
set(helper_what "a call inside a header's helper")
set(helper_source "#include \"nv.h\"\nint keep(const unsigned char* d) { return put_record(129, d, 4); }\n")
set(address_what "the address taken")
set(address_source "${decl}int (*keep)(unsigned, const unsigned char*, unsigned) = xrv_pal_nvm_write;\n")
foreach(c IN ITEMS direct macro helper address)
  set(what "${${c}_what}")
  write_objects("${${c}_source}")
  run_check(rc out)
  if(rc EQUAL 0)
    message(SEND_ERROR "${what}: the check passed a write past the writer")
    math(EXPR failures "${failures} + 1")
  elseif(NOT out MATCHES "obj/manager\\.o calls xrv_pal_nvm_write: a record is written past the record writer")
    message(SEND_ERROR "${what}: the check failed without naming the object and the symbol:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

set(through_load "${decl}int take(unsigned char* d) { return load_record(d); }\n")
write_objects("${through_load}")
run_read_check(rc out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "a manager that reads through the writer's load fails the read check:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()

set(read_direct_what "a direct NV read")
set(read_direct_source "${decl}int take(unsigned char* d) { return xrv_pal_nvm_read(129, d, 4); }\n")
set(read_direct_symbol "xrv_pal_nvm_read")
set(read_whole_what "a direct whole-record read")
set(read_whole_source "${decl}int take(unsigned char* d) { return xrv_ulvex_nv_read_record(\"T\", 129, d, 4); }\n")
set(read_whole_symbol "xrv_ulvex_nv_read_record")
set(read_macro_what "a read spelt through a macro")
set(read_macro_source "${decl}#define PEEK xrv_pal_nvm_read\nint take(unsigned char* d) { return PEEK(129, d, 4); }\n")
set(read_macro_symbol "xrv_pal_nvm_read")
set(read_address_what "the read's address taken")
set(read_address_source "${decl}int (*take)(const char*, unsigned, void*, unsigned) = xrv_ulvex_nv_read_record;\n")
set(read_address_symbol "xrv_ulvex_nv_read_record")
foreach(c IN ITEMS read_direct read_whole read_macro read_address)
  set(what "${${c}_what}")
  write_objects("${${c}_source}")
  run_read_check(rc out)
  if(rc EQUAL 0)
    message(SEND_ERROR "${what}: the check passed a read past the writer's load")
    math(EXPR failures "${failures} + 1")
  elseif(NOT out MATCHES "obj/manager\\.o calls ${${c}_symbol}: a record is read past the record writer's load step")
    message(SEND_ERROR "${what}: the check failed without naming the object and the symbol:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the record write check failed")
endif()
message(STATUS "record write check: the writer passes, each planted write and read fails")
