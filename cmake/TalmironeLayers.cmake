# The layering of src/: which folders each folder may include from and link against. A folder
# uses only itself and the folders its entry names; anything else stops the configure step.
# Entries are folders under src/ (a subfolder such as app/window is its own entry; the files of a
# parent entry are those outside its listed subfolders). Tests, tools and benchmarks stand above
# all of them and are not checked. The split folders keep what some programs must do without apart:
# audio/files from audio/devices (the speech runtime needs no PortAudio), hub/models from hub/download
# and platform/socket, platform/qt from the platform layer (the Qt-free Windows build, a command
# program that links only sockets).
#
# Also usable as a script (tests/layers): cmake -DTALMIRONE_LAYERS_ROOT=<src folder> -P this file.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

set(TALMIRONE_LAYERS
  "base:"
  "platform:base"
  "platform/socket:base"
  "platform/qt:base platform"
  "core:base platform"
  "hub/models:base platform core"
  "hub/download:base platform core hub/models"
  "softphone:base platform core"
  "installation:base platform core"
  "audio/files:base platform"
  "audio/devices:base platform core audio/files"
  "whisper:base platform core audio/files"
  "vad:base platform core hub/models hub/download"
  "engine:base platform core audio/files audio/devices hub/models hub/download vad whisper"
  "launcher:base platform platform/socket"
  "app/ui:base platform core"
  "app/archive:base platform core app/ui"
  "app/settings:base platform core audio/files audio/devices hub/models hub/download app/ui"
  "app/call:base platform core audio/files audio/devices hub/models hub/download vad whisper engine app/ui"
  "app/window:base platform platform/qt core audio/files audio/devices hub/models hub/download vad whisper engine app/ui app/call app/archive app/settings"
  "app/startup:base platform platform/socket platform/qt core audio/files audio/devices hub/models hub/download vad whisper engine app/ui app/call app/archive app/settings app/window"
  "app:base platform platform/socket platform/qt core audio/files audio/devices hub/models hub/download vad whisper engine app/ui app/call app/archive app/settings app/window app/startup"
  "installer/run:base platform core audio/files audio/devices hub/models hub/download softphone installation"
  "installer/wizard:base platform core audio/files audio/devices hub/models hub/download softphone installation app/ui installer/run"
  "installer:base platform core audio/files audio/devices hub/models hub/download softphone installation app/ui installer/run installer/wizard"
  "uninstall/removal:base platform core hub/models softphone installation"
  "uninstall:base platform core hub/models softphone installation app/ui uninstall/removal"
)

# The entry a path below src/ belongs to: the longest entry that is a folder prefix of it.
function(_talmirone_layer_of path out)
  set(_best "")
  foreach(item IN LISTS TALMIRONE_LAYERS)
    string(REGEX REPLACE ":.*" "" _name "${item}")
    string(LENGTH "${_name}" _len)
    string(LENGTH "${_best}" _best_len)
    if(path MATCHES "^${_name}/" AND _len GREATER _best_len)
      set(_best "${_name}")
    endif()
  endforeach()
  set(${out} "${_best}" PARENT_SCOPE)
endfunction()

function(_talmirone_layer_allows layer used out)
  set(${out} FALSE PARENT_SCOPE)
  if(layer STREQUAL used)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  foreach(item IN LISTS TALMIRONE_LAYERS)
    if(item MATCHES "^${layer}:(.*)$")
      string(REPLACE " " ";" _allowed "${CMAKE_MATCH_1}")
      if(used IN_LIST _allowed)
        set(${out} TRUE PARENT_SCOPE)
      endif()
      return()
    endif()
  endforeach()
endfunction()

# Stops the configure step with every fault of a check, one per line.
function(_talmirone_report_layer_faults faults)
  if(faults)
    list(JOIN faults "\n  " _text)
    message(FATAL_ERROR "Layering broken:\n  ${_text}")
  endif()
endfunction()

# Every quoted include of a file below src_root that names a folder of ours must name the file's own
# layer or one its entry allows. Files of a folder that is no entry are an error too, so that a new
# folder joins the table.
function(talmirone_check_include_layers src_root)
  file(GLOB_RECURSE _files RELATIVE ${src_root} ${src_root}/*.h ${src_root}/*.cpp)
  set(_faults "")
  foreach(file IN LISTS _files)
    _talmirone_layer_of("${file}" _layer)
    if(_layer STREQUAL "")
      list(APPEND _faults "src/${file} lies in no folder of the layer table (cmake/TalmironeLayers.cmake)")
      continue()
    endif()
    file(STRINGS ${src_root}/${file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+/")
    foreach(line IN LISTS _includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" _target "${line}")
      _talmirone_layer_of("${_target}" _used)
      if(_used STREQUAL "")
        continue()  # not one of our folders (a library's own header)
      endif()
      _talmirone_layer_allows("${_layer}" "${_used}" _ok)
      if(NOT _ok)
        list(APPEND _faults "src/${file} (layer ${_layer}) includes \"${_target}\" of layer ${_used}, which ${_layer} may not use")
      endif()
    endforeach()
  endforeach()
  _talmirone_report_layer_faults("${_faults}")
endfunction()

# Every library defined below src/ may link only libraries of its own layer or of the layers its entry
# allows (libraries of ours are those whose sources lie below src/; imported and system ones are free).
function(talmirone_check_link_layers src_root)
  set(_dirs ${CMAKE_SOURCE_DIR})
  set(_targets "")
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    get_property(_here DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND _targets ${_here})
  endwhile()
  set(_faults "")
  foreach(target IN LISTS _targets)
    get_target_property(_type ${target} TYPE)
    if(NOT _type MATCHES "LIBRARY$")
      continue()
    endif()
    get_target_property(_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH _rel ${src_root} ${_dir})
    if(_rel MATCHES "^\\.\\.")
      continue()  # a library of the tests, tools or benchmarks
    endif()
    _talmirone_layer_of("${_rel}/" _layer)
    get_target_property(_links ${target} LINK_LIBRARIES)
    if(NOT _links)
      continue()
    endif()
    foreach(lib IN LISTS _links)
      if(NOT TARGET ${lib})
        continue()
      endif()
      get_target_property(_imported ${lib} IMPORTED)
      get_target_property(_alias ${lib} ALIASED_TARGET)
      if(_imported OR _alias)
        continue()
      endif()
      get_target_property(_lib_dir ${lib} SOURCE_DIR)
      file(RELATIVE_PATH _lib_rel ${src_root} ${_lib_dir})
      if(_lib_rel MATCHES "^\\.\\.")
        continue()  # not below src/
      endif()
      _talmirone_layer_of("${_lib_rel}/" _used)
      _talmirone_layer_allows("${_layer}" "${_used}" _ok)
      if(NOT _ok)
        list(APPEND _faults "${target} (layer ${_layer}) links ${lib} of layer ${_used}, which ${_layer} may not use")
      endif()
    endforeach()
  endforeach()
  _talmirone_report_layer_faults("${_faults}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED TALMIRONE_LAYERS_ROOT)
  talmirone_check_include_layers(${TALMIRONE_LAYERS_ROOT})
endif()
