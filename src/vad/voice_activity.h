#pragma once
// What a channel asks of its voice-activity model: does this 30-ms block hold speech? One model per
// channel, called only from that channel's audio callback thread (models keep recurrent state).
#include <span>

namespace talmirone {

class VoiceActivityModel {
public:
    virtual ~VoiceActivityModel() = default;
    // True when the block's speech probability is strictly greater than the threshold.
    // Errors of the model pass to the caller.
    virtual bool is_speech(std::span<const float> block, int sample_rate) = 0;
    virtual double get_threshold() const = 0;
};

// The threshold rule shared by every model: a probability equal to the threshold is no speech.
inline bool exceeds_threshold(double probability, double threshold) { return probability > threshold; }

}  // namespace talmirone
