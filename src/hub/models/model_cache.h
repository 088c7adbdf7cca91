#pragma once
// The Whisper model cache: where it is and what is in it, laid out as the hub's own client lays it
// out:
//   <root>/models--<namespace>--<name>/refs/main              (the commit)
//   <root>/models--<namespace>--<name>/snapshots/<commit>/... (the files, links into blobs/)
//   <root>/models--<namespace>--<name>/blobs/<etag>
// Which repositories a size name has is the table of model_sources.h. A configured model is a size
// name, a repository id or a local folder. Pure file-system queries that read the environment on
// every call; safe from any thread.
#include <filesystem>
#include <optional>
#include <string>

#include "hub/models/model_sources.h"

namespace talmirone::hub {

// What a configured model names.
enum class ModelReference { size, repository, folder, invalid };

// A known size name; else an absolute path (a folder of the user's choice); else a valid repository
// id; else invalid. Nothing invalid ever becomes part of a path or an address.
ModelReference model_reference_kind(const std::string& model);

// The cache root, found as the hub's own client finds it: $HF_HUB_CACHE, else $HUGGINGFACE_HUB_CACHE
// (its older name), else $HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub, else
// <home>/.cache/huggingface/hub (home: platform::home_dir()). A leading "~" in a variable stands for
// the home folder.
std::filesystem::path hub_cache_root();

// The cache entry names a model may have, in look-up order: every source of a size name, the one
// entry of a repository id, none for a folder.
std::vector<std::string> model_entry_names(const std::string& model);

// Presence test: the first existing cache entry of the model, or nothing (a folder: the folder
// itself when it exists). Only the entry's existence counts: an empty or broken-off entry is still
// "present" (the fetch then completes it).
std::optional<std::filesystem::path> find_whisper_model_entry(
    const std::string& model, const std::filesystem::path& root = hub_cache_root());

// The loadable snapshot folder (one holding a model of either layout) of a model. A folder holding
// a model is returned as it is; a size name or repository id is resolved in root: refs/main names
// the snapshot; when refs/main is missing or names no snapshot with a model, the snapshot holding a
// model is taken (the newest if several).
std::optional<std::filesystem::path> locate_whisper_model(
    const std::string& model, const std::filesystem::path& root = hub_cache_root());

}  // namespace talmirone::hub
