# Deployment settings compiled into both programs. Builds outside this
# repository (test rigs, release pipelines) set them with -D, so their
# names are part of the project's interface.

set(_qm_url_settings
  QM_PROD_US_RMM_URL            "https://rmm.prod-us.quillmar.invalid"
  QM_PROD_US_RMM_LAMBDA_URL     "https://logs.prod-us.quillmar.invalid"
  QM_PRESTAGE_US_RMM_URL        "https://rmm.prestage-us.quillmar.invalid"
  QM_PRESTAGE_US_RMM_LAMBDA_URL "https://logs.prestage-us.quillmar.invalid"
  QM_STAGE_US_RMM_URL           "https://rmm.stage-us.quillmar.invalid"
  QM_STAGE_US_RMM_LAMBDA_URL    "https://logs.stage-us.quillmar.invalid"
)

# scheme://host[:port], nothing after it: the templates append paths directly.
set(_qm_url_regex "^https?://([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")

list(LENGTH _qm_url_settings _len)
math(EXPR _last "${_len} - 1")
foreach(_i RANGE 0 ${_last} 2)
  list(GET _qm_url_settings ${_i} _name)
  math(EXPR _j "${_i} + 1")
  list(GET _qm_url_settings ${_j} _default)
  set(${_name} "${_default}" CACHE STRING "Base URL compiled into the environment table")
  if(NOT "${${_name}}" MATCHES "${_qm_url_regex}")
    message(FATAL_ERROR
      "${_name} = \"${${_name}}\" is not a base URL. Expected scheme://host[:port] "
      "with scheme http or https, no path and no trailing slash, "
      "for example https://rmm.example.com or http://127.0.0.1:8080.")
  endif()
endforeach()

set(QM_KEY_PAD "7be20f5d9a13c86e4f0d2b7a95e3c1d8" CACHE STRING
  "Pad that completes the machine key (32 lowercase hexadecimal digits)")
if(NOT QM_KEY_PAD MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "QM_KEY_PAD = \"${QM_KEY_PAD}\" must be 32 lowercase hexadecimal digits.")
endif()
string(LENGTH "${QM_KEY_PAD}" _pad_len)
if(NOT _pad_len EQUAL 32)
  message(FATAL_ERROR "QM_KEY_PAD = \"${QM_KEY_PAD}\" must be 32 lowercase hexadecimal digits, not ${_pad_len}.")
endif()

set(QM_SHUTDOWN_TIMEOUT "900s" CACHE STRING
  "shutdown_timeout of the updater's built-in configuration template")
if(QM_SHUTDOWN_TIMEOUT MATCHES "[\"\\\\\r\n]")
  message(FATAL_ERROR "QM_SHUTDOWN_TIMEOUT = \"${QM_SHUTDOWN_TIMEOUT}\" must not contain quotes, backslashes or line breaks.")
endif()

set(QM_MAX_EXTRACTED_BYTES "4294967296" CACHE STRING
  "Most bytes the updater writes when it extracts one package (4 GiB)")
if(NOT QM_MAX_EXTRACTED_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "QM_MAX_EXTRACTED_BYTES = \"${QM_MAX_EXTRACTED_BYTES}\" must be a positive whole number of bytes.")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.cpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.cpp @ONLY)

add_library(qm_build_settings STATIC ${CMAKE_BINARY_DIR}/generated/build_settings.cpp)
target_include_directories(qm_build_settings PUBLIC ${CMAKE_BINARY_DIR}/generated)
