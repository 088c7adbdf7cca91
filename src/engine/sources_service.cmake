# The dual-channel service, its text filters and the adaptive pause and beam controllers.
list(APPEND TALMIRONE_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/text_words.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hallucination_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/echo_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adaptive_pause.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adaptive_beam.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_service_dual.cpp
)
list(APPEND TALMIRONE_ENGINE_LIBS talmirone_whisper talmirone_hub talmirone_core)
