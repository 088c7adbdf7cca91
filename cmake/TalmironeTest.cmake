# talmirone_add_test(<name> SOURCES ... [LIBS ...] LABELS unit|e2e|realtime [gui] [slow] [ENV VAR=value ...]
#                    [TIMEOUT seconds] [PROCESSORS n] [RESOURCE_LOCK names...] [NETWORK_CASES regex]
#                    [QT] [PID_NAMESPACE] [WHOLE])
# One test executable per library; ctest gets one entry per case, <name>.<case> (gtest cases, or the
# test functions of a Qt Test program), listed when ctest starts (cmake/TalmironeTestCases.cmake).
# WHOLE keeps one entry for the program (a main that runs several Qt Test classes); the Windows
# cross build keeps one entry per program (every case would start wine anew).
# LABELS names one kind (unit when none is named):
#   unit      in one process, no real-time audio (file-backed devices, loopback sockets, offscreen windows)
#   e2e       starts the real programs, or runs the real speech model through a whole path
#   realtime  needs the paced PulseAudio devices: runs alone (RUN_SERIAL), under the lock talmirone_audio
# and may add gui (a window) and slow (real models). PROCESSORS: the CPUs a case keeps busy (the
# speech runtime takes up to 4 threads per transcription), so ctest -j does not overload the machine.
# TIMEOUT is the limit of one case (default 300 s).
# QT marks a Qt Test executable (no gtest_main, offscreen platform).
# PID_NAMESPACE (Linux, as root) runs the test as the first process of a process namespace of its own
# (unshare --pid --fork --mount-proc): tests that stop programs by name then reach only their own.
# NETWORK_CASES: the cases (a regex on <suite>.<case>; the whole entry where a program keeps one) that
# need the machine's real network, e.g. a download from the real model hub. They get the label
# "network", and scripts/test runs them outside the network namespace the other tests run in.
# Every case gets its own scratch folder in TALMIRONE_TEST_TMP; an ENV value may name it as
# @TEST_TMP@ (e.g. "LOCALAPPDATA=@TEST_TMP@/local"). On Linux the case's TMPDIR is @TEST_TMP@/tmp,
# so what a test or a program it starts puts into the system's temporary folder (utterance files,
# the emergency log, a start's clean-up of leftovers there) stays the case's own, also beside a
# second test run on the same machine. Tests also get the paths of the build and source tree.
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

set(TALMIRONE_TEST_CASES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TalmironeTestCases.cmake)

# The test programs of the sanitizer run (scripts/sanitize, preset linux-sanitize): the Qt-free,
# speech-runtime and engine ones. Their entries carry the label "sanitize", and the target
# sanitize_tests builds them with the programs they start.
set(TALMIRONE_SANITIZE_TESTS "^(test_core|test_platform|launcher_test|audio_tests|vad_tests|vad_parity_tests|hub_test|test_whisper_.*|engine_.*|audio_channel_.*)$")
# The ThreadSanitizer run's (scripts/sanitize --thread, preset linux-tsan): the channel, the
# utterance files and the calls replayed in audio time. Label "thread_sanitize", target
# thread_sanitize_tests.
set(TALMIRONE_THREAD_SANITIZE_TESTS "^(audio_channel_tests|utterance_files_test|engine_call_replay_test|engine_text_path_test|engine_unicode_folders_test|engine_teardown_test)$")

