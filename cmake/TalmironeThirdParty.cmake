# The outside libraries our folders link under a name of their own: PortAudio (audio/devices),
# libsndfile (audio/files), libzip (vad) and utf8proc (engine). Found by name on Windows (vcpkg, or
# another folder on CMAKE_PREFIX_PATH), through pkg-config elsewhere (Debian's CMake package of
# libzip names tools that come in packages of their own). The Qt-free build needs none of them.
if(WIN32)
  talmirone_import_library(talmirone_portaudio NAMES portaudio portaudio_x64 HEADER portaudio.h)
  talmirone_import_library(talmirone_sndfile NAMES sndfile HEADER sndfile.h)
  talmirone_import_library(talmirone_libzip NAMES zip HEADER zip.h)
  talmirone_import_library(talmirone_utf8proc NAMES utf8proc HEADER utf8proc.h)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TALMIRONE_PORTAUDIO REQUIRED IMPORTED_TARGET GLOBAL portaudio-2.0)
  pkg_check_modules(TALMIRONE_SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
  pkg_check_modules(TALMIRONE_LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
  pkg_check_modules(TALMIRONE_UTF8PROC REQUIRED IMPORTED_TARGET GLOBAL libutf8proc)
  add_library(talmirone_portaudio ALIAS PkgConfig::TALMIRONE_PORTAUDIO)
  add_library(talmirone_sndfile ALIAS PkgConfig::TALMIRONE_SNDFILE)
  add_library(talmirone_libzip ALIAS PkgConfig::TALMIRONE_LIBZIP)
  add_library(talmirone_utf8proc ALIAS PkgConfig::TALMIRONE_UTF8PROC)
endif()
