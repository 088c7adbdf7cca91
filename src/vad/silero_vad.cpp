#include "vad/silero_vad.h"

namespace talmirone {

VadInitError::VadInitError(const std::string& cause)
    : std::runtime_error("Silero VAD Initialisierung fehlgeschlagen: " + cause) {}

struct SileroVAD::Model {};

SileroVAD::SileroVAD(double t, const SileroVadSource&) : threshold(t) { throw VadInitError("not built yet"); }
SileroVAD::~SileroVAD() = default;
bool SileroVAD::is_speech(std::span<const float> block, int sample_rate) {
    return exceeds_threshold(speech_probability(block, sample_rate), threshold);
}
float SileroVAD::speech_probability(std::span<const float>, int) { return 0.0f; }
void SileroVAD::reset_states() {}
std::filesystem::path SileroVAD::model_path(const std::filesystem::path& hub) {
    return hub / "snakers4_silero-vad_master" / "src" / "silero_vad" / "data" / "silero_vad.jit";
}
std::string SileroVAD::default_model_url() { return {}; }
const std::vector<std::string>& SileroVAD::known_model_hashes() {
    static const std::vector<std::string> h{"e1122837f4154c511485fe0b9c64455f7b929c96fbb8d79fbdb336383ebd3720"};
    return h;
}

}  // namespace talmirone
