# The layering of the platform stand-in, enforced by the build.
#
# Each framework is a library whose include root holds nothing but a link named
# after its own folder (build/include-roots/<Name>/<Name> -> platform/<Name>).
# A file therefore reaches only the headers of the frameworks its target links,
# and a framework may link only frameworks defined before it, so an include of
# a framework above it, or a cycle, fails to build.

# Gives `target` the include root `folder` -> `source`, for it and its users.
function(tavro_include_root target folder source)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${source} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# tavro_framework(<Name> [OBJECT] SOURCES <file in platform/<Name>>...
#                 [DEPENDS <framework>...] [LINKS <other library>...])
# defines the library tavro_<Name>. OBJECT builds position-independent objects
# for the desktop module instead of a static library.
function(tavro_framework name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OBJECT" "" "SOURCES;DEPENDS;LINKS")
  foreach(dependency IN LISTS arg_DEPENDS)
    if(NOT TARGET tavro_${dependency})
      message(FATAL_ERROR "The ${name} framework depends on ${dependency}, which is not defined before it: "
                          "frameworks depend only on those below them.")
    endif()
  endforeach()
  list(TRANSFORM arg_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/platform/${name}/)
  if(arg_OBJECT)
    add_library(tavro_${name} OBJECT ${arg_SOURCES})
    set_target_properties(tavro_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(tavro_${name} STATIC ${arg_SOURCES})
  endif()
  tavro_include_root(tavro_${name} ${name} ${CMAKE_SOURCE_DIR}/platform/${name})
  list(TRANSFORM arg_DEPENDS PREPEND tavro_)
  target_link_libraries(tavro_${name} PUBLIC ${arg_DEPENDS} ${arg_LINKS} PRIVATE tavro_build_options)
  # Everything is built with C++20, and says so to its users.
  target_compile_features(tavro_${name} PUBLIC cxx_std_20)
endfunction()
