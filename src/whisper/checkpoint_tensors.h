// The tensors of a checkpoint in the transformers layout: one model.safetensors, or the shards that
// model.safetensors.index.json names (larger checkpoints are split so). Every file is opened and its
// header checked at construction; a shard name that is not a plain file name in the folder, an
// index entry whose shard lacks the tensor, or a tensor found in two shards is refused.
//
// Thread safety: read_floats() may be called from several threads at once; the rest is read-only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "whisper/safetensors_file.h"

namespace talmirone::whisper {

class CheckpointTensors {
public:
    // Throws ModelLoadError naming the file and the fault.
    explicit CheckpointTensors(const std::filesystem::path& folder);

    // The tensor's entry; nullptr when the checkpoint has no such tensor.
    const SafetensorsEntry* find(const std::string& name) const;
    // The file a message about a tensor names: its shard, or the weights file or index when the
    // tensor is missing.
    const std::string& file_name(const std::string& name) const;
    void read_floats(const std::string& name, std::uint64_t first, std::size_t count, float* dst) const;

private:
    std::vector<std::unique_ptr<SafetensorsFile>> files_;
    std::map<std::string, const SafetensorsFile*> where_;  // tensor -> file
    std::string main_file_;                                // model.safetensors or the index
};

}  // namespace talmirone::whisper
