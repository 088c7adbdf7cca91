#pragma once
// SileroVAD: the Silero voice-activity model, its weights read from the TorchScript file of the
// model's release and run by our own network code (vad/silero_network.h). Each instance has its own
// copy of the model, so each channel keeps its own recurrent state. Construct on any thread; call
// is_speech from one thread at a time (the channel's capture thread).
//
// The model is cached in `torch_hub` (inside temp_dir) in the layout of a fetched repository:
//   torch_hub/snakers4_silero-vad_master/src/silero_vad/data/silero_vad.jit
// A missing file is copied from the pinned file shipped beside the programs (`shipped_file`) or,
// without one, downloaded once from `model_url`; only files whose SHA-256 is in known_model_hashes()
// are loaded, anything else is refused and removed from the cache.
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "vad/voice_activity.h"

namespace talmirone {

// Construction failure; what() is "Silero VAD Initialisierung fehlgeschlagen: {cause}".
class VadInitError : public std::runtime_error {
public:
    explicit VadInitError(const std::string& cause);
};

struct SileroVadSource {
    std::filesystem::path torch_hub_dir;  // the cache root (temp_dir / "torch_hub")
    std::string model_url;                // where a missing model file is fetched from
    std::filesystem::path shipped_file;   // the file shipped with the program (may be missing)
};

class SileroVAD final : public VoiceActivityModel {
public:
    // Loads (and if needed fetches) the model; logs the lines of the load. Throws VadInitError.
    SileroVAD(double threshold, const SileroVadSource& source);
    ~SileroVAD() override;
    SileroVAD(const SileroVAD&) = delete;
    SileroVAD& operator=(const SileroVAD&) = delete;

    bool is_speech(std::span<const float> block, int sample_rate) override;
    double get_threshold() const override { return threshold; }

    // Speech probability of the block. The model takes 512 samples at 16 kHz (256 at 8 kHz); a shorter
    // block is completed in front with the newest samples of the previous blocks, so 30-ms blocks of
    // 480 samples are judged on the 512 samples ending with them. Errors of the model are thrown.
    float speech_probability(std::span<const float> block, int sample_rate);
    // Clears the model's recurrent state and the kept context.
    void reset_states();

    double threshold;

    // Cache layout and sources.
    static std::filesystem::path model_path(const std::filesystem::path& torch_hub_dir);
    static std::string default_model_url();  // TALMIRONE_SILERO_VAD_URL or the public repository
    // "silero_vad.jit" beside the running program.
    static std::filesystem::path shipped_model_file();
    static const std::vector<std::string>& known_model_hashes();

private:
    struct Model;
    std::unique_ptr<Model> model;
    std::vector<float> context_;  // newest samples of the previous blocks
    std::vector<float> window_;   // the window handed to the network, kept to avoid an allocation per block
};

}  // namespace talmirone
