# Decoding side of the speech runtime: unit tests on scripted logits and synthetic data.
talmirone_add_test(test_whisper_decode
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_text_and_audio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_decoding.cpp
  LIBS talmirone_whisper ${TALMIRONE_SNDFILE_LIB}
  LABELS unit
  TIMEOUT 120)
