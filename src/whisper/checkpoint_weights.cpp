// The transformers layout's weights (declared in model_parts.h): model.safetensors (or its shards)
// read tensor by tensor in row blocks, each block quantized as it arrives, the separate projections written
// into the rows of the runtime's fused layers. The network's sizes come from config.json and every tensor's
// shape is checked against them.
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "platform/paths.h"
#include "whisper/checkpoint_names.h"
#include "whisper/model_parts.h"
#include "whisper/model_side_files.h"
#include "whisper/checkpoint_tensors.h"
#include "whisper/kernels/tile_pool.h"
#include "whisper/thread_budget.h"

namespace talmirone::whisper {

namespace fs = std::filesystem;

namespace {

class CheckpointSource : public WeightSource {
public:
    CheckpointSource(const CheckpointTensors& file, std::string model_prefix, bool tied)
        : f_(file), prefix_(std::move(model_prefix)), tied_(tied) {}

    std::vector<float> floats(const std::string& name, const std::vector<std::uint32_t>& shape) override {
        const std::size_t slash = name.rfind('/');
        const auto names = checkpoint_names(name.substr(0, slash), prefix_);
        const std::string tensor = names.at(0) + "." + checkpoint_leaf(name.substr(slash + 1));
        const SafetensorsEntry& e = entry(tensor, {shape.begin(), shape.end()});
        std::vector<float> v(static_cast<std::size_t>(e.elements()));
        f_.read_floats(tensor, 0, v.size(), v.data());
        return v;
    }

    QuantizedLinear linear(const std::string& prefix, int out, int in, bool with_bias) override {
        const auto parts = checkpoint_names(prefix, prefix_);
        const int rows = out / static_cast<int>(parts.size());
        const auto urows = static_cast<std::uint64_t>(rows), uin = static_cast<std::uint64_t>(in);
        std::size_t item = 4;
        for (const auto& p : parts) item = std::max(item, entry(p + ".weight", {urows, uin}).item_size);
        QuantizedLinear q = empty_linear(out, in);
        for (std::size_t i = 0; i < parts.size(); ++i)
            read_rows(parts[i] + ".weight", rows, in, item, q, static_cast<int>(i) * rows);
        if (!with_bias) return q;
        q.bias.assign(out, 0.f);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const int first = static_cast<int>(i) * rows;
            const std::string bias = parts[i] + ".bias";
            // The key projections have no bias: their rows keep zeros.
            const bool keys = parts[i].size() > 7 && parts[i].compare(parts[i].size() - 7, 7, ".k_proj") == 0;
            if (!f_.find(bias) && keys) continue;
            entry(bias, {urows});
            f_.read_floats(bias, 0, static_cast<std::size_t>(rows), q.bias.data() + first);
        }
        return q;
    }

    Projection projection() const override { return {!tied_, false}; }

private:
    // Quantizes the tensor's rows into q from row first on. A large tensor is shared among a few
    // threads, each reading and quantizing its own blocks of whole rows, so no thread waits while
    // another reads; the blocks of all threads together stay within the reader's block size.
    void read_rows(const std::string& name, int rows, int in, std::size_t item, QuantizedLinear& q,
                   int first) {
        const long long work = static_cast<long long>(rows) * in;
        const int threads = work >= (1LL << 20) ? std::min(8, hardware_threads()) : 1;
        const std::size_t row_bytes = item * static_cast<std::size_t>(in);
        const int block_rows =
            std::max(1, static_cast<int>(SafetensorsFile::kReadBlockBytes / threads / row_bytes));
        const int blocks = (rows + block_rows - 1) / block_rows;
        run_tiles(blocks, threads, [&](int b) {
            const int r = b * block_rows, n = std::min(block_rows, rows - r);
            std::vector<float> block(static_cast<std::size_t>(n) * in);
            f_.read_floats(name, static_cast<std::uint64_t>(r) * in, static_cast<std::size_t>(n) * in,
                           block.data());
            quantize_block(block.data(), first + r, n, q);
        });
    }

    const SafetensorsEntry& entry(const std::string& name, const std::vector<std::uint64_t>& shape) const {
        const SafetensorsEntry* e = f_.find(name);
        if (!e) throw ModelLoadError(f_.file_name(name) + ": missing tensor " + name);
        if (e->shape != shape)
            throw ModelLoadError(f_.file_name(name) + ": tensor " + name + " has shape " + text(e->shape) +
                                 ", expected " + text(shape));
        return *e;
    }
    static std::string text(const std::vector<std::uint64_t>& s) {
        std::string out = "[";
        for (std::size_t i = 0; i < s.size(); ++i) out += (i ? ", " : "") + std::to_string(s[i]);
        return out + "]";
    }

    const CheckpointTensors& f_;
    std::string prefix_;
    bool tied_;
};

}  // namespace

ModelParts read_checkpoint_folder(const fs::path& folder) {
    const CheckpointConfig config = read_checkpoint_config(folder / "config.json");
    ModelParts parts;
    parts.dims = config.dims;
    parts.vocabulary = read_tokenizer_vocabulary(folder / "tokenizer.json", parts.dims.n_vocab);
    parts.vocabulary_file = platform::path_to_utf8(folder / "tokenizer.json");
    parts.config = read_generation_config(folder, parts.vocabulary);
    std::error_code ec;
    parts.config_file = platform::path_to_utf8(folder / (fs::exists(folder / "generation_config.json", ec)
                                                             ? "generation_config.json"
                                                             : "config.json"));
    parts.preprocessor = read_preprocessor(folder / "preprocessor_config.json");

    const CheckpointTensors file(folder);
    // A full model keeps its encoder and decoder under "model."; one saved without its output head
    // has them at the top.
    const std::string prefix =
        file.find("model.encoder.conv1.weight") || !file.find("encoder.conv1.weight") ? "model." : "";
    CheckpointSource source(file, prefix, config.tied_output);
    assemble_weights(source, parts.dims, parts.encoder, parts.decoder);
    return parts;
}

}  // namespace talmirone::whisper
