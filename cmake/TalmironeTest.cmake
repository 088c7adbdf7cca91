# talmirone_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|gui|e2e|slow ...] [ENV VAR=value ...]
#                    [TIMEOUT seconds] [QT])
# One test executable per library. QT marks a Qt Test executable (no gtest_main, offscreen platform).
# Every test gets its own scratch folder in TALMIRONE_TEST_TMP and the paths of the build and the source tree.
find_package(GTest REQUIRED)

function(talmirone_add_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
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
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(_env
    "TALMIRONE_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "TALMIRONE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "TALMIRONE_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    "TALMIRONE_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared"
    "TALMIRONE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp/${name}"
    "QT_QPA_PLATFORM=offscreen"
    ${T_ENV})
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${_env}")
endfunction()
