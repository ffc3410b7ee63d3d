# FindLibnode
# -----------
# Finds Debian's embeddable Node.js runtime (libnode, Node 18).
#
# Search order: ${LIBNODE_ROOT} (CMake or environment variable), then the copy
# that scripts/setup.sh unpacks into ${PROJECT_SOURCE_DIR}/third_party/libnode,
# then the system (/usr/include/node, /usr/lib/<multiarch>/libnode.so).
#
# Imported target:
#   Libnode::Libnode      node.h include directory (as a system include, so the
#                         V8 headers do not trip our warnings) and libnode.so,
#                         plus libuv, which the runtime wrapper calls directly
#                         (uv_setup_args) and libnode links against.
#
# Result variables:
#   Libnode_FOUND         true when node.h, libnode and libuv were all found
#   Libnode_VERSION       e.g. 18.20.4, read from node_version.h
#   Libnode_INCLUDE_DIRS  include directories for node.h and uv.h
#   Libnode_LIBRARIES     libraries to link
#   LIBNODE_LIBRARY_DIR   directory of libnode.so
#
# The unpacked copy is not on the loader's search path, so executables need an
# RPATH to it. CMake puts the directory of an imported library into the build
# RPATH on its own; an installed or relocated binary needs it spelled out:
#   set_target_properties(app PROPERTIES
#     BUILD_RPATH "${LIBNODE_LIBRARY_DIR}"
#     INSTALL_RPATH "${LIBNODE_LIBRARY_DIR}")

include(FindPackageHandleStandardArgs)

set(_libnode_roots)
if(LIBNODE_ROOT)
  list(APPEND _libnode_roots "${LIBNODE_ROOT}")
endif()
if(DEFINED ENV{LIBNODE_ROOT})
  list(APPEND _libnode_roots "$ENV{LIBNODE_ROOT}")
endif()
if(PROJECT_SOURCE_DIR)
  list(APPEND _libnode_roots "${PROJECT_SOURCE_DIR}/third_party/libnode")
endif()

