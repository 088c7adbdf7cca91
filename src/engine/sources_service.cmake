# The dual-channel service, its text filters and the adaptive pause and beam controllers.
list(APPEND TALMIRONE_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/text_words.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hallucination_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/echo_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adaptive_pause.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adaptive_beam.cpp
)
