# Version resource and application manifest of the Windows programs, so that
# Explorer, inventory tools and the program loader see what each program is.
# The version and the company come from the cache variables below, one place
# for every program; a release pipeline sets them with -D.

set(QM_VERSION "1.0.0.0" CACHE STRING
  "File and product version of the Windows programs: up to four numbers a.b.c.d, each 0-65535")
set(QM_COMPANY "QuillMar" CACHE STRING "Company name in the Windows programs' version resource")
set(QM_PRODUCT "QuillMar RMM Agent" CACHE STRING "Product name in the Windows programs' version resource")
set(QM_COPYRIGHT "Copyright (C) QuillMar" CACHE STRING "Copyright line in the Windows programs' version resource")

if(NOT QM_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "QM_VERSION = \"${QM_VERSION}\" is not a version: expected up to four numbers a.b.c.d.")
endif()
# The resource holds four 16-bit numbers; missing ones are 0.
string(REPLACE "." ";" _qm_version_parts "${QM_VERSION}")
list(LENGTH _qm_version_parts _qm_count)
while(_qm_count LESS 4)
  list(APPEND _qm_version_parts 0)
  math(EXPR _qm_count "${_qm_count} + 1")
endwhile()
foreach(_qm_part IN LISTS _qm_version_parts)
  if(_qm_part GREATER 65535)
    message(FATAL_ERROR "QM_VERSION = \"${QM_VERSION}\": each number must be at most 65535.")
  endif()
endforeach()
list(JOIN _qm_version_parts "," QM_VERSION_COMMAS)
list(JOIN _qm_version_parts "." QM_VERSION_DOTS)

# Texts go into resource-script and XML strings as they are.
foreach(_qm_var QM_COMPANY QM_PRODUCT QM_COPYRIGHT)
  if("${${_qm_var}}" MATCHES "[\"\\\\<>&\r\n]")
    message(FATAL_ERROR "${_qm_var} = \"${${_qm_var}}\" must not contain quotes, backslashes, <, >, & or line breaks.")
  endif()
endforeach()

set(_qm_metadata_dir ${CMAKE_CURRENT_LIST_DIR})

# qm_add_windows_metadata(<target> DESCRIPTION <text>): embeds the version
# resource and the manifest (Windows 10/11, runs as the invoking user) into a
# Windows executable, and strips release builds. Does nothing elsewhere.
function(qm_add_windows_metadata target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  if(NOT CMAKE_RC_COMPILER)
    message(FATAL_ERROR "qm_add_windows_metadata(${target}): no resource compiler (CMAKE_RC_COMPILER)")
  endif()
  if(NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "qm_add_windows_metadata(${target}): DESCRIPTION is required")
  endif()
  if(ARG_DESCRIPTION MATCHES "[\"\\\\<>&\r\n]")
    message(FATAL_ERROR "qm_add_windows_metadata(${target}): the description must not contain quotes, backslashes, <, >, & or line breaks")
  endif()
  set(QM_TARGET_NAME ${target})
  set(QM_TARGET_DESCRIPTION "${ARG_DESCRIPTION}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_metadata)
  configure_file(${_qm_metadata_dir}/windows_app.manifest.in ${out}.manifest @ONLY)
  set(QM_MANIFEST_PATH ${out}.manifest)
  configure_file(${_qm_metadata_dir}/windows_metadata.rc.in ${out}.rc @ONLY)
  target_sources(${target} PRIVATE ${out}.rc)
  set_source_files_properties(${out}.rc PROPERTIES OBJECT_DEPENDS ${out}.manifest)
  target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)

  # Reads the resources back from the built program.
  add_test(NAME ${target}_windows_metadata
    COMMAND ${QM_PYTHON} ${_qm_metadata_dir}/check_windows_metadata.py
            --windres ${CMAKE_RC_COMPILER} --exe $<TARGET_FILE:${target}> --name ${target}
            --version ${QM_VERSION_COMMAS} --version-text ${QM_VERSION_DOTS}
            --company ${QM_COMPANY} --product ${QM_PRODUCT} --description ${ARG_DESCRIPTION})
  set_tests_properties(${target}_windows_metadata PROPERTIES LABELS unit)
endfunction()
