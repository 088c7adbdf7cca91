#include "whisper/checkpoint_tensors.h"

#include "platform/paths.h"
#include "whisper/model.h"
#include "whisper/model_side_files.h"

namespace talmirone::whisper {

namespace fs = std::filesystem;

namespace {

// A shard must be a file of the folder itself: the index is outside input and may not point
// anywhere else.
bool plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

CheckpointTensors::CheckpointTensors(const fs::path& folder) {
    const fs::path single = folder / "model.safetensors", index = folder / "model.safetensors.index.json";
    std::error_code ec;
    if (fs::exists(single, ec) || !fs::exists(index, ec)) {
        main_file_ = platform::path_to_utf8(single);
        files_.push_back(std::make_unique<SafetensorsFile>(single));
        for (const auto& [name, entry] : files_.back()->entries()) where_.emplace(name, files_.back().get());
        return;
    }
    main_file_ = platform::path_to_utf8(index);
    const nlohmann::json j = read_json(index, true);
    if (!j.is_object() || !j.contains("weight_map") || !j["weight_map"].is_object())
        throw ModelLoadError(main_file_ + ": no \"weight_map\" table");
    std::map<std::string, const SafetensorsFile*> shards;
    for (const auto& [tensor, shard] : j["weight_map"].items()) {
        if (!shard.is_string() || !plain_file_name(shard.get<std::string>()))
            throw ModelLoadError(main_file_ + ": tensor " + tensor + " names no file of the model folder");
        const std::string shard_name = shard.get<std::string>();
        auto it = shards.find(shard_name);
        if (it == shards.end()) {
            files_.push_back(std::make_unique<SafetensorsFile>(folder / platform::utf8_to_path(shard_name)));
            it = shards.emplace(shard_name, files_.back().get()).first;
        }
        if (!it->second->find(tensor))
            throw ModelLoadError(it->second->file_name() + ": lacks tensor " + tensor + " that " +
                                 main_file_ + " places there");
        where_.emplace(tensor, it->second);
    }
}

const SafetensorsEntry* CheckpointTensors::find(const std::string& name) const {
    auto it = where_.find(name);
    return it == where_.end() ? nullptr : it->second->find(name);
}

const std::string& CheckpointTensors::file_name(const std::string& name) const {
    auto it = where_.find(name);
    return it == where_.end() ? main_file_ : it->second->file_name();
}

void CheckpointTensors::read_floats(const std::string& name, std::uint64_t first, std::size_t count,
                                    float* dst) const {
    auto it = where_.find(name);
    if (it == where_.end()) throw ModelLoadError(main_file_ + ": missing tensor " + name);
    it->second->read_floats(name, first, count, dst);
}

}  // namespace talmirone::whisper
