# Includes that climb out of their library, refused by the build.
#
# A library reaches the headers of another only through the include root its
# links give it (cmake/Frameworks.cmake). A quoted include is looked up beside
# the including file first, so "../platform/Device/SimulatedDevice.h" in App/
# would compile whatever the links say; a ".." after an include root's link
# ("Foundation/../WebKit/WKWebView.h") leaves the root the same way, and an
# absolute path needs no root at all. In the sources of App/, platform/<Name>/,
# tools/ and tests/, the check therefore refuses
#   - an include by absolute path,
#   - an include with a ".." in it, unless it is quoted and names a file that
#     exists inside the including file's own library.
#
# Included from CMakeLists.txt, it is a build step every target waits for,
# run again whenever one of those sources changes. As a script,
#   cmake -DROOT=<tree> [-DSTAMP=<file>] -P cmake/IncludeLayering.cmake
# checks the tree, writes STAMP when nothing is refused, and otherwise prints
# one line per refused include and fails.

set(TAVRO_LAYERING_FOLDERS App platform tools tests)
set(TAVRO_LAYERING_SOURCE_REGEX "\\.(c|cc|cpp|cxx|h|hh|hpp|hxx)$")

# The checked sources under root, relative to it.
function(tavro_layering_sources out root)
  set(globs ${TAVRO_LAYERING_FOLDERS})
  list(TRANSFORM globs REPLACE "^(.+)$" "${root}/\\1/*")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${ARGN} ${globs})
  list(FILTER files INCLUDE REGEX "${TAVRO_LAYERING_SOURCE_REGEX}")
  set(${out} ${files} PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  tavro_layering_sources(sources ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS)
  list(TRANSFORM sources PREPEND ${CMAKE_SOURCE_DIR}/)
  set(stamp ${CMAKE_BINARY_DIR}/include-layering.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DSTAMP=${stamp} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${sources} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Checking that includes stay inside their libraries"
    VERBATIM)
  add_custom_target(tavro_include_layering DEPENDS ${stamp})
  # Every target links tavro_warnings (the web-process extension links nothing
  # else of ours), so every target waits for the check.
  add_dependencies(tavro_warnings tavro_include_layering)
  unset(sources)
  unset(stamp)
  return()
endif()

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> [-DSTAMP=<file>] -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()

tavro_layering_sources(sources ${ROOT})
set(refused "")
foreach(file IN LISTS sources)
  file(STRINGS ${ROOT}/${file} directives ENCODING UTF-8
    REGEX "^[ \t]*#[ \t]*(include|include_next|import)[ \t]*[\"<]")
  if(NOT directives)
    continue()
  endif()
  if(file MATCHES "^platform/[^/]+")
    set(library ${CMAKE_MATCH_0})
  else()
    string(REGEX MATCH "^[^/]+" library ${file})
  endif()
  get_filename_component(folder ${file} DIRECTORY)
  set(content_read FALSE)
  set(from 0)
  foreach(directive IN LISTS directives)
    string(REGEX MATCH "#[ \t]*[a-z_]+[ \t]*([\"<])([^\">]*)" match "${directive}")
    set(delimiter "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    set(reason "")
    if(path MATCHES "^/")
      set(reason "names an absolute path")
    elseif("/${path}/" MATCHES "/\\.\\./")
      cmake_path(SET target NORMALIZE "${folder}/${path}")
      if(NOT delimiter STREQUAL "\"" OR NOT target MATCHES "^${library}/" OR NOT EXISTS ${ROOT}/${target})
        set(reason "climbs out of ${library}/")
      endif()
    endif()
    if(reason)
      # The line number, found only for what is refused.
      if(NOT content_read)
        file(READ ${ROOT}/${file} content)
        set(content_read TRUE)
      endif()
      string(SUBSTRING "${content}" ${from} -1 rest)
      string(FIND "${rest}" "${directive}" at)
      math(EXPR at "${from} + ${at}")
      string(SUBSTRING "${content}" 0 ${at} before)
      string(REGEX MATCHALL "\n" newlines "${before}")
      list(LENGTH newlines line)
      math(EXPR line "${line} + 1")
      math(EXPR from "${at} + 1")
      if(delimiter STREQUAL "<")
        set(closing ">")
      else()
        set(closing "\"")
      endif()
      string(APPEND refused "${file}:${line}: ${match}${closing} ${reason}\n")
    endif()
  endforeach()
endforeach()

if(refused)
  message(NOTICE "${refused}")
  message(FATAL_ERROR "These includes reach past their library's include root. A library includes "
                      "another one's headers by the name its include root gives them (\"Device/SimulatedDevice.h\"), "
                      "which compiles only where its links in CMakeLists.txt allow.")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
