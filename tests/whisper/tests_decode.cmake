# Decoding side of the speech runtime: unit tests on scripted logits and synthetic data.
talmirone_add_test(test_whisper_decode
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_text_and_audio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_decoding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_machine_speed.cpp
  LIBS talmirone_whisper talmirone_sndfile
  LABELS unit
  TIMEOUT 120)
if(NOT WIN32)  # pins the process with sched_setaffinity
  target_sources(test_whisper_decode PRIVATE ${CMAKE_CURRENT_LIST_DIR}/test_thread_count.cpp)
endif()

# With the real base model from the test hub cache (scripts/assets: the CTranslate2 form and the
# original checkpoint) and speech made by espeak-ng and sox during the run.
talmirone_add_test(test_whisper_transcribe
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_transcribe_real.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_checkpoint_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/speech_fixtures.cpp
  LIBS talmirone_whisper nlohmann_json::nlohmann_json
  LABELS unit slow
  PROCESSORS 4
  TIMEOUT 600)
add_dependencies(test_whisper_transcribe talmirone-transcribe)
# One transcription with oneDNN capped below VNNI gives the same words.
talmirone_add_test_rerun(test_whisper_transcribe test_whisper_transcribe_avx2 ENV ONEDNN_MAX_CPU_ISA=AVX2
  ARGS --gtest_filter=RealModel.SentencesGiveTheirWordsAndLanguage)
