# The walks of the build's checks over the targets, at the end of the configure:
# the targets of a directory and of every directory below it (for the checks
# that set something on every target), and the targets a target links, however
# indirectly (the link guard's, and the list of the programs that load the
# platform library, which its exports check reads).
include_guard(GLOBAL)

# The targets of a directory and of every directory below it.
function(_xrv_targets_below out dir)
  get_property(found DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _xrv_targets_below(more "${sub}")
    list(APPEND found ${more})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The targets one link item names, for a walk from head.
function(_xrv_link_item_targets out head item)
  set(found "")
  if(item MATCHES "^::@")
    # A mark CMake adds of the directory a link was made in.
  elseif(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
    _xrv_link_item_targets(found "${head}" "${CMAKE_MATCH_1}")
  elseif(item MATCHES "^\\$<IF:\\$<BOOL:\\$<TARGET_PROPERTY:([A-Za-z0-9_]+)>>,([^,<>$]+),([^,<>$]+)>$")
    set(then "${CMAKE_MATCH_2}")
    set(else "${CMAKE_MATCH_3}")
    get_target_property(value ${head} ${CMAKE_MATCH_1})
    if(value)
      set(found ${then})
    else()
      set(found ${else})
    endif()
  elseif(item MATCHES "\\$<")
    # Any other expression: every target it names, as if each were linked. A
    # name may hold "::" (Threads::Threads) but no single ':', which ends the
    # condition or the name of an expression before the target
    # ($<$<BOOL:1>:xrv_pal_inside>, $<TARGET_FILE:xrv_pal_inside>).
    string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" words "${item}")
    foreach(w IN LISTS words)
      if(TARGET "${w}")
        list(APPEND found "${w}")
      endif()
    endforeach()
  elseif(TARGET "${item}")
    set(found "${item}")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The targets a head's link reaches, however indirectly: its own link libraries,
# then what each of them gives its users, breadth first.
#   _xrv_link_walk(<out> <head> [STOP <target>...])
# sets <out> to the targets reached, in the order reached, and for each of them
# xrv_chain_<target> in the caller's scope, the chain of links from head
# ("head -> a -> b"). A target of STOP is reached but not walked past.
function(_xrv_link_walk out head)
  cmake_parse_arguments(W "" "" "STOP" ${ARGN})
  set(seen ${head})
  set(queue ${head})
  set(reached "")
  set(xrv_chain_${head} "${head}")
  while(queue)
    list(POP_FRONT queue t)
    get_target_property(type ${t} TYPE)
    set(items "")
    if(t STREQUAL head AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(items ${t} LINK_LIBRARIES)
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    foreach(list_ IN ITEMS items iface)
      if(NOT ${list_})
        continue()
      endif()
      foreach(item IN LISTS ${list_})
        _xrv_link_item_targets(next ${head} "${item}")
        foreach(n IN LISTS next)
          get_target_property(aliased ${n} ALIASED_TARGET)
          if(aliased)
            set(n ${aliased})
          endif()
          if(n IN_LIST seen)
            continue()
          endif()
          list(APPEND seen ${n})
          list(APPEND reached ${n})
          set(xrv_chain_${n} "${xrv_chain_${t}} -> ${n}")
          set(xrv_chain_${n} "${xrv_chain_${n}}" PARENT_SCOPE)
          if(NOT n IN_LIST W_STOP)
            list(APPEND queue ${n})
          endif()
        endforeach()
      endforeach()
    endforeach()
  endwhile()
  set(${out} "${reached}" PARENT_SCOPE)
endfunction()
