# Third-party code, all from the distribution's packages.
#
# The header-only libraries reach both builds through a folder of the build
# tree that holds only their headers, so the cross compiler never sees the
# host's /usr/include.

set(QM_THIRDPARTY_INCLUDE ${CMAKE_BINARY_DIR}/thirdparty/include)
foreach(_dir nlohmann toml++)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: run scripts/setup")
  endif()
  file(COPY /usr/include/${_dir} DESTINATION ${QM_THIRDPARTY_INCLUDE})
endforeach()

add_library(thirdparty_json INTERFACE)
target_include_directories(thirdparty_json SYSTEM INTERFACE ${QM_THIRDPARTY_INCLUDE})
add_library(thirdparty::json ALIAS thirdparty_json)

add_library(thirdparty_toml INTERFACE)
target_include_directories(thirdparty_toml SYSTEM INTERFACE ${QM_THIRDPARTY_INCLUDE})
target_compile_definitions(thirdparty_toml INTERFACE TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=1)
add_library(thirdparty::toml ALIAS thirdparty_toml)

if(CMAKE_CROSSCOMPILING)
  # The distribution ships GoogleTest's sources for exactly this purpose.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest's own build defines the GTest:: aliases.
else()
  find_package(GTest REQUIRED)
endif()
