# dropshrink_import_pkg(TARGET MODULE...): an imported target for libraries
# that pkg-config knows. Natively they are Debian's shared libraries. The
# Win32 build takes the static libraries of the deps prefix with everything
# they need in turn (pkg-config --static), each found as a full path where
# the prefix or the MinGW sysroot has it, so that nothing links a DLL.
find_package(PkgConfig REQUIRED)

function(dropshrink_import_pkg target)
  set(prefix _dropshrink_${target})
  string(REGEX REPLACE "[^A-Za-z0-9_]" "_" prefix "${prefix}")
  pkg_check_modules(${prefix} REQUIRED QUIET ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_INCLUDE_DIRS}"
      INTERFACE_COMPILE_OPTIONS "${${prefix}_CFLAGS_OTHER}"
      INTERFACE_LINK_LIBRARIES "${${prefix}_LINK_LIBRARIES}")
    return()
  endif()
  set(libraries)
  foreach(name IN LISTS ${prefix}_STATIC_LIBRARIES)
    # The C++ runtime is the compiler's business (-static-libstdc++).
    if(name STREQUAL "stdc++")
      continue()
    endif()
    find_library(${prefix}_${name} NAMES ${name} HINTS ${${prefix}_STATIC_LIBRARY_DIRS})
    if(${prefix}_${name})
      list(APPEND libraries "${${prefix}_${name}}")
    else()
      list(APPEND libraries "${name}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${prefix}_STATIC_CFLAGS_OTHER}"
    INTERFACE_LINK_LIBRARIES "${libraries}")
endfunction()
