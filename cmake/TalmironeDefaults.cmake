# talmirone_target_defaults(<target>): warnings, optional -Werror and sanitizers for our own targets,
# and the few settings every one of our files is written for. Each target carries its own (nothing
# is set for the whole directory tree), so the libraries we build from their sources keep theirs.
function(talmirone_target_defaults target)
  # Windows, every compiler: <windows.h> without its min/max macros, which break std::min/std::max.
  if(WIN32)
    target_compile_definitions(${target} PRIVATE NOMINMAX)
  endif()
  if(MSVC)
    # The sources are UTF-8 (German texts, emoji); standard C++ rules and __cplusplus as it is.
    target_compile_options(${target} PRIVATE /utf-8 /permissive- /Zc:__cplusplus /EHsc)
    target_compile_options(${target} PRIVATE /W4 /wd4100)
    if(TALMIRONE_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
    if(TALMIRONE_SANITIZE)
      target_compile_options(${target} PRIVATE /fsanitize=address)
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(TALMIRONE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(TALMIRONE_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(TALMIRONE_SANITIZE_THREAD)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# talmirone_runtime_path(<out> <path>): a path of the build machine as a program of this build
# sees it. For a Windows build made on Linux (run under wine, where the Linux root is drive Z:),
# /work/x becomes Z:\work\x; otherwise the path stays as it is.
function(talmirone_runtime_path out path)
  if(CMAKE_CROSSCOMPILING AND WIN32 AND CMAKE_HOST_UNIX AND path MATCHES "^/")
    string(REPLACE "/" "\\" path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# talmirone_import_library(<target> NAMES <library names...> HEADER <header>): an imported target
# for a library found by name on the search path (CMAKE_PREFIX_PATH, a vcpkg tree), with the folder
# of its header. For Windows, where the Linux build's pkg-config files do not exist.
function(talmirone_import_library target)
  cmake_parse_arguments(L "" "HEADER" "NAMES" ${ARGN})
  string(TOUPPER ${target} _var)
  find_library(${_var}_LIBRARY NAMES ${L_NAMES} REQUIRED)
  find_path(${_var}_INCLUDE_DIR ${L_HEADER} REQUIRED)
  add_library(${target} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${${_var}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${${_var}_INCLUDE_DIR}")
endfunction()

# talmirone_add_folders(<folder> <entries...>): add_subdirectory for each entry below folder (a
# subfolder path such as uninstall/removal is fine). The build is strict both ways: a
# listed entry without a CMakeLists.txt is an error, and so is a subfolder with a CMakeLists.txt that
# no entry names (a new folder joins with its entry in the list). UNLISTED_OK skips the second check
# (builds of a subset, such as the Windows cross build).
function(talmirone_add_folders folder)
  cmake_parse_arguments(F "UNLISTED_OK" "" "" ${ARGN})
  foreach(entry IN LISTS F_UNPARSED_ARGUMENTS)
    if(NOT EXISTS ${folder}/${entry}/CMakeLists.txt)
      message(FATAL_ERROR "${folder}/${entry}/CMakeLists.txt is missing, but the build lists '${entry}'")
    endif()
    add_subdirectory(${folder}/${entry})
  endforeach()
  if(F_UNLISTED_OK)
    return()
  endif()
  file(GLOB _children LIST_DIRECTORIES true ${folder}/*)
  foreach(child IN LISTS _children)
    get_filename_component(_name ${child} NAME)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt AND NOT _name IN_LIST F_UNPARSED_ARGUMENTS)
      message(FATAL_ERROR "${child} has a CMakeLists.txt but is not listed where ${folder} adds its folders; add '${_name}' to that list")
    endif()
  endforeach()
endfunction()

# talmirone_gnu_source_options(<files...> OPTIONS <options...>): per-file options written in GCC's
# and Clang's spelling. MSVC gets none of them: its default /fp:precise neither contracts into
# fused operations nor reassociates, which is what the exact kernels need; the faster forms of the
# other files are left to its /O2.
function(talmirone_gnu_source_options)
  cmake_parse_arguments(S "" "" "OPTIONS" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set_property(SOURCE ${S_UNPARSED_ARGUMENTS} APPEND PROPERTY COMPILE_OPTIONS ${S_OPTIONS})
  endif()
endfunction()

# talmirone_export_headers(<target>): the library's public include root holds its own folder of src/
# and nothing else, so a file sees only the headers of the libraries its target links: an include
# across the layering fails to compile, besides the configure step's check. <build>/include/<target>/
# <folder> is a link to the source folder; when the folder also holds the folders of other libraries
# (subfolders with a CMakeLists.txt of their own, such as platform/socket) it is a folder of links to
# each of its own entries instead. Where no link can be made (Windows without the right to create one)
# the root is src/ and only the configure step's check holds.
function(talmirone_export_headers target)
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(_root ${CMAKE_BINARY_DIR}/include/${target})
  set(_exported ${_root}/${_folder})
  # A link an earlier layout left where a folder now goes would lead into the sources: removed.
  string(REPLACE "/" ";" _parts "${_folder}")
  list(POP_BACK _parts)
  set(_path ${_root})
  foreach(part IN LISTS _parts)
    string(APPEND _path /${part})
    if(IS_SYMLINK ${_path})
      file(REMOVE ${_path})
    endif()
  endforeach()
  get_filename_component(_parent ${_exported} DIRECTORY)
  file(MAKE_DIRECTORY ${_parent})
  # CONFIGURE_DEPENDS: an entry added to the folder later gets its link at the next build.
  file(GLOB _entries LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(_own "")
  set(_holds_others FALSE)
  foreach(entry IN LISTS _entries)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${entry}/CMakeLists.txt)
      set(_holds_others TRUE)
      if(IS_SYMLINK ${_exported}/${entry})
        file(REMOVE ${_exported}/${entry})
      endif()
    else()
      list(APPEND _own ${entry})
    endif()
  endforeach()
  set(_failed "")
  if(NOT _holds_others)
    set(_link_target "")
    if(IS_SYMLINK ${_exported})
      file(READ_SYMLINK ${_exported} _link_target)
    endif()
    if(NOT _link_target STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      if(IS_SYMLINK ${_exported})
        file(REMOVE ${_exported})
      else()
        file(REMOVE_RECURSE ${_exported})  # a folder of links of an earlier layout (links are not followed)
      endif()
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${_exported} RESULT _failed SYMBOLIC)
    endif()
  else()
    if(IS_SYMLINK ${_exported})
      file(REMOVE ${_exported})
    endif()
    file(MAKE_DIRECTORY ${_exported})
    foreach(entry IN LISTS _own)
      if(NOT IS_SYMLINK ${_exported}/${entry} AND NOT _failed)
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${entry} ${_exported}/${entry} RESULT _failed SYMBOLIC)
      endif()
    endforeach()
  endif()
  if(_failed)
    message(STATUS "${target}: no link for its include root (${_failed}); it exports all of src/")
    set(_root ${PROJECT_SOURCE_DIR}/src)
  endif()
  target_include_directories(${target} PUBLIC ${_root})
endfunction()
