# `cmake --install` and the Debian package: the host, its desktop, runtime and
# web-process modules, the example application as the default resources, and
# what the desktop needs to know the application (desktop file, icon,
# AppStream metainfo).
include(GNUInstallDirs)

set(TAVRO_PRIVATE_LIB_DIR lib/tavro-host)

# The host links no libnode; the runtime's module does, and is found beside
# the desktop module. A libnode unpacked beside the source (not the system's)
# goes with it into the same folder, found through the run path $ORIGIN; the
# system's is found by the loader, so neither then needs a run path at all.
set_target_properties(tavro-host PROPERTIES INSTALL_RPATH "")
string(FIND "${LIBNODE_LIBRARY_DIR}" "${PROJECT_SOURCE_DIR}/" _tavro_libnode_in_tree)
if(_tavro_libnode_in_tree EQUAL 0)
  get_filename_component(_tavro_libnode_real "${LIBNODE_LIBRARY}" REALPATH)
  get_filename_component(_tavro_libnode_soname "${_tavro_libnode_real}" NAME)
  install(FILES "${_tavro_libnode_real}" DESTINATION ${TAVRO_PRIVATE_LIB_DIR}
          RENAME "${_tavro_libnode_soname}")
  set_target_properties(tavro-node-runtime PROPERTIES INSTALL_RPATH "$ORIGIN")
  set(TAVRO_PRIVATE_LIBNODE ON)
else()
  set_target_properties(tavro-node-runtime PROPERTIES INSTALL_RPATH "")
  set(TAVRO_PRIVATE_LIBNODE OFF)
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavro)
set(CPACK_PACKAGE_VENDOR Tavro)
set(CPACK_PACKAGE_CONTACT "Tavro developers <developers@tavro.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Music player: a web interface and a Node.js backend in one native host")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# Library dependencies come from dpkg-shlibdeps (the private libnode's too);
# the rest are what the host and libnode open at run time (libcurl, opened at
# the first transfer, 7.68 for curl_multi_wakeup) and what decodes the media.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs at the root of the package's tree: the private libnode
# is found there, relative to it.
if(TAVRO_PRIVATE_LIBNODE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${TAVRO_PRIVATE_LIB_DIR})
endif()
# Debug information stays out of the package; gzip keeps building it quick.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.68.0), node-acorn, node-cjs-module-lexer, node-undici, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
include(CPack)
