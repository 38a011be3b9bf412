# The targets of a directory and of every directory below it, for the build's
# checks that set something on every target at the end of the configure.
include_guard(GLOBAL)

function(_xrv_targets_below out dir)
  get_property(found DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _xrv_targets_below(more "${sub}")
    list(APPEND found ${more})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
