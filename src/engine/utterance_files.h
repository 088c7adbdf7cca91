#pragma once
// The temporary WAV files that carry utterances to the recogniser. They hold the voices of a call, so
// none may outlive its use: each is removed after its transcription, every file still in use is
// removed when the program quits, and files that a crash left behind are removed at the next start.
// The files carry the name prefix kUtteranceFilePrefix, so only our own files are ever touched.
// Any thread.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace talmirone::utterance_files {

inline constexpr const char* kUtteranceFilePrefix = "talmirone-utterance-";

// Writes the samples as a new mono 16-bit WAV file "<prefix>XXXXXXXX.wav" in `folder` and notes it
// as in use. Throws std::runtime_error when the file cannot be written, and after remove_in_use().
std::filesystem::path write(const std::filesystem::path& folder, std::span<const float> samples,
                            int sample_rate);

// Deletes a file of write() and forgets it. Throws std::filesystem::filesystem_error when it stays.
void remove(const std::filesystem::path& file);

// At quit: deletes every file still in use and refuses new ones from then on (a transcription
// that still runs has read its file already). Returns how many were deleted.
std::size_t remove_in_use();

// At start: deletes the files with our prefix that an earlier run left in `folder` (after a crash
// or a forced end). Other files are not touched. Returns how many were deleted.
std::size_t remove_leftovers(const std::filesystem::path& folder);

// Whether `name` is the name of one of our utterance files.
bool is_utterance_file_name(const std::string& name);

}  // namespace talmirone::utterance_files
