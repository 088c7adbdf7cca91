# Network side of the speech runtime: loader, int8 kernels, features, encoder/decoder on the real base model.
talmirone_add_test(test_whisper_net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_whisper_net.cpp ${CMAKE_CURRENT_LIST_DIR}/test_whisper_net_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_checkpoint_loader.cpp
  LIBS talmirone_whisper talmirone_hub
  ENV "TALMIRONE_NET_FIXTURES=${CMAKE_CURRENT_LIST_DIR}/fixtures"
  TIMEOUT 600)

# talmirone_whisper_isa_rerun(<test> <isa> [gtest arguments]): the test again as <test>_<isa> with oneDNN
# capped at that instruction set (e.g. AVX2: no VNNI, as on many users' CPUs), in its own scratch folder.
function(talmirone_whisper_isa_rerun test isa)
  string(TOLOWER "${test}_${isa}" name)
  add_test(NAME ${name} COMMAND ${test} ${ARGN})
  foreach(prop ENVIRONMENT LABELS TIMEOUT)
    get_test_property(${test} ${prop} value)
    set(${prop} "${value}")
  endforeach()
  list(TRANSFORM ENVIRONMENT REPLACE "^TALMIRONE_TEST_TMP=.*" "TALMIRONE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp/${name}")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ENVIRONMENT};ONEDNN_MAX_CPU_ISA=${isa}" LABELS "${LABELS}"
    TIMEOUT ${TIMEOUT})
endfunction()
talmirone_whisper_isa_rerun(test_whisper_net AVX2)
