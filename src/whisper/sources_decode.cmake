# Decoding side of the speech runtime: tokenizer, decoding procedure, transcription, WAV input.
list(APPEND TALMIRONE_WHISPER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/transcribe.cpp
)
