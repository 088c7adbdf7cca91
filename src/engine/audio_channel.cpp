#include "engine/audio_channel.h"

#include <cmath>

namespace talmirone {

double vad_threshold_for(int v) { return 0.2 + v * 0.125; }
int block_frames_for(int sample_rate) { return static_cast<int>(sample_rate * 0.03); }
UtteranceLevels measure_utterance(std::span<const float>, int) { return {}; }

AudioChannel::AudioChannel(Config& config, std::string n, std::optional<int> dev, bool eo, std::optional<int> odev,
                           ChannelParts parts)
    : name(std::move(n)), device_index(dev), enable_output(eo), output_device_index(odev),
      vad(std::move(parts.vad)), sample_rate(16000), pause_timeout(2.0), current_beam_size(5),
      clock(parts.clock ? parts.clock : make_steady_clock()), config_(config) {}
AudioChannel::~AudioChannel() = default;
void AudioChannel::start() {}
void AudioChannel::stop() {}
void AudioChannel::set_output_stream(std::unique_ptr<audio::OutputStream>) {}
bool AudioChannel::close_output_stream() { return false; }
bool AudioChannel::has_output_stream() const { return false; }
void AudioChannel::_audio_callback(std::span<const float>) {}
void AudioChannel::_process_audio_buffer(std::vector<std::vector<float>>) {}
int AudioChannel::running_workers() const { return 0; }
void AudioChannel::wait_for_workers() {}

}  // namespace talmirone
