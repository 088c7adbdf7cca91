// Speech and noise test files made on the spot with espeak-ng and sox (16 kHz mono 16-bit), the
// test model folder from the hub cache the asset script lays out, and word error rates.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talmirone::whisper::fixtures {

// <hub root>/models--Systran--faster-whisper-<size>/snapshots/<rev>; the root is
// TALMIRONE_TEST_HUB, else ~/.cache/talmirone-test-assets/hub. Empty when absent.
std::filesystem::path test_hub_root();
std::filesystem::path test_model_folder(const std::string& size);
// <hub root>/models--openai--whisper-<size>/snapshots/<commit> (the original checkpoint, fetched by
// scripts/assets); empty when absent.
std::filesystem::path test_checkpoint_folder(const std::string& size);

// Speaks the text with the espeak-ng voice ("de", "en") into file; throws when the tools fail.
void make_speech(const std::string& voice, const std::string& text, const std::filesystem::path& file);
// sox synthesis: "silence" (digital zeros), or a noise kind ("whitenoise", "pinknoise",
// "brownnoise") at the given volume; seconds long.
void make_sound(const std::string& kind, double volume, double seconds, const std::filesystem::path& file);

// Word error rate of hypothesis against reference: edit distance over words (lower case,
// punctuation removed) divided by the number of reference words.
double word_error_rate(const std::string& reference, const std::string& hypothesis);
std::vector<std::string> normalized_words(const std::string& text);

}  // namespace talmirone::whisper::fixtures
