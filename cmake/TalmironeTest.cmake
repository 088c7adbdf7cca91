# talmirone_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|gui|e2e|slow ...] [ENV VAR=value ...]
#                    [TIMEOUT seconds] [QT] [PID_NAMESPACE])
# One test executable per library. QT marks a Qt Test executable (no gtest_main, offscreen platform).
# PID_NAMESPACE (Linux, as root) runs the test as the first process of a process namespace of its own
# (unshare --pid --fork --mount-proc): tests that stop programs by name then reach only their own.
# Every test gets its own scratch folder in TALMIRONE_TEST_TMP and the paths of the build and the source tree.
# In the Windows cross build the tests run under wine (CMAKE_CROSSCOMPILING_EMULATOR) and every ENV
# value that is an absolute path is handed over as a Windows path (talmirone_runtime_path).
if(CMAKE_CROSSCOMPILING)
  # The cross build compiles GoogleTest itself from Debian's sources (package googletest).
  set(TALMIRONE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  if(NOT EXISTS ${TALMIRONE_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${TALMIRONE_GTEST_SOURCE_DIR} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TALMIRONE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()

function(talmirone_add_test name)
  cmake_parse_arguments(T "QT;PID_NAMESPACE" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  talmirone_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} talmirone_test_support)
  if(T_QT)
    target_link_libraries(${name} PRIVATE Qt6::Test)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(TALMIRONE_SANITIZE)
    # Sanitized programs run several times slower.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(T_PID_NAMESPACE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_test(NAME ${name} COMMAND unshare --pid --fork --mount-proc $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  # Values that are absolute paths reach a Windows test program as Windows paths.
  set(_env "QT_QPA_PLATFORM=offscreen")
  foreach(kv IN ITEMS
      "TALMIRONE_BUILD_DIR=${CMAKE_BINARY_DIR}"
      "TALMIRONE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      "TALMIRONE_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
      "TALMIRONE_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared"
      "TALMIRONE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp/${name}"
      ${T_ENV})
    string(FIND "${kv}" "=" _eq)
    string(SUBSTRING "${kv}" 0 ${_eq} _key)
    math(EXPR _eq "${_eq} + 1")
    string(SUBSTRING "${kv}" ${_eq} -1 _value)
    talmirone_runtime_path(_value "${_value}")
    list(APPEND _env "${_key}=${_value}")
  endforeach()
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${_env}")
endfunction()
