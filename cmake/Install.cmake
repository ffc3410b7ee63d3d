# `cmake --install` and the Debian package: the host, its desktop, runtime and
# web-process modules, the example application as the default resources, what
# the desktop needs to know the application (desktop file, icon, AppStream
# metainfo), the manual page, and the package's copyright and changelog.
include(GNUInstallDirs)
include(DebianCopyright)

set(TAVRO_PRIVATE_LIB_DIR lib/tavro-host)
set(CPACK_PACKAGE_NAME tavro)
set(CPACK_PACKAGE_CONTACT "Tavro developers <developers@tavro.invalid>")
# No public site yet: the address the founders will hold, in the package, the
# metainfo (with its screenshot under it) and the copyright file.
set(TAVRO_HOMEPAGE "https://tavro.org/")
# The release's date, for the metainfo, the manual page and the changelog.
set(TAVRO_RELEASE_DATE 2026-12-20)
execute_process(COMMAND date -u -R -d "${TAVRO_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE TAVRO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(TAVRO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})

# The host links no libnode; the runtime's module does, and is found beside
# the desktop module. Where scripts/setup.sh had to unpack Debian's libnode
# beside the source (the system's Node.js conflicts with libnode's package),
# that copy goes into the same folder, found through the run path $ORIGIN, and
# the package says so. Otherwise the system's libnode is found by the loader,
# nothing needs a run path, and the package depends on Debian's libnode.
set_target_properties(tavro-host PROPERTIES INSTALL_RPATH "")
get_filename_component(_tavro_libnode_real "${LIBNODE_LIBRARY}" REALPATH)
get_filename_component(_tavro_libnode_soname "${_tavro_libnode_real}" NAME)
string(REGEX REPLACE "^libnode\\.so\\." "" LIBNODE_SOVERSION "${_tavro_libnode_soname}")
string(FIND "${LIBNODE_LIBRARY_DIR}" "${PROJECT_SOURCE_DIR}/" _tavro_libnode_in_tree)
if(_tavro_libnode_in_tree EQUAL 0)
  set(TAVRO_PRIVATE_LIBNODE ON)
  install(FILES "${_tavro_libnode_real}" DESTINATION ${TAVRO_PRIVATE_LIB_DIR} RENAME "${_tavro_libnode_soname}")
  set_target_properties(tavro-node-runtime PROPERTIES INSTALL_RPATH "$ORIGIN")
  # Debian's own statement of what libnode holds and under which licences.
  set(_tavro_libnode_copyright "${LIBNODE_LIBRARY_DIR}/../../share/doc/libnode${LIBNODE_SOVERSION}/copyright")
  if(NOT EXISTS "${_tavro_libnode_copyright}")
    message(FATAL_ERROR "${_tavro_libnode_copyright} is missing: the package cannot carry this libnode "
                        "without it (scripts/setup.sh unpacks it with the library)")
  endif()
  install(FILES "${_tavro_libnode_copyright}" DESTINATION ${TAVRO_DOC_DIR}/libnode${LIBNODE_SOVERSION})
  string(CONCAT TAVRO_BUNDLED_LIBNODE_NOTE
    "This build carries its own copy of Debian's libnode${LIBNODE_SOVERSION} ${Libnode_VERSION} (Node.js)\n"
    "in /usr/${TAVRO_PRIVATE_LIB_DIR}: the machine that built it could not install\n"
    "libnode${LIBNODE_SOVERSION} beside its own Node.js. Built where libnode-dev installs,\n"
    "the package depends on libnode${LIBNODE_SOVERSION} instead.")
  configure_file(data/README.Debian.in ${CMAKE_BINARY_DIR}/data/README.Debian @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/data/README.Debian DESTINATION ${TAVRO_DOC_DIR})
  # lintian finds the zlib inside libnode; the copy is Debian's binary as
  # Debian ships it, and goes away with the dependency above.
  file(WRITE ${CMAKE_BINARY_DIR}/data/lintian-overrides
       "${CPACK_PACKAGE_NAME}: embedded-library zlib [usr/${TAVRO_PRIVATE_LIB_DIR}/${_tavro_libnode_soname}]\n")
  install(FILES ${CMAKE_BINARY_DIR}/data/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${CPACK_PACKAGE_NAME})
else()
  set(TAVRO_PRIVATE_LIBNODE OFF)
  set_target_properties(tavro-node-runtime PROPERTIES INSTALL_RPATH "")
endif()

install(TARGETS tavro-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Where the host looks for them: bin/../lib/tavro-host/ for the desktop and
# runtime modules, bin/../lib/tavro-host/web-process/ for the web processes'
# extension.
install(TARGETS tavro-desktop tavro-node-runtime LIBRARY DESTINATION ${TAVRO_PRIVATE_LIB_DIR})
install(TARGETS tavro-web-process LIBRARY DESTINATION ${TAVRO_WEB_PROCESS_DIR})
# Found from the binary as bin/../share/tavro-host/Resources.
install(DIRECTORY Resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tavro-host/Resources
        PATTERN node_modules/.cache EXCLUDE)

configure_file(data/org.tavro.Player.metainfo.xml ${CMAKE_BINARY_DIR}/data/org.tavro.Player.metainfo.xml @ONLY)
install(FILES data/org.tavro.Player.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/org.tavro.Player.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_BINARY_DIR}/data/org.tavro.Player.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page and the changelog, compressed as Debian has them (-n: no
# name or time stamp in the file, so that a rebuild is the same).
find_program(TAVRO_GZIP gzip REQUIRED)
configure_file(data/tavro-host.1 ${CMAKE_BINARY_DIR}/data/tavro-host.1 @ONLY)
configure_file(data/changelog ${CMAKE_BINARY_DIR}/data/changelog @ONLY)
set(_tavro_compressed)
foreach(_tavro_doc tavro-host.1 changelog)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/data/${_tavro_doc}.gz
    COMMAND ${TAVRO_GZIP} -9nc ${_tavro_doc} > ${_tavro_doc}.gz
    DEPENDS ${CMAKE_BINARY_DIR}/data/${_tavro_doc}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/data VERBATIM)
  list(APPEND _tavro_compressed ${CMAKE_BINARY_DIR}/data/${_tavro_doc}.gz)
endforeach()
add_custom_target(tavro-compressed-docs ALL DEPENDS ${_tavro_compressed})
install(FILES ${CMAKE_BINARY_DIR}/data/tavro-host.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/data/changelog.gz DESTINATION ${TAVRO_DOC_DIR})

if(TAVRO_PRIVATE_LIBNODE)
  set(_tavro_libnode_in_package usr/${TAVRO_PRIVATE_LIB_DIR}/${_tavro_libnode_soname})
endif()
tavro_write_debian_copyright(OUTPUT ${CMAKE_BINARY_DIR}/data/copyright
  LOCKFILE ${PROJECT_SOURCE_DIR}/Resources/public/nodejs-project/package-lock.json
  MODULES_PATH usr/${CMAKE_INSTALL_DATADIR}/tavro-host/Resources/public/nodejs-project
  LIBNODE ${_tavro_libnode_in_package})
install(FILES ${CMAKE_BINARY_DIR}/data/copyright DESTINATION ${TAVRO_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR Tavro)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Music player: a web interface and a Node.js backend in one native host")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TAVRO_HOMEPAGE})
# Debian's extended description: paragraphs, each line of it to be indented
# by CPack.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tavro is a music player whose interface is a web application and whose\n"
  "backend is a Node.js project, both run by one native program, tavro-host.\n"
  "The page is shown by the WebKitGTK web engine, and the backend runs in the\n"
  "same process on Debian's embedded Node.js runtime (libnode).\n"
  "\n"
  "The bundled player plays the music folder (MP3, Ogg, Opus, FLAC, WAV, M4A,\n"
  "AAC, WebM) and the files it is asked to open; it keeps playing in the\n"
  "background, pauses when headphones go away, and answers the desktop's media\n"
  "keys and controls. tavro-host also runs other applications laid out the same\n"
  "way: a web page and a Node.js backend in one folder.")
if(TAVRO_PRIVATE_LIBNODE)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "\n\n${TAVRO_BUNDLED_LIBNODE_NOTE}")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# Library dependencies come from dpkg-shlibdeps (libnode's package, or what
# the private libnode needs); the rest are what the host and libnode open at
# run time (libcurl, opened at the first transfer, 7.68 for curl_multi_wakeup;
# the modules libnode loads from /usr/share/nodejs) and what decodes the media.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs at the root of the package's tree: the private libnode
# is found there, relative to it.
if(TAVRO_PRIVATE_LIBNODE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${TAVRO_PRIVATE_LIB_DIR})
endif()
# CPack runs ldconfig after install and removal when a shared object lies
# under /usr/lib, but the host's modules and libnode lie in a private folder
# the loader is never told about. Naming maintainer scripts of the package's
# own keeps CPack from writing those; there are none, so none is added.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/data/no-maintainer-script/postinst
                                       ${CMAKE_BINARY_DIR}/data/no-maintainer-script/postrm)
# Debug information stays out of the package; gzip keeps building it quick.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.68.0), node-acorn, node-cjs-module-lexer, node-undici, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
include(CPack)
