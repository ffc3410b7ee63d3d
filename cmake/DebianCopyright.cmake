# The package's copyright file, in Debian's machine-readable format: the
# project under its licence, the Node modules the example's backend bundles
# (from its committed lockfile, so the list follows `npm ci`), and the private
# libnode where one is bundled.
#
#   tavro_write_debian_copyright(OUTPUT file LOCKFILE package-lock.json
#     MODULES_PATH usr/share/…/nodejs-project [LIBNODE path-in-package])

# A licence's text as a License paragraph's body: each line indented by one
# space, an empty line as " .".
function(_tavro_license_body text out)
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()

# Who holds a module's copyright: the Copyright lines of its licence file,
# else its author, else its authors by name.
function(_tavro_module_copyright folder name out)
  set(holders "")
  file(GLOB licenses "${folder}/LICENSE*" "${folder}/LICENCE*" "${folder}/license*")
  foreach(license IN LISTS licenses)
    file(STRINGS "${license}" lines REGEX "^[ \t]*Copyright[ \t]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*Copyright[ \t]+(\\([cC]\\)[ \t]*)?" "" line "${line}")
      string(STRIP "${line}" line)
      if(line)
        list(APPEND holders "${line}")
      endif()
    endforeach()
  endforeach()
  if(NOT holders AND EXISTS "${folder}/package.json")
    file(READ "${folder}/package.json" manifest)
    string(JSON author ERROR_VARIABLE no_author GET "${manifest}" author)
    if(NOT no_author AND author MATCHES "^{")
      string(JSON author ERROR_VARIABLE no_author GET "${author}" name)
    endif()
    if(NOT no_author AND author)
      list(APPEND holders "${author}")
    endif()
  endif()
  if(NOT holders)
    set(holders "The ${name} authors")
  endif()
  list(REMOVE_DUPLICATES holders)
  list(JOIN holders "\n " holders)
  set(${out} "${holders}" PARENT_SCOPE)
endfunction()

# The project's own licence, its text and holders read from LICENSE.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" _tavro_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _tavro_copyright_line "${_tavro_license}")
set(TAVRO_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${_tavro_license}" "Permission is hereby granted" _tavro_permission)
string(SUBSTRING "${_tavro_license}" ${_tavro_permission} -1 _tavro_expat_text)

set(_tavro_bsd3_text [=[
Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions are met:

1. Redistributions of source code must retain the above copyright notice, this
   list of conditions and the following disclaimer.

2. Redistributions in binary form must reproduce the above copyright notice,
   this list of conditions and the following disclaimer in the documentation
   and/or other materials provided with the distribution.

3. Neither the name of the copyright holder nor the names of its contributors
   may be used to endorse or promote products derived from this software
   without specific prior written permission.

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS "AS IS" AND
ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED
WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE ARE
DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE LIABLE
FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL
DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR
SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER
CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY,
OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE
OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.
]=])

function(tavro_write_debian_copyright)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;LOCKFILE;MODULES_PATH;LIBNODE" "")
  string(CONCAT text
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
    "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n"
    "Source: ${TAVRO_HOMEPAGE}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${TAVRO_COPYRIGHT}\n"
    "License: Expat\n")
  # SPDX identifiers of npm to the short names of Debian's format.
  set(debian_name_MIT Expat)
  set(debian_name_BSD-3-Clause BSD-3-clause)
  set(used_licenses Expat)

  if(EXISTS "${arg_LOCKFILE}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${arg_LOCKFILE}")
    get_filename_component(project_dir "${arg_LOCKFILE}" DIRECTORY)
    file(READ "${arg_LOCKFILE}" lock)
    string(JSON count LENGTH "${lock}" packages)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON path MEMBER "${lock}" packages ${i})
      if(NOT path MATCHES "node_modules/")
        continue()  # the project itself
      endif()
      string(JSON license ERROR_VARIABLE no_license GET "${lock}" packages "${path}" license)
      if(no_license OR NOT DEFINED debian_name_${license})
        message(FATAL_ERROR "${arg_LOCKFILE}: ${path} has the licence '${license}', which the "
                            "package's copyright file does not know yet: add its text to ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
      endif()
      set(license "${debian_name_${license}}")
      list(APPEND used_licenses "${license}")
      string(REGEX REPLACE ".*node_modules/" "" name "${path}")
      _tavro_module_copyright("${project_dir}/${path}" "${name}" holders)
      string(APPEND text "\n"
        "Files: ${arg_MODULES_PATH}/${path}/*\n"
        "Copyright: ${holders}\n"
        "License: ${license}\n")
    endforeach()
  endif()

  if(arg_LIBNODE)
    string(APPEND text "\n"
      "Files: ${arg_LIBNODE}\n"
      "Copyright: Node.js contributors, Joyent, Inc. and other Node contributors\n"
      "License: Expat\n"
      "Comment: Debian's libnode${LIBNODE_SOVERSION} ${Libnode_VERSION}, bundled unchanged. It includes\n"
      " V8, ICU, llhttp and other parts under their own licences, given in full in\n"
      " /usr/share/doc/${CPACK_PACKAGE_NAME}/libnode${LIBNODE_SOVERSION}/copyright, Debian's own\n"
      " statement for it.\n")
  endif()

  list(REMOVE_DUPLICATES used_licenses)
  foreach(license IN LISTS used_licenses)
    if(license STREQUAL "Expat")
      _tavro_license_body("${_tavro_expat_text}" body)
    else()
      _tavro_license_body("${_tavro_bsd3_text}" body)
    endif()
    string(APPEND text "\nLicense: ${license}\n${body}\n")
  endforeach()
  # Rewritten only when it changed, so that a configure run rebuilds nothing.
  file(WRITE "${arg_OUTPUT}.new" "${text}")
  configure_file("${arg_OUTPUT}.new" "${arg_OUTPUT}" COPYONLY)
  file(REMOVE "${arg_OUTPUT}.new")
endfunction()