function(talmirone_add_test name)
  cmake_parse_arguments(T "QT;PID_NAMESPACE;WHOLE" "TIMEOUT;PROCESSORS;NETWORK_CASES" "SOURCES;LIBS;LABELS;ENV;RESOURCE_LOCK" ${ARGN})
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
  elseif(TALMIRONE_SANITIZE_THREAD)
    # ThreadSanitizer slows the speech model's arithmetic down five to fifteen times.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 10")
  endif()
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  set(_kinds ${T_LABELS})
  list(FILTER _kinds INCLUDE REGEX "^(unit|e2e|realtime)$")
  list(LENGTH _kinds _kind_count)
  if(_kind_count EQUAL 0)
    set(_kinds unit)
    list(APPEND T_LABELS unit)
  elseif(_kind_count GREATER 1)
    message(FATAL_ERROR "talmirone_add_test(${name}): LABELS names more than one of unit, e2e, realtime")
  endif()
  if(name MATCHES "${TALMIRONE_SANITIZE_TESTS}")
    list(APPEND T_LABELS sanitize)
    set_property(GLOBAL APPEND PROPERTY talmirone_sanitize_programs ${name})
  endif()
  if(name MATCHES "${TALMIRONE_THREAD_SANITIZE_TESTS}")
    list(APPEND T_LABELS thread_sanitize)
    set_property(GLOBAL APPEND PROPERTY talmirone_thread_sanitize_programs ${name})
  endif()
  set(_run_serial OFF)
  set(_locks ${T_RESOURCE_LOCK})
  if(_kinds STREQUAL "realtime")
    # Paced audio keeps its pace only on a machine that is not busy with other tests.
    set(_run_serial ON)
    list(APPEND _locks talmirone_audio)
  endif()
  list(REMOVE_DUPLICATES _locks)

  set(_launcher "")
  if(T_PID_NAMESPACE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(_launcher unshare --pid --fork --mount-proc)
  elseif(CMAKE_CROSSCOMPILING_EMULATOR)
    set(_launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  set(_per_case ON)
  if(T_WHOLE OR CMAKE_CROSSCOMPILING)
    set(_per_case OFF)
  endif()
  set(_tmp_root ${CMAKE_BINARY_DIR}/test-tmp/${name})
  if(T_NETWORK_CASES AND NOT _per_case)
    list(APPEND T_LABELS network)
  endif()

  # Values that are absolute paths reach a Windows test program as Windows paths.
  set(_env "QT_QPA_PLATFORM=offscreen")
  set(_own_tmpdir "")
  if(UNIX)
    # (Windows programs, under wine too, take TMP and TEMP; the wine prefix is the tree's own.)
    set(_own_tmpdir "TMPDIR=@TEST_TMP@/tmp")
  endif()
  foreach(kv IN ITEMS
      "TALMIRONE_BUILD_DIR=${CMAKE_BINARY_DIR}"
      "TALMIRONE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      "TALMIRONE_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
      "TALMIRONE_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared"
      "TALMIRONE_TEST_TMP=@TEST_TMP@"
      ${_own_tmpdir}
      ${T_ENV})
    string(FIND "${kv}" "=" _eq)
    string(SUBSTRING "${kv}" 0 ${_eq} _key)
    math(EXPR _eq "${_eq} + 1")
    string(SUBSTRING "${kv}" ${_eq} -1 _value)
    talmirone_runtime_path(_value "${_value}")
    list(APPEND _env "${_key}=${_value}")
  endforeach()
  # What talmirone_add_test_rerun needs of this test.
  foreach(_field IN ITEMS _launcher _env T_LABELS T_TIMEOUT T_PROCESSORS _run_serial _locks)
    set_property(GLOBAL PROPERTY talmirone_test_${name}${_field} "${${_field}}")
  endforeach()

  if(_per_case)
    set(_include ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
    set(_kind gtest)
    if(T_QT)
      set(_kind qt)
    endif()
    file(GENERATE OUTPUT ${_include} CONTENT
"set(TALMIRONE_CASES_NAME [==[${name}]==])
set(TALMIRONE_CASES_EXE [==[$<TARGET_FILE:${name}>]==])
set(TALMIRONE_CASES_LAUNCHER [==[${_launcher}]==])
set(TALMIRONE_CASES_KIND ${_kind})
set(TALMIRONE_CASES_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_case_list.txt]==])
set(TALMIRONE_CASES_TMP [==[${_tmp_root}]==])
set(TALMIRONE_CASES_WINDOWS_PATHS OFF)
set(TALMIRONE_CASES_OWN_TMPDIR ${UNIX})
set(TALMIRONE_CASES_NETWORK [==[${T_NETWORK_CASES}]==])
set(TALMIRONE_CASES_ENV [==[${_env}]==])
set(TALMIRONE_CASES_LABELS [==[${T_LABELS}]==])
set(TALMIRONE_CASES_TIMEOUT ${T_TIMEOUT})
set(TALMIRONE_CASES_PROCESSORS ${T_PROCESSORS})
set(TALMIRONE_CASES_RUN_SERIAL ${_run_serial})
set(TALMIRONE_CASES_RESOURCE_LOCK [==[${_locks}]==])
include([==[${TALMIRONE_TEST_CASES_SCRIPT}]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
  else()
    talmirone_runtime_path(_tmp "${_tmp_root}")
    string(REPLACE "@TEST_TMP@" "${_tmp}" _env "${_env}")
    add_test(NAME ${name} COMMAND ${_launcher} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${_env}"
      PROCESSORS ${T_PROCESSORS} RUN_SERIAL ${_run_serial})
    if(_locks)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${_locks}")
    endif()
    if(_own_tmpdir)
      talmirone_make_tmpdir_at_test_start(${name} "${_tmp_root}/tmp")
    endif()
  endif()
endfunction()

# The folder a test's TMPDIR names must exist when it starts: made each time ctest starts, so a
# removed test-tmp folder does not leave the test with a temporary folder that is not there.
function(talmirone_make_tmpdir_at_test_start name folder)
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${name}_tmpdir.cmake)
  file(WRITE ${_include} "file(MAKE_DIRECTORY [==[${folder}]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

# talmirone_add_test_rerun(<test> <new name> [ENV VAR=value ...] [ARGS program arguments ...]): the
# program of <test> once more as one ctest entry, with its properties, its own scratch folder and
# the extra environment and arguments (the speech runtime on another instruction set, for example).
function(talmirone_add_test_rerun test name)
  cmake_parse_arguments(R "" "" "ENV;ARGS" ${ARGN})
  foreach(_field IN ITEMS _launcher _env T_LABELS T_TIMEOUT T_PROCESSORS _run_serial _locks)
    get_property(${_field} GLOBAL PROPERTY talmirone_test_${test}${_field})
  endforeach()
  talmirone_runtime_path(_tmp "${CMAKE_BINARY_DIR}/test-tmp/${name}")
  string(REPLACE "@TEST_TMP@" "${_tmp}" _env "${_env}")
  add_test(NAME ${name} COMMAND ${_launcher} $<TARGET_FILE:${test}> ${R_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${_env};${R_ENV}" PROCESSORS ${T_PROCESSORS} RUN_SERIAL ${_run_serial})
  if(_locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${_locks}")
  endif()
  if(UNIX)
    talmirone_make_tmpdir_at_test_start(${name} "${CMAKE_BINARY_DIR}/test-tmp/${name}/tmp")
  endif()
endfunction()
