# AudioChannel on virtual devices with the real Silero model.
talmirone_add_test(audio_channel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_channel_test.cpp
  LIBS talmirone_engine talmirone_audio talmirone_vad talmirone_core
  LABELS unit
  TIMEOUT 300)
