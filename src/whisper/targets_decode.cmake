# Developer tool: transcribes WAV files with one model load (tests and benchmarks drive it).
add_executable(talmirone-transcribe ${CMAKE_CURRENT_LIST_DIR}/tools/transcribe_main.cpp)
talmirone_target_defaults(talmirone-transcribe)
target_link_libraries(talmirone-transcribe PRIVATE talmirone_whisper talmirone_hub)
set_target_properties(talmirone-transcribe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
