# Decoding side of the speech runtime: tokenizer, decoding procedure, transcription.
find_package(ZLIB REQUIRED)
list(APPEND TALMIRONE_WHISPER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tokenizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compression.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decoding/logit_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decoding/search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decoding/generate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decoding/fallback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decoding/segments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcribe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_speed.cpp
)
list(APPEND TALMIRONE_WHISPER_LIBS ZLIB::ZLIB talmirone_audio_file)
# Log probabilities and beam scores follow the reference runtime's float arithmetic exactly.
talmirone_gnu_source_options(${CMAKE_CURRENT_LIST_DIR}/decoding/logit_rules.cpp ${CMAKE_CURRENT_LIST_DIR}/decoding/search.cpp
  OPTIONS -ffp-contract=off)
