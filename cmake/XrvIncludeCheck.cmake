# Run as a script (cmake -DXRV_SOURCE_DIR=... -DXRV_SCAN_DIRS=a,b -DXRV_STAMP=... -P):
# fails when a source of the scanned trees reaches a header by a path around the
# include directories. A header is named by its bare name (or a path below an
# include directory), so that what a manager's include/ directory holds is all a
# neighbour can reach:
#   - a name that climbs ("../") or starts at the root ("/") is refused: the
#     compiler resolves it from the including file's own folder or from any
#     include directory, past every door;
#   - in the daemon, a name that leads from the including file's folder into
#     another manager's folder (main.cpp naming "device_manage/src/...") is
#     refused;
#   - a header named through a macro is refused: nobody could check it.
# The message names the file, the line and the include.
cmake_minimum_required(VERSION 3.25)

set(daemon "${XRV_SOURCE_DIR}/quor_framework_pc")

# The manager folder that holds path ("" for the daemon's top and outside it).
function(xrv_owner out path)
  set(owner "")
  string(LENGTH "${daemon}/" n)
  string(FIND "${path}" "${daemon}/" at)
  if(at EQUAL 0)
    string(SUBSTRING "${path}" ${n} -1 rest)
    string(FIND "${rest}" "/" slash)
    if(slash GREATER 0)
      string(SUBSTRING "${rest}" 0 ${slash} owner)
    endif()
  endif()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" scan_dirs "${XRV_SCAN_DIRS}")
set(faults "")
foreach(scan IN LISTS scan_dirs)
  file(GLOB_RECURSE files "${XRV_SOURCE_DIR}/${scan}/*.h" "${XRV_SOURCE_DIR}/${scan}/*.hpp"
       "${XRV_SOURCE_DIR}/${scan}/*.c" "${XRV_SOURCE_DIR}/${scan}/*.cpp" "${XRV_SOURCE_DIR}/${scan}/*.cc"
       "${XRV_SOURCE_DIR}/${scan}/*.inc")
  # Packages installed from a registry (the local platform's npm packages) are
  # not the system's sources.
  list(FILTER files EXCLUDE REGEX "/node_modules/")
  list(SORT files)
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "^[ \t]*(#|%:)[ \t]*(include|include_next|import)")
    if(NOT lines)
      continue()
    endif()
    file(READ "${f}" content)
    get_filename_component(here "${f}" DIRECTORY)
    xrv_owner(owner "${f}")
    file(RELATIVE_PATH shown "${XRV_SOURCE_DIR}" "${f}")
    foreach(line IN LISTS lines)
      # The line's number for the message: the line breaks before it, plus one.
      string(FIND "${content}" "${line}" offset)
      string(SUBSTRING "${content}" 0 ${offset} before)
      string(REGEX MATCHALL "\n" breaks "${before}")
      list(LENGTH breaks number)
      math(EXPR number "${number} + 1")
      string(REGEX REPLACE "^[ \t]*(#|%:)[ \t]*(include_next|include|import)[ \t]*" "" spec "${line}")
      string(STRIP "${line}" written)
      # Kept one entry of the list of faults.
      string(REPLACE ";" "," written "${written}")
      set(where "${shown}:${number}: ${written}")
      if(spec MATCHES "^\"([^\"]*)\"")
        set(name "${CMAKE_MATCH_1}")
      elseif(spec MATCHES "^<([^>]*)>")
        set(name "${CMAKE_MATCH_1}")
      else()
        list(APPEND faults "${where}\n    names its header through a macro: name the header itself")
        continue()
      endif()
      if(name MATCHES "^/")
        list(APPEND faults "${where}\n    names a header by an absolute path: name it by its bare name")
        continue()
      endif()
      if(name MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND faults "${where}\n    climbs out of its folder: a header of another folder is reached by its \
bare name through that folder's include directory")
        continue()
      endif()
      if(NOT name MATCHES "/")
        continue()
      endif()
      set(target "${here}/${name}")
      if(NOT EXISTS "${target}")
        continue()
      endif()
      get_filename_component(target "${target}" ABSOLUTE)
      xrv_owner(target_owner "${target}")
      if(NOT target_owner STREQUAL owner)
        list(APPEND faults "${where}\n    reaches into ${target_owner}/ by its path: include the door of \
${target_owner} by its bare name")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n" text "${faults}")
  message("include check: ${count} include(s) get around the include directories:\n${text}")
  message(FATAL_ERROR "include check failed")
endif()
file(TOUCH "${XRV_STAMP}")
