#pragma once
// The Whisper model cache: the hub's cache layout under the user's home folder
// (<home>/.cache/huggingface/hub/models--<publisher>--faster-whisper-<size>/ with blobs/,
// snapshots/<revision>/ and refs/main). Pure file-system queries; safe from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talmirone::hub {

// The publishers whose repositories hold the Whisper conversions, in the order they are tried.
// The first one is where missing models are fetched from.
const std::vector<std::string>& whisper_publishers();

// "<publisher>/faster-whisper-<size>".
std::string whisper_repo_id(const std::string& size, const std::string& publisher = "Systran");

// "models--<org>--<name>" for a repository id "<org>/<name>".
std::string repo_folder_name(const std::string& repo_id);

// <home>/.cache/huggingface/hub (home: platform::home_dir(), USERPROFILE when set).
std::filesystem::path hub_cache_root();

// The first existing cache entry of the model under any publisher, or nothing. Only the entry's
// existence counts: an empty or broken-off entry is still "present".
std::optional<std::filesystem::path> find_whisper_model_entry(const std::string& size,
                                                              const std::filesystem::path& root = hub_cache_root());

// The snapshot folder that refs/main names, when it holds a model.bin; nothing otherwise.
std::optional<std::filesystem::path> complete_snapshot(const std::filesystem::path& repo_entry);

// The usable snapshot of the model under any publisher, or nothing.
std::optional<std::filesystem::path> find_whisper_snapshot(const std::string& size,
                                                           const std::filesystem::path& root = hub_cache_root());

}  // namespace talmirone::hub
