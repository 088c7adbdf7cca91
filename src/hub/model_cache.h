#pragma once
// The Whisper model cache: where it is, which model names exist, and what is in it. Laid out as the
// hub's own client lays it out:
//   <root>/models--<publisher>--faster-whisper-<size>/refs/main        (revision string)
//   <root>/models--<publisher>--faster-whisper-<size>/snapshots/<revision>/model.bin ...
//   <root>/models--<publisher>--faster-whisper-<size>/blobs/<etag>
// Publishers are tried in order: Systran, then guillaumekln. Pure file-system queries that read the
// environment on every call; safe from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talmirone::hub {

// The size names a configuration may hold ("tiny" ... "large-v3"), in the order they are offered.
const std::vector<std::string>& known_whisper_models();
bool is_known_whisper_model(const std::string& name);

// The hub publishers whose repositories carry the faster-whisper names, in look-up order.
const std::vector<std::string>& model_publishers();

// "<publisher>/faster-whisper-<size>".
std::string whisper_repo_id(const std::string& size, const std::string& publisher = "Systran");

// "models--<org>--<name>" for a repository id "<org>/<name>".
std::string repo_folder_name(const std::string& repo_id);

// The cache root, found as the hub's own client finds it: $HF_HUB_CACHE, else $HUGGINGFACE_HUB_CACHE
// (its older name), else $HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub, else
// <home>/.cache/huggingface/hub (home: platform::home_dir()). A leading "~" in a variable stands for
// the home folder.
std::filesystem::path hub_cache_root();

// Presence test: the first existing cache entry of the model under any publisher, or nothing. Only
// the entry's existence counts: an empty or broken-off entry is still "present" (the fetch then
// completes it).
std::optional<std::filesystem::path> find_whisper_model_entry(
    const std::string& size, const std::filesystem::path& root = hub_cache_root());

// The loadable snapshot folder (one holding model.bin) of a model. size_or_folder: a folder holding
// model.bin is returned as it is; otherwise it is a size name resolved in root: refs/main names the
// snapshot; when refs/main is missing or names no snapshot with a model, the snapshot holding
// model.bin is taken (the newest if several). A size name is never used as a path component unless
// it is a plain name (no '/', '\\', ':', "..").
std::optional<std::filesystem::path> locate_whisper_model(
    const std::string& size_or_folder, const std::filesystem::path& root = hub_cache_root());

}  // namespace talmirone::hub
