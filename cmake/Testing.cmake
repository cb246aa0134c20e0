# Test helpers. Windows test executables run under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR, with a Wine prefix kept in the build tree.

include(GoogleTest)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QM_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "Python for the test drivers")

if(CMAKE_CROSSCOMPILING AND WIN32)
  set(QM_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  find_program(QM_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(NOT QM_WINE64)
    find_program(QM_WINE64 NAMES wine64 REQUIRED)
  endif()
  # Every Windows program of the tests runs through tests/wine_run.py, which
  # repeats a run only when Wine failed to start the program at all, and
  # notes each repeat in wine-reruns.log for the test command's summary.
  set(QM_WINE_RERUNS ${CMAKE_BINARY_DIR}/wine-reruns.log)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEPREFIX=${QM_WINEPREFIX} WINEDEBUG=-all QM_WINE_RERUNS=${QM_WINE_RERUNS}
      ${QM_PYTHON} ${CMAKE_SOURCE_DIR}/tests/wine_run.py ${QM_WINE64})
  # Runs a test program through the emulator; used by script-driven tests.
  string(REPLACE ";" " " QM_EMULATOR_TEXT "${CMAKE_CROSSCOMPILING_EMULATOR}")
else()
  set(QM_EMULATOR_TEXT "")
endif()

# qm_add_gtest(<target> SOURCES ... LIBS ... [PROPERTIES ...]): one test executable
# per library; PROPERTIES go to each of its tests.
function(qm_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit ${ARG_PROPERTIES})
endfunction()

# qm_add_fuzzer(<target> SOURCES ... LIBS ...): a libFuzzer target, built only
# in the clang build that scripts/fuzz configures with QM_FUZZ.
function(qm_add_fuzzer target)
  if(NOT QM_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endfunction()

# qm_add_server_test(<target> SOURCES ... LIBS ...): a test program run by
# tools/testserver/run_with_server.py against a fresh test server, natively
# or through the emulator (Wine).
function(qm_add_server_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} qm_output_testing GTest::gtest_main)
  add_test(NAME ${target}
    COMMAND ${QM_PYTHON} ${CMAKE_SOURCE_DIR}/tools/testserver/run_with_server.py
            --emulator "${QM_EMULATOR_TEXT}" -- $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES LABELS server TIMEOUT 300)
endfunction()
