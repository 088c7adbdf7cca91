# Per-channel capture and segmentation.
list(APPEND TALMIRONE_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/audio_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utterance_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/segmenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pass_through.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utterance_files.cpp
)
list(APPEND TALMIRONE_ENGINE_LIBS talmirone_audio talmirone_vad)
