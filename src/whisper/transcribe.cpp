#include "whisper/transcribe.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace talmirone::whisper {

int default_transcription_threads() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores / 2, 1, 4);
}

TranscriptionResult transcribe(std::shared_ptr<const WhisperModel> model, const std::vector<float>&,
                               const TranscribeOptions&) {
  if (!model) throw std::runtime_error("transcribe: no model loaded");
  throw std::runtime_error("transcribe: decoder not available yet");
}

TranscriptionResult transcribe_file(std::shared_ptr<const WhisperModel> model, const std::filesystem::path&,
                                    const TranscribeOptions&) {
  if (!model) throw std::runtime_error("transcribe: no model loaded");
  throw std::runtime_error("transcribe: decoder not available yet");
}

}  // namespace talmirone::whisper
