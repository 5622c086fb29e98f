# Jpegli::Jpegli: jpegli, libjxl's JPEG encoder, and the Highway library it
# needs, both static, from the prefix that scripts/build-jpegli.sh prints:
#
#   cmake -DDROPSHRINK_JPEGLI="$(scripts/build-jpegli.sh | tail -n 1)" ...
#
# The Win32 deps prefix of scripts/build-win32-deps.sh holds them too, and a
# Win32 build takes them from there when DROPSHRINK_JPEGLI is not given; a
# native build without it runs scripts/build-jpegli.sh itself at configure
# time (it builds once, then finds its cached prefix in a second). The
# environment variable of the same name works as well.
#
# A program includes "lib/jpegli/encode.h" and calls jpegli_* (never the
# jpeg_* names, which stay libjpeg-turbo's, so both link into one program).
# jpegli's headers include <jpeglib.h>, the program's own libjpeg's: find
# JPEG first, and this module stops the configure when that jpeglib.h is
# not the one jpegli was built with, since jpegli fills its structures.
#
# Sets Jpegli_FOUND, Jpegli_INCLUDE_DIR, Jpegli_LIBRARY, Jpegli_HWY_LIBRARY.

if(NOT DROPSHRINK_JPEGLI AND DEFINED ENV{DROPSHRINK_JPEGLI})
  set(DROPSHRINK_JPEGLI "$ENV{DROPSHRINK_JPEGLI}")
endif()
set(DROPSHRINK_JPEGLI "${DROPSHRINK_JPEGLI}" CACHE PATH
    "Prefix with jpegli and Highway (scripts/build-jpegli.sh)")
# The deps prefix is followed, not kept: a new one brings its own jpegli.
set(_Jpegli_PREFIX "${DROPSHRINK_JPEGLI}")
if(NOT _Jpegli_PREFIX AND WIN32 AND DROPSHRINK_WIN32_DEPS)
  set(_Jpegli_PREFIX "${DROPSHRINK_WIN32_DEPS}")
endif()
if(NOT _Jpegli_PREFIX AND NOT CMAKE_CROSSCOMPILING)
  message(STATUS "Jpegli: scripts/build-jpegli.sh")
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/build-jpegli.sh"
    OUTPUT_VARIABLE _Jpegli_BUILT ERROR_VARIABLE _Jpegli_LOG RESULT_VARIABLE _Jpegli_STATUS
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _Jpegli_STATUS EQUAL 0)
    message(FATAL_ERROR "scripts/build-jpegli.sh failed:\n${_Jpegli_LOG}")
  endif()
  string(REGEX REPLACE ".*\n" "" _Jpegli_PREFIX "${_Jpegli_BUILT}")
endif()

# Another prefix (a new build of either script) is searched anew.
if(NOT "${_Jpegli_PREFIX}" STREQUAL "${_Jpegli_SEARCHED}")
  unset(Jpegli_INCLUDE_DIR CACHE)
  unset(Jpegli_LIBRARY CACHE)
  unset(Jpegli_HWY_LIBRARY CACHE)
  set(_Jpegli_SEARCHED "${_Jpegli_PREFIX}" CACHE INTERNAL "")
endif()

# Only the prefix, as given (not under a cross build's root): Debian's own
# libhwy would do for neither.
find_path(Jpegli_INCLUDE_DIR lib/jpegli/encode.h
  PATHS "${_Jpegli_PREFIX}/include/jpegli" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_library(Jpegli_LIBRARY NAMES jpegli-static
  PATHS "${_Jpegli_PREFIX}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_library(Jpegli_HWY_LIBRARY NAMES hwy
  PATHS "${_Jpegli_PREFIX}/lib" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Jpegli
  REQUIRED_VARS Jpegli_LIBRARY Jpegli_HWY_LIBRARY Jpegli_INCLUDE_DIR)

if(Jpegli_FOUND AND NOT TARGET Jpegli::Jpegli)
  if(NOT JPEG_INCLUDE_DIRS)
    message(FATAL_ERROR "find_package(JPEG) must come before find_package(Jpegli)")
  endif()
  set(built "${Jpegli_INCLUDE_DIR}/built-with")
  find_file(_jpegli_jconfig jconfig.h PATHS ${JPEG_INCLUDE_DIRS}
    PATH_SUFFIXES "${CMAKE_LIBRARY_ARCHITECTURE}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  foreach(header jpeglib.h jmorecfg.h)
    find_file(_jpegli_${header} ${header} PATHS ${JPEG_INCLUDE_DIRS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    file(SHA256 "${built}/${header}" ours)
    file(SHA256 "${_jpegli_${header}}" theirs)
    if(NOT ours STREQUAL theirs)
      message(FATAL_ERROR "jpegli was built with another ${header} than ${_jpegli_${header}}")
    endif()
  endforeach()
  # What in jconfig.h shapes the structures: the version, the sample size
  # and the types (Windows' has boolean as an unsigned char).
  set(shaping "^(typedef |#define (JPEG_LIB_VERSION|BITS_IN_JSAMPLE|HAVE_BOOLEAN|XMD_H)[ \t])")
  file(STRINGS "${built}/jconfig.h" ours REGEX "${shaping}")
  file(STRINGS "${_jpegli_jconfig}" theirs REGEX "${shaping}")
  foreach(list ours theirs)
    list(TRANSFORM ${list} REPLACE "[ \t]*/\\*.*" "")
    list(TRANSFORM ${list} REPLACE "[ \t]+" " ")
  endforeach()
  if(NOT ours STREQUAL theirs)
    message(FATAL_ERROR "jpegli was built with a jconfig.h of '${ours}', "
      "${_jpegli_jconfig} has '${theirs}'")
  endif()

  # Neither library installs a header with its version; the prefix's
  # MANIFEST names the sources it was built from (jpeg-xl_0.11.2.orig.tar.gz,
  # highway_1.2.0-2.dsc), and --version tells those.
  set(_Jpegli_VERSION unknown)
  set(_Jpegli_HWY_VERSION unknown)
  if(EXISTS "${_Jpegli_PREFIX}/MANIFEST")
    file(STRINGS "${_Jpegli_PREFIX}/MANIFEST" _Jpegli_SOURCE REGEX "^jpegli-source=")
    file(STRINGS "${_Jpegli_PREFIX}/MANIFEST" _Jpegli_HWY_SOURCE REGEX "^jpegli-highway=")
    if(_Jpegli_SOURCE MATCHES "=jpeg-xl_([0-9.]+)[-.]")
      set(_Jpegli_VERSION "${CMAKE_MATCH_1}")
    endif()
    if(_Jpegli_HWY_SOURCE MATCHES "=highway_([0-9.]+)[-.]")
      set(_Jpegli_HWY_VERSION "${CMAKE_MATCH_1}")
    endif()
  endif()
  add_library(Jpegli::Jpegli INTERFACE IMPORTED)
  set_target_properties(Jpegli::Jpegli PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${Jpegli_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${Jpegli_LIBRARY};${Jpegli_HWY_LIBRARY}"
    INTERFACE_COMPILE_DEFINITIONS
      "DROPSHRINK_JPEGLI_VERSION=\"${_Jpegli_VERSION}\";DROPSHRINK_HIGHWAY_VERSION=\"${_Jpegli_HWY_VERSION}\"")
endif()
