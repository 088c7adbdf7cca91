#pragma once
// The Whisper model cache: the hub's cache layout under the user's home folder
// (<home>/.cache/huggingface/hub/models--<publisher>--faster-whisper-<size>/ with blobs/,
// snapshots/<revision>/ and refs/main). Pure file-system queries; safe from any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace talmirone::hub {

// "<publisher>/faster-whisper-<size>".
std::string whisper_repo_id(const std::string& size, const std::string& publisher = "Systran");

// "models--<org>--<name>" for a repository id "<org>/<name>".
std::string repo_folder_name(const std::string& repo_id);

// <home>/.cache/huggingface/hub (home: platform::home_dir(), USERPROFILE when set).
std::filesystem::path hub_cache_root();

// The first existing cache entry of the model under any publisher (whisper::model_publishers(),
// in that order), or nothing. Only the entry's
// existence counts: an empty or broken-off entry is still "present".
std::optional<std::filesystem::path> find_whisper_model_entry(const std::string& size,
                                                              const std::filesystem::path& root = hub_cache_root());

}  // namespace talmirone::hub
