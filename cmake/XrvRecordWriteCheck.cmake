# Run as a script (cmake -DXRV_NM=<nm> -DXRV_OBJECT_LISTS=a.txt,b.txt -DXRV_ALLOWED=x.o,y.o
# -DXRV_STAMP=<stamp> -P): fails when an object of the deliverables, other than
# the record writer's and the NV layer's, calls the NV write. Every stored record
# is written through the one writer, which holds it to its table; a direct write
# would store what no table checked. The check reads what was compiled (the
# objects' undefined symbols), not how a source spells the call: a macro, a
# wrapper inline in a header or a renamed include all leave the symbol behind.
# XRV_OBJECT_LISTS names files that list object files, one a line; XRV_ALLOWED
# the file names of the objects that may write. The message names each object
# and the symbol it takes.
#
# The same for the reads of a record: the objects that XRV_READ_OBJECT_LISTS
# lists (the daemon's, when given) may not call the NV read or the whole-record
# read beside the writer's load step, except those XRV_READ_ALLOWED names. A
# record read past it would reach its owner's working copy without being held
# to its table.
cmake_minimum_required(VERSION 3.25)

# The NV layer's functions that store an item, and those that read one.
set(write_symbols xrv_pal_nvm_write)
set(read_symbols xrv_pal_nvm_read xrv_ulvex_nv_read_record)

function(read_objects lists_arg out_var)
  string(REPLACE "," ";" object_lists "${lists_arg}")
  set(objects "")
  foreach(list_file IN LISTS object_lists)
    file(STRINGS "${list_file}" lines)
    foreach(o IN LISTS lines)
      string(STRIP "${o}" o)
      if(NOT o STREQUAL "")
        list(APPEND objects "${o}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES objects)
  foreach(o IN LISTS objects)
    if(NOT EXISTS "${o}")
      message(FATAL_ERROR "record write check: ${o} is not there (build the deliverables first)")
    endif()
  endforeach()
  set(${out_var} "${objects}" PARENT_SCOPE)
endfunction()

# Appends to faults_var a line per object of objects that takes one of symbols
# and is not named in allowed.
function(find_calls objects symbols allowed what faults_var)
  set(faults "${${faults_var}}")
  execute_process(COMMAND ${XRV_NM} -A -u -P ${objects} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "record write check: ${XRV_NM} failed (${rc}): ${err}")
  endif()
  string(REPLACE "\n" ";" rows "${out}")
  foreach(row IN LISTS rows)
    # "<object>: <symbol> U" in the portable form (-P) with the file named (-A).
    if(NOT row MATCHES "^(.+): ([^ ]+) U")
      continue()
    endif()
    set(object "${CMAKE_MATCH_1}")
    set(symbol "${CMAKE_MATCH_2}")
    if(NOT symbol IN_LIST symbols)
      continue()
    endif()
    get_filename_component(name "${object}" NAME)
    if(name IN_LIST allowed)
      continue()
    endif()
    string(APPEND faults "  ${object} calls ${symbol}: ${what}\n")
  endforeach()
  set(${faults_var} "${faults}" PARENT_SCOPE)
endfunction()

read_objects("${XRV_OBJECT_LISTS}" objects)
list(LENGTH objects count)
if(count EQUAL 0)
  message(FATAL_ERROR "record write check: no object to check")
endif()
string(REPLACE "," ";" allowed "${XRV_ALLOWED}")
set(faults "")
find_calls("${objects}" "${write_symbols}" "${allowed}" "a record is written past the record writer" faults)
if(NOT faults STREQUAL "")
  message(FATAL_ERROR "record write check: only the record writer and the NV layer write a record (through "
                      "xrv_record::write and its descriptor)\n${faults}")
endif()

if(XRV_READ_OBJECT_LISTS)
  read_objects("${XRV_READ_OBJECT_LISTS}" read_checked)
  string(REPLACE "," ";" read_allowed "${XRV_READ_ALLOWED}")
  find_calls("${read_checked}" "${read_symbols}" "${read_allowed}"
             "a record is read past the record writer's load step" faults)
  if(NOT faults STREQUAL "")
    message(FATAL_ERROR "record write check: only the record writer reads a record into its owner's working copy "
                        "(through xrv_record::load at the owner's start and xrv_record::read after it)\n${faults}")
  endif()
endif()
if(XRV_STAMP)
  file(WRITE "${XRV_STAMP}" "${count} objects checked\n")
endif()
