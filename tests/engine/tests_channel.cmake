# AudioChannel on virtual devices with the real Silero model.
talmirone_add_test(audio_channel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_channel_test.cpp ${CMAKE_CURRENT_LIST_DIR}/segmenter_test.cpp
  LIBS talmirone_engine talmirone_audio talmirone_vad talmirone_core
  LABELS unit
  TIMEOUT 300)

# The same channel on the real-time virtual cable (PulseAudio null sink): shares the one server.
talmirone_add_test(audio_channel_pulse_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_channel_pulse_test.cpp
  LIBS talmirone_engine talmirone_audio talmirone_vad talmirone_core
  LABELS realtime
  TIMEOUT 300)

# The temporary utterance files (their registry is process-wide, so they get a program of their own).
talmirone_add_test(utterance_files_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utterance_files_test.cpp
  LIBS talmirone_engine talmirone_audio
  LABELS unit)
