# Run by ctest (a TEST_INCLUDE_FILES entry that talmirone_add_test writes per test program): lists
# the program's cases and adds one ctest entry per case, named <program>.<case>, so a failure names
# its case and cases of one program can run side by side. The list is asked again only when the
# program is newer than the list kept from the last run.
#
# Set by the including file:
#   TALMIRONE_CASES_NAME      the program's test name
#   TALMIRONE_CASES_EXE       the program
#   TALMIRONE_CASES_LAUNCHER  what runs it (a list: unshare for PID_NAMESPACE, wine for Windows), may be empty
#   TALMIRONE_CASES_KIND      gtest or qt
#   TALMIRONE_CASES_LIST      where the case list is kept
#   TALMIRONE_CASES_TMP       the program's scratch root; each case gets <root>/<case> as @TEST_TMP@
#   TALMIRONE_CASES_WINDOWS_PATHS  ON when @TEST_TMP@ is handed over as a Windows path (Z:\...)
#   TALMIRONE_CASES_OWN_TMPDIR  true when the case's TMPDIR is <its scratch folder>/tmp (made here)
#   TALMIRONE_CASES_NETWORK   regex of the cases that need the real network (label "network"), may be empty
#   TALMIRONE_CASES_ENV       the ENVIRONMENT list, with @TEST_TMP@ where the case's scratch folder goes
#   TALMIRONE_CASES_LABELS, _TIMEOUT, _RESOURCE_LOCK, _PROCESSORS, _RUN_SERIAL  the test properties

if(NOT EXISTS "${TALMIRONE_CASES_EXE}")
  add_test("${TALMIRONE_CASES_NAME}.NOT_BUILT" "${TALMIRONE_CASES_NAME}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${TALMIRONE_CASES_LIST}" OR "${TALMIRONE_CASES_EXE}" IS_NEWER_THAN "${TALMIRONE_CASES_LIST}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${TALMIRONE_CASES_LIST}")
  if(TALMIRONE_CASES_KIND STREQUAL "qt")
    set(_list_args -functions)
  else()
    set(_list_args --gtest_list_tests)
  endif()
  # The program lists its cases without running any; it needs the offscreen platform (Qt) and
  # nothing else of the test's environment.
  set(ENV{QT_QPA_PLATFORM} offscreen)
  execute_process(COMMAND ${TALMIRONE_CASES_LAUNCHER} "${TALMIRONE_CASES_EXE}" ${_list_args}
    OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _status TIMEOUT 60)
  set(_cases "")
  if(_status EQUAL 0)
    string(REPLACE ";" "\\;" _out "${_out}")
    string(REPLACE "\n" ";" _lines "${_out}")
    set(_suite "")
    foreach(_line IN LISTS _lines)
      string(REGEX REPLACE "\r$" "" _line "${_line}")
      if(TALMIRONE_CASES_KIND STREQUAL "qt")
        if(_line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
          list(APPEND _cases "${CMAKE_MATCH_1}")
        endif()
      elseif(_line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
        set(_suite "${CMAKE_MATCH_1}")
      elseif(_line MATCHES "^  ([^ #]+)( *#.*)?$" AND _suite)
        set(_name "${CMAKE_MATCH_1}")
        # Cases of a disabled suite or disabled cases stay out, as gtest leaves them out itself.
        if(NOT _suite MATCHES "^DISABLED_" AND NOT _name MATCHES "^DISABLED_")
          list(APPEND _cases "${_suite}.${_name}")
        endif()
      endif()
    endforeach()
  endif()
  if(NOT _cases)
    # A program that cannot list its cases shows as one failing entry with its output.
    string(REPLACE "\n" " " _err "${_err}")
    file(WRITE "${TALMIRONE_CASES_LIST}" "#LIST_FAILED ${_status} ${_err}\n")
  else()
    list(JOIN _cases "\n" _text)
    file(WRITE "${TALMIRONE_CASES_LIST}" "${_text}\n")
  endif()
endif()

file(STRINGS "${TALMIRONE_CASES_LIST}" _cases)
if(_cases MATCHES "^#LIST_FAILED")
  add_test("${TALMIRONE_CASES_NAME}.LIST_FAILED" ${TALMIRONE_CASES_LAUNCHER} "${TALMIRONE_CASES_EXE}")
  set_tests_properties("${TALMIRONE_CASES_NAME}.LIST_FAILED" PROPERTIES ENVIRONMENT "${TALMIRONE_CASES_ENV}")
  return()
endif()

foreach(_case IN LISTS _cases)
  set(_test "${TALMIRONE_CASES_NAME}.${_case}")
  if(TALMIRONE_CASES_KIND STREQUAL "qt")
    add_test("${_test}" ${TALMIRONE_CASES_LAUNCHER} "${TALMIRONE_CASES_EXE}" "${_case}")
  else()
    add_test("${_test}" ${TALMIRONE_CASES_LAUNCHER} "${TALMIRONE_CASES_EXE}" "--gtest_filter=${_case}")
  endif()
  set(_tmp "${TALMIRONE_CASES_TMP}/${_case}")
  if(TALMIRONE_CASES_WINDOWS_PATHS)
    string(REPLACE "/" "\\" _tmp "Z:${_tmp}")
  endif()
  if(TALMIRONE_CASES_OWN_TMPDIR)
    file(MAKE_DIRECTORY "${_tmp}/tmp")
  endif()
  set(_labels ${TALMIRONE_CASES_LABELS})
  if(TALMIRONE_CASES_NETWORK AND _case MATCHES "${TALMIRONE_CASES_NETWORK}")
    list(APPEND _labels network)
  endif()
  string(REPLACE "@TEST_TMP@" "${_tmp}" _env "${TALMIRONE_CASES_ENV}")
  set_tests_properties("${_test}" PROPERTIES ENVIRONMENT "${_env}" LABELS "${_labels}"
    TIMEOUT "${TALMIRONE_CASES_TIMEOUT}" PROCESSORS "${TALMIRONE_CASES_PROCESSORS}"
    RUN_SERIAL "${TALMIRONE_CASES_RUN_SERIAL}")
  if(TALMIRONE_CASES_RESOURCE_LOCK)
    set_tests_properties("${_test}" PROPERTIES RESOURCE_LOCK "${TALMIRONE_CASES_RESOURCE_LOCK}")
  endif()
endforeach()
