# What the web content processes load: the media source for the app's own
# files and the audio sinks' buffering, as a module in lib/tavro-host/web-process/ (found from the
# executable: bin/../lib/tavro-host/web-process).
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-base-1.0)
pkg_check_modules(WEBKIT_WEB_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)

set(TAVRO_WEB_PROCESS_DIR lib/tavro-host/web-process)

add_library(tavro_app_media_source STATIC
  platform/WebKitGTK/WebProcess/AppMediaSource.cpp
  platform/WebKitGTK/WebProcess/AudioOutputBuffer.cpp
  platform/WebKitGTK/AppSchemePath.cpp)
tavro_include_root(tavro_app_media_source WebKitGTK ${CMAKE_SOURCE_DIR}/platform/WebKitGTK)
target_link_libraries(tavro_app_media_source PUBLIC PkgConfig::GSTREAMER PRIVATE tavro_warnings)
set_target_properties(tavro_app_media_source PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(tavro-web-process MODULE platform/WebKitGTK/WebProcess/WebProcessExtension.cpp)
# The web process is not built with sanitizers, so their runtimes cannot be
# loaded into it: what goes into it is built without them.
target_link_libraries(tavro-web-process PRIVATE tavro_app_media_source PkgConfig::WEBKIT_WEB_EXTENSION tavro_warnings)
set_target_properties(tavro-web-process PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${TAVRO_WEB_PROCESS_DIR}
  CXX_VISIBILITY_PRESET hidden)
