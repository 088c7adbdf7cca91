# Runs the layering check (cmake/TalmironeLayers.cmake in script mode) on small scratch trees.
cmake_minimum_required(VERSION 3.25)

function(write_tree)
  file(REMOVE_RECURSE ${SCRATCH})
  foreach(spec IN LISTS ARGN)
    string(REPLACE "=" ";" _parts "${spec}")
    list(GET _parts 0 _file)
    list(GET _parts 1 _include)
    file(WRITE ${SCRATCH}/src/${_file} "#pragma once\n#include <string>\n#include \"${_include}\"\n")
  endforeach()
endfunction()

# expect_check(<PASS|FAIL> <text the output must hold, or "">)
function(expect_check outcome text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DTALMIRONE_LAYERS_ROOT=${SCRATCH}/src -P ${TALMIRONE_LAYERS_FILE}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(_all "${_out}${_err}")
  if(outcome STREQUAL "PASS" AND NOT _rc EQUAL 0)
    message(FATAL_ERROR "expected the check to pass, it failed:\n${_all}")
  endif()
  if(outcome STREQUAL "FAIL" AND _rc EQUAL 0)
    message(FATAL_ERROR "expected the check to fail, it passed")
  endif()
  if(text AND NOT _all MATCHES "${text}")
    message(FATAL_ERROR "expected the output to name '${text}':\n${_all}")
  endif()
endfunction()

# Downward includes, an include of the folder's own header, a subfolder of a library: all fine.
write_tree("core/a.h=platform/paths.h" "engine/b.cpp=whisper/kernels/gemm.h" "app/window/w.cpp=app/call/c.h"
           "app/window/v.cpp=app/window/w.h" "whisper/decoding/s.cpp=whisper/model.h")
expect_check(PASS "")

# An include upwards: the core may not use the engine.
write_tree("core/a.h=platform/paths.h" "core/bad.cpp=engine/audio_channel.h")
expect_check(FAIL "src/core/bad.cpp \\(layer core\\) includes \"engine/audio_channel.h\" of layer engine")

# Sideways between siblings that do not know each other: the archive may not use the window.
write_tree("app/archive/x.cpp=app/window/transcription_window.h")
expect_check(FAIL "src/app/archive/x.cpp \\(layer app/archive\\) includes \"app/window/transcription_window.h\"")

# The split folders: the speech runtime may not use the PortAudio side of audio, the uninstaller's
# Qt-free removal not the libcurl side of the hub, the platform layer not its socket library.
foreach(case IN ITEMS "whisper/x.cpp=audio/devices/portaudio_streams.h"
                      "uninstall/removal/x.cpp=hub/download/downloader.h"
                      "platform/x.cpp=platform/socket/socket.h")
  write_tree("${case}")
  string(REGEX REPLACE "=.*" "" _file "${case}")
  expect_check(FAIL "src/${_file} \\(layer ")
endforeach()

# A folder the table does not know.
write_tree("extras/x.cpp=core/config.h")
expect_check(FAIL "src/extras/x.cpp lies in no folder of the layer table")
