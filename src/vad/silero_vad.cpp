#include "vad/silero_vad.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "core/log.h"
#include "platform/paths.h"
#include "vad/model_fetch.h"
#include "vad/silero_network.h"

namespace talmirone {
namespace {

// Shortest decimal form that reads back to the same value (0.45, 0.2).
std::string shortest(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

int window_for(int sample_rate) { return sample_rate == 8000 ? 256 : 512; }

// Puts the shipped file into the cache when the cache has none, so that a first call needs no
// network. Copied under a name of its own and renamed into place: a half-copied file is never seen.
// The checksum test that follows decides whether it is used.
void seed_from_shipped(const std::filesystem::path& cached, const std::filesystem::path& shipped) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (shipped.empty() || fs::exists(cached, ec) || !fs::is_regular_file(shipped, ec)) return;
    fs::create_directories(cached.parent_path());
    fs::path partial = cached;
    partial += ".copy";
    try {
        fs::copy_file(shipped, partial, fs::copy_options::overwrite_existing);
        // The cache's copy is the cache's own: writable, so that a bad one can be removed again.
        fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        fs::rename(partial, cached);
        log::engine().info("Silero VAD Modell aus dem Programmordner übernommen: " +
                           platform::path_to_utf8(shipped));
    } catch (const std::exception& e) {
        fs::remove(partial, ec);
        log::engine().warning("Silero VAD Modell konnte nicht aus dem Programmordner übernommen werden: " +
                              std::string(e.what()));
    }
}

}  // namespace

VadInitError::VadInitError(const std::string& cause)
    : std::runtime_error("Silero VAD Initialisierung fehlgeschlagen: " + cause) {}

struct SileroVAD::Model {
    std::unique_ptr<vad::SileroNetwork> network;
};

SileroVAD::SileroVAD(double t, const SileroVadSource& source) : threshold(t) {
    log::engine().info("Initialisiere Silero VAD (threshold=" + shortest(threshold) + ")...");
    try {
        std::filesystem::create_directories(source.torch_hub_dir);
        const auto hub = std::filesystem::absolute(source.torch_hub_dir);
        log::engine().info("Torch Hub Verzeichnis: " + platform::path_to_utf8(hub));
        const auto file = model_path(hub);
        seed_from_shipped(file, source.shipped_file);
        try {
            ensure_verified_model(file, source.model_url, known_model_hashes());
        } catch (const std::exception& e) {
            // Said in terms of files: where the model belongs and where the program's own copy is.
            log::engine().error(e.what());
            throw std::runtime_error("Die Datei '" + file.filename().string() + "' fehlt im Ordner " +
                                     platform::path_to_utf8(file.parent_path()) +
                                     " und konnte weder aus dem " + "Programmordner (" +
                                     platform::path_to_utf8(source.shipped_file) +
                                     ") übernommen noch heruntergeladen werden.");
        }

        auto m = std::make_unique<Model>();
        m->network = std::make_unique<vad::SileroNetwork>(
            std::make_shared<const vad::SileroWeights>(vad::read_silero_model(file)));
        model = std::move(m);
        log::engine().info("✓ Silero VAD erfolgreich geladen");
    } catch (const std::exception& e) {
        log::engine().error(std::string("❌ Silero VAD konnte nicht geladen werden: ") + e.what());
        log::engine().traceback(e);
        throw VadInitError(e.what());
    }
}

SileroVAD::~SileroVAD() = default;

bool SileroVAD::is_speech(std::span<const float> block, int sample_rate) {
    return exceeds_threshold(speech_probability(block, sample_rate), threshold);
}

float SileroVAD::speech_probability(std::span<const float> block, int sample_rate) {
    if (!model) throw std::runtime_error("Silero VAD model not loaded");
    const std::size_t window = static_cast<std::size_t>(window_for(sample_rate));
    // The window that ends with this block: kept samples of earlier blocks in front (zeros at first).
    std::vector<float>& input = window_;
    input.assign(window, 0.0f);
    const std::size_t from_block = std::min(window, block.size());
    std::copy(block.end() - static_cast<std::ptrdiff_t>(from_block), block.end(),
              input.end() - static_cast<std::ptrdiff_t>(from_block));
    const std::size_t from_context = std::min(window - from_block, context_.size());
    std::copy(context_.end() - static_cast<std::ptrdiff_t>(from_context), context_.end(),
              input.end() - static_cast<std::ptrdiff_t>(from_block + from_context));
    // Keep the newest `window` samples of the stream for the next call.
    context_.insert(context_.end(), block.begin(), block.end());
    if (context_.size() > window)
        context_.erase(context_.begin(), context_.end() - static_cast<std::ptrdiff_t>(window));

    return model->network->run(input, sample_rate);
}

void SileroVAD::reset_states() {
    context_.clear();
    if (model) model->network->reset();
}

std::filesystem::path SileroVAD::model_path(const std::filesystem::path& torch_hub_dir) {
    return torch_hub_dir / "snakers4_silero-vad_master" / "src" / "silero_vad" / "data" / "silero_vad.jit";
}

std::filesystem::path SileroVAD::shipped_model_file() {
    return platform::executable_dir() / "silero_vad.jit";
}

std::string SileroVAD::default_model_url() {
    if (const char* url = std::getenv("TALMIRONE_SILERO_VAD_URL"); url && *url) return url;
    return "https://raw.githubusercontent.com/snakers4/silero-vad/v6.2/src/silero_vad/data/silero_vad.jit";
}

const std::vector<std::string>& SileroVAD::known_model_hashes() {
    // Release 6.2 of the TorchScript model.
    static const std::vector<std::string> hashes{
        "e1122837f4154c511485fe0b9c64455f7b929c96fbb8d79fbdb336383ebd3720"};
    return hashes;
}

}  // namespace talmirone
