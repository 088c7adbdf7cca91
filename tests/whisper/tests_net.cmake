# Network side of the speech runtime: loader, int8 kernels, features, encoder/decoder on the real base model.
talmirone_add_test(test_whisper_net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_whisper_net.cpp ${CMAKE_CURRENT_LIST_DIR}/test_whisper_net_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_checkpoint_loader.cpp
  LIBS talmirone_whisper talmirone_hub
  LABELS unit slow
  PROCESSORS 4
  ENV "TALMIRONE_NET_FIXTURES=${CMAKE_CURRENT_LIST_DIR}/fixtures"
  TIMEOUT 600)

# The test again as <test>_avx2 with oneDNN capped at AVX2 (no VNNI, as on many users' CPUs), in its
# own scratch folder.
talmirone_add_test_rerun(test_whisper_net test_whisper_net_avx2 ENV ONEDNN_MAX_CPU_ISA=AVX2)
