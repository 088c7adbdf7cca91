# Network side of the speech runtime: loader, int8 kernels, features, encoder/decoder on the real base model.
talmirone_add_test(test_whisper_net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_whisper_net.cpp ${CMAKE_CURRENT_LIST_DIR}/test_whisper_net_model.cpp
  LIBS talmirone_whisper
  ENV "TALMIRONE_NET_FIXTURES=${CMAKE_CURRENT_LIST_DIR}/fixtures"
  TIMEOUT 600)
