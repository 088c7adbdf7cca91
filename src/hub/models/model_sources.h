#pragma once
// Where a Whisper model comes from: the one table of hub repositories per size name, in the order
// they are tried, with the layout each one holds and the files of that layout a model needs. Every
// part of the program that spells a repository name takes it from here (presence test, fetch, the
// window's help text, the uninstaller). Also the hub's rules for repository ids and the check of a
// local folder's layout. Pure functions; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talmirone::hub {

// How a model folder is laid out: the CTranslate2 conversion (model.bin, config.json,
// vocabulary.*) or the original checkpoint as the transformers library publishes it
// (model.safetensors, config.json, generation_config.json, tokenizer.json).
enum class ModelLayout { ctranslate2, transformers };

const char* layout_name(ModelLayout layout);

struct ModelSource {
    std::string repo_id;  // "<namespace>/<name>"
    ModelLayout layout;
    bool fetched;  // false: only used when already in the cache, never downloaded
};

// The size names a configuration may hold ("tiny" ... "large-v3"), in the order they are offered.
const std::vector<std::string>& known_whisper_models();
bool is_known_whisper_model(const std::string& name);

// What a size costs the user: the approximate download of its first fetched source (the CTranslate2
// conversion), in decimal megabytes. The one place these numbers live: the settings' menu, the
// installer's pages and the installed README.txt state them from here.
struct WhisperModelSize {
    const char* name;
    int download_megabytes;
};
// The sizes the settings' menu offers, smallest first.
const std::vector<WhisperModelSize>& offered_whisper_models();
// The download of any known size name (the English-only variants and "large" included), or nothing.
std::optional<int> whisper_model_megabytes(const std::string& name);
// A download size as people read it, German number format: "75 MB", "484 MB", "1,5 GB", "3,1 GB".
std::string approximate_size_text(int megabytes);

// The sources of a known size name, in look-up order; empty for any other name (nothing that is not
// a known size ever becomes part of a repository id).
std::vector<ModelSource> whisper_model_sources(const std::string& size);

// Every source of every known size: what the uninstaller may remove.
std::vector<ModelSource> all_whisper_model_sources();

// A repository id as the hub accepts it: "<namespace>/<name>", each part of letters, digits, '-',
// '_' and '.', starting and ending with a letter or digit, without "--" or "..", not ending in
// ".git", 96 characters at most.
bool is_valid_repo_id(const std::string& repo_id);

// "models--<namespace>--<name>" for a valid repository id.
std::string repo_folder_name(const std::string& repo_id);

// Whether a file of a repository in this layout belongs to the model (the public repositories also
// carry other frameworks' weights, which are never fetched).
bool is_model_file(ModelLayout layout, const std::string& path);

// The files that mark a folder (or a file list) as holding a model of the layout.
const std::vector<std::string>& required_model_files(ModelLayout layout);

// The layout of a folder holding a loadable model of either layout, or nothing.
std::optional<ModelLayout> folder_layout(const std::filesystem::path& dir);

// The layout a repository's file list holds (model.bin: ctranslate2; model.safetensors or its
// shards: transformers), or nothing.
std::optional<ModelLayout> listing_layout(const std::vector<std::string>& paths);

}  // namespace talmirone::hub
