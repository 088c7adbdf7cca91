# The dual-channel service: text filters and adaptive controllers (unit), the service with real
# models, and the scripted two-party call.

# The service tests' shared set-up (scratch configuration, test hub, Silero model, scripted calls), built
# once for the tests below and the service and gate benchmarks.
add_library(talmirone_service_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/service_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scripted_recogniser.cpp)
talmirone_target_defaults(talmirone_service_fixture)
target_include_directories(talmirone_service_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(talmirone_service_fixture PUBLIC talmirone_engine talmirone_test_support)

talmirone_add_test(engine_service_filters_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_text_filters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_hallucination_gate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_adaptive.cpp
  LIBS talmirone_engine
  LABELS unit)

# The service with the real base Whisper model (test hub cache) and the real Silero model.
talmirone_add_test(engine_service_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_audio_service_dual.cpp
  LIBS talmirone_service_fixture
  LABELS unit slow
  PROCESSORS 4
  TIMEOUT 600)

# A scripted two-party call through PulseAudio-backed virtual devices, paced in real time.
talmirone_add_test(engine_scripted_call_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_scripted_call.cpp
  LIBS talmirone_service_fixture
  LABELS realtime slow
  PROCESSORS 4
  TIMEOUT 600)

# Calls replayed in audio time on the file devices against the offline text of the same clips (real
# base model): long speech in pieces, first words kept.
talmirone_add_test(engine_call_replay_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_call_replay.cpp
    ${PROJECT_SOURCE_DIR}/tests/whisper/speech_fixtures.cpp
  LIBS talmirone_service_fixture
  LABELS unit slow
  PROCESSORS 4
  TIMEOUT 600)
target_include_directories(engine_call_replay_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/whisper)

# A call in a user-data folder and a temporary folder named with "ü", "Ł" and "Д".
talmirone_add_test(engine_unicode_folders_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_unicode_folders.cpp
  LIBS talmirone_service_fixture
  LABELS unit slow
  PROCESSORS 4
  TIMEOUT 600)

# The service taken down while a transcription runs.
talmirone_add_test(engine_teardown_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_service_teardown.cpp
  LIBS talmirone_service_fixture
  LABELS unit slow
  PROCESSORS 4
  TIMEOUT 300)

# The text path replayed in audio time with scripted texts (real Silero, no Whisper): speculative
# finals, the caller first, the echo filter in either order.
talmirone_add_test(engine_text_path_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_text_path_replay.cpp
  LIBS talmirone_service_fixture
  LABELS unit
  TIMEOUT 300)