set(_libnode_lib_suffixes lib usr/lib)
if(CMAKE_LIBRARY_ARCHITECTURE)
  list(PREPEND _libnode_lib_suffixes
    "lib/${CMAKE_LIBRARY_ARCHITECTURE}" "usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
endif()

# A configure run before scripts/setup.sh unpacked the copy may have cached
# the system's headers (another Node's, on a machine with Node 20's): once
# the copy is there it wins, without deleting the build folder first.
set(_libnode_copy "${PROJECT_SOURCE_DIR}/third_party/libnode")
if(PROJECT_SOURCE_DIR AND NOT LIBNODE_ROOT AND NOT DEFINED ENV{LIBNODE_ROOT} AND EXISTS "${_libnode_copy}"
   AND LIBNODE_INCLUDE_DIR AND NOT LIBNODE_INCLUDE_DIR MATCHES "^${_libnode_copy}/")
  unset(LIBNODE_INCLUDE_DIR CACHE)
  unset(LIBNODE_LIBRARY CACHE)
endif()

# The bundled copy is looked at first and on its own, so a system libnode
# never shadows it; the second call only runs when the first found nothing.
if(_libnode_roots)
  find_path(LIBNODE_INCLUDE_DIR NAMES node.h
    PATHS ${_libnode_roots}
    PATH_SUFFIXES usr/include/node include/node
    NO_DEFAULT_PATH)
  find_library(LIBNODE_LIBRARY NAMES node
    PATHS ${_libnode_roots}
    PATH_SUFFIXES ${_libnode_lib_suffixes}
    NO_DEFAULT_PATH)
endif()
find_path(LIBNODE_INCLUDE_DIR NAMES node.h PATH_SUFFIXES node)
find_library(LIBNODE_LIBRARY NAMES node)

# libnode is built against the system's shared libuv.
find_path(LIBNODE_UV_INCLUDE_DIR NAMES uv.h)
find_library(LIBNODE_UV_LIBRARY NAMES uv)

if(LIBNODE_INCLUDE_DIR AND EXISTS "${LIBNODE_INCLUDE_DIR}/node_version.h")
  file(STRINGS "${LIBNODE_INCLUDE_DIR}/node_version.h" _libnode_version_lines
    REGEX "^#define NODE_(MAJOR|MINOR|PATCH)_VERSION [0-9]+")
  foreach(_part MAJOR MINOR PATCH)
    string(REGEX REPLACE ".*#define NODE_${_part}_VERSION ([0-9]+).*" "\\1"
      _libnode_${_part} "${_libnode_version_lines}")
  endforeach()
  set(Libnode_VERSION "${_libnode_MAJOR}.${_libnode_MINOR}.${_libnode_PATCH}")
  file(STRINGS "${LIBNODE_INCLUDE_DIR}/node_version.h" _libnode_abi_line
    REGEX "^#define NODE_MODULE_VERSION [0-9]+")
  string(REGEX REPLACE ".*NODE_MODULE_VERSION ([0-9]+).*" "\\1"
    _libnode_header_abi "${_libnode_abi_line}")
endif()

# A non-Debian Node.js package may put its own, newer node.h into
# /usr/include/node without any libnode. The library's file name carries its
# ABI version (libnode.so.108 for Node 18): refuse a header that does not match.
set(_libnode_abi_ok TRUE)
set(_libnode_reason "")
if(LIBNODE_LIBRARY AND _libnode_header_abi)
  get_filename_component(_libnode_real "${LIBNODE_LIBRARY}" REALPATH)
  get_filename_component(_libnode_real_name "${_libnode_real}" NAME)
  if(_libnode_real_name MATCHES "^libnode\\.so\\.([0-9]+)$"
     AND NOT CMAKE_MATCH_1 STREQUAL _libnode_header_abi)
    set(_libnode_abi_ok FALSE)
    string(CONCAT _libnode_reason
      "${LIBNODE_INCLUDE_DIR}/node.h has NODE_MODULE_VERSION ${_libnode_header_abi}, "
      "${_libnode_real} has ${CMAKE_MATCH_1}")
  endif()
endif()

find_package_handle_standard_args(Libnode
  REQUIRED_VARS LIBNODE_LIBRARY LIBNODE_INCLUDE_DIR
                LIBNODE_UV_LIBRARY LIBNODE_UV_INCLUDE_DIR _libnode_abi_ok
  VERSION_VAR Libnode_VERSION
  REASON_FAILURE_MESSAGE "${_libnode_reason}")

if(Libnode_FOUND)
  get_filename_component(LIBNODE_LIBRARY_DIR "${LIBNODE_LIBRARY}" DIRECTORY)
  set(Libnode_INCLUDE_DIRS "${LIBNODE_INCLUDE_DIR}" "${LIBNODE_UV_INCLUDE_DIR}")
  list(REMOVE_DUPLICATES Libnode_INCLUDE_DIRS)
  set(Libnode_LIBRARIES "${LIBNODE_LIBRARY}" "${LIBNODE_UV_LIBRARY}")

  if(NOT TARGET Libnode::Libnode)
    find_package(Threads REQUIRED)
    add_library(Libnode::Libnode SHARED IMPORTED)
    set_target_properties(Libnode::Libnode PROPERTIES
      IMPORTED_LOCATION "${LIBNODE_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${Libnode_INCLUDE_DIRS}"
      INTERFACE_LINK_LIBRARIES "${LIBNODE_UV_LIBRARY};Threads::Threads")
  endif()
endif()

mark_as_advanced(LIBNODE_INCLUDE_DIR LIBNODE_LIBRARY
                 LIBNODE_UV_INCLUDE_DIR LIBNODE_UV_LIBRARY)
unset(_libnode_roots)
unset(_libnode_lib_suffixes)
unset(_libnode_version_lines)
unset(_libnode_abi_line)
unset(_libnode_header_abi)
unset(_libnode_abi_ok)
unset(_libnode_reason)
unset(_libnode_real)
unset(_libnode_real_name)
