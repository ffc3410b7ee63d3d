# What every target of the host is built with, as usage requirements of one
# interface target instead of directory-wide flags: the language level, the
# warnings, and the sanitizer or fuzzer instrumentation the preset asks for.
add_library(tavro_warnings INTERFACE)
target_compile_features(tavro_warnings INTERFACE cxx_std_20)
target_compile_options(tavro_warnings INTERFACE -Wall -Wextra -Wpedantic)
# Only what a binary uses is recorded as needed, so that nothing a headless
# run never calls is loaded with it.
target_link_options(tavro_warnings INTERFACE LINKER:--as-needed)

# Sanitizers apply to everything built here except what is loaded into the web
# engine's own processes, which are not built with them.
add_library(tavro_sanitizers INTERFACE)
if(TAVRO_SANITIZE)
  target_compile_options(tavro_sanitizers INTERFACE -fsanitize=${TAVRO_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(tavro_sanitizers INTERFACE -fsanitize=${TAVRO_SANITIZE})
  if(TAVRO_SANITIZE MATCHES "undefined")
    # libnode is built without RTTI; the vptr check cannot link against it.
    target_compile_options(tavro_sanitizers INTERFACE -fno-sanitize=vptr)
    target_link_options(tavro_sanitizers INTERFACE -fno-sanitize=vptr)
  endif()
endif()
if(TAVRO_FUZZ)
  # Coverage feedback for the fuzzer from everything it links; a sanitizer
  # finding ends the run instead of scrolling past.
  target_compile_options(tavro_sanitizers INTERFACE -fsanitize=fuzzer-no-link -fno-sanitize-recover=all)
endif()

add_library(tavro_build_options INTERFACE)
target_link_libraries(tavro_build_options INTERFACE tavro_warnings tavro_sanitizers)
