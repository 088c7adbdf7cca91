// Finding a model folder: an explicit folder, or a size name ("tiny", "base", "small", "medium",
// "large-v2", ...) in a Hugging Face hub cache laid out as
//   <root>/models--<publisher>--faster-whisper-<size>/refs/main        (revision string)
//   <root>/models--<publisher>--faster-whisper-<size>/snapshots/<revision>/model.bin ...
// Publishers are tried in order: Systran, then guillaumekln. Pure file-system look-up, any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talmirone::whisper {

// The hub publishers whose repositories carry the faster-whisper names, in look-up order.
const std::vector<std::string>& model_publishers();

// "models--<publisher>--faster-whisper-<size>"
std::string model_cache_entry_name(const std::string& publisher, const std::string& size);

// Default hub cache root: $HF_HUB_CACHE, else $HF_HOME/hub, else <home>/.cache/huggingface/hub
// (home: $HOME, else $USERPROFILE).
std::filesystem::path default_hub_root();

// size_or_folder: a folder holding model.bin is returned as it is. Otherwise it is taken as a size
// name and resolved in hub_root (empty = default_hub_root()): refs/main names the snapshot; when
// refs/main is missing or names no snapshot, the single snapshot holding model.bin is taken (the
// newest if several). Returns nullopt when nothing with a model.bin is found. A size name is never
// used as a path component unless it is a plain name (no '/', '\\', "..").
std::optional<std::filesystem::path> locate_model(const std::string& size_or_folder,
                                                  const std::filesystem::path& hub_root = {});

}  // namespace talmirone::whisper
