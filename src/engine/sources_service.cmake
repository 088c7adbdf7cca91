# The dual-channel service, its text filters and the adaptive pause and beam controllers.
list(APPEND TALMIRONE_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/text_words.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hallucination_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/echo_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adaptive_pause.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adaptive_beam.cpp
  ${CMAKE_CURRENT_LIST_DIR}/draft_governor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/draft_captions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/caller_first.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recogniser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_service_dual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_service_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_service_text.cpp
)
# utf8proc folds case and normalises the recognised texts the filters compare.
if(WIN32)
  talmirone_import_library(talmirone_utf8proc NAMES utf8proc HEADER utf8proc.h)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TALMIRONE_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  add_library(talmirone_utf8proc ALIAS PkgConfig::TALMIRONE_UTF8PROC)
endif()
list(APPEND TALMIRONE_ENGINE_LIBS talmirone_whisper talmirone_hub talmirone_core talmirone_utf8proc)
