#pragma once
// Virtual audio devices for tests. Writes an ALSA configuration that defines PCMs named like the
// devices of a real installation and points ALSA_CONFIG_PATH at it, so that PortAudio lists them
// (host API 0, ALSA) under exactly these names:
//   "CABLE Output (VB-Audio Virtual Cable)"  input  (what the softphone plays into the cable)
//   "CABLE Input (VB-Audio Virtual Cable)"   output (the softphone's side of the cable)
//   "Mikrofon (Talmirone Test)"              input
//   "Lautsprecher (Talmirone Test)"          output
// Two back-ends:
//   files  Each input reads a prepared raw file, each output writes one the test reads back
//          (ALSA file plugin over the null PCM). Not paced: blocks arrive as fast as they are read,
//          so tests drive the engine's clock from the audio (ManualClock with a block step).
//   pulse  A PulseAudio server with the null sinks "cable", "mic" and "speaker", started for this
//          object (own XDG_RUNTIME_DIR), paced like real hardware: "CABLE Input" plays into "cable"
//          and "CABLE Output" records its monitor; the microphone records the monitor of "mic"
//          (fed by play_into_microphone); the speaker plays into "speaker".
//          Tests using it take the ctest RESOURCE_LOCK "talmirone_audio".
// Create the object before PortAudio is first initialised in the process, or call
// talmirone::audio::refresh_devices() afterwards. Not thread-safe; one per test.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace talmirone::test {

inline constexpr const char* kCableOutputName = "CABLE Output (VB-Audio Virtual Cable)";
inline constexpr const char* kCableInputName = "CABLE Input (VB-Audio Virtual Cable)";
inline constexpr const char* kMicrophoneName = "Mikrofon (Talmirone Test)";
inline constexpr const char* kSpeakerName = "Lautsprecher (Talmirone Test)";

class VirtualAudio {
public:
    enum class Backend { files, pulse };

    // `dir` holds the configuration and the raw files. Throws std::runtime_error when PulseAudio
    // cannot be started.
    explicit VirtualAudio(const std::filesystem::path& dir, Backend backend = Backend::files,
                          int sample_rate = 16000);
    ~VirtualAudio();  // stops PulseAudio (when started) and restores ALSA_CONFIG_PATH
    VirtualAudio(const VirtualAudio&) = delete;
    VirtualAudio& operator=(const VirtualAudio&) = delete;

    Backend backend() const { return backend_; }
    const std::filesystem::path& alsa_config() const { return config_; }

    // files: what the input device named `device` delivers (mono, -1..1), followed by
    // `silence_seconds` of silence. After the file's end the ALSA plugin repeats old data, so give
    // enough silence for the test to stop capturing.
    void write_input(const std::string& device, std::span<const float> samples,
                     double silence_seconds = 120.0);
    // files: what the output device named `device` has received so far (mono, -1..1).
    std::vector<float> read_output(const std::string& device) const;
    // Path of the raw file (signed 16-bit little-endian mono) behind a device of the files back-end.
    std::filesystem::path raw_file(const std::string& device) const;

    // pulse: plays a WAV file into the cable's input side (through ALSA, like the softphone) and
    // returns when it has been played. Throws std::runtime_error when the player fails.
    void play_into_cable(const std::filesystem::path& wav) const;

    // pulse: plays a WAV file into what the microphone records; returns when played.
    void play_into_microphone(const std::filesystem::path& wav) const;

    int sample_rate() const { return sample_rate_; }

    // Takes the devices named out of the ALSA configuration (as if unplugged), or puts every device
    // back; PortAudio sees the change after talmirone::audio::refresh_devices().
    void remove_devices(const std::vector<std::string>& names);
    void restore_devices();

    // pulse: suspends the PulseAudio sink behind a device (its recording side then delivers no
    // data, as an unplugged device), or resumes it. Throws std::runtime_error when pactl fails.
    void suspend(const std::string& device, bool suspended) const;

private:
    void write_config();
    void start_pulse();
    void stop_pulse();
    void watch_pulse() const;

    std::filesystem::path dir_;
    std::filesystem::path config_;
    Backend backend_;
    int sample_rate_;
    std::string old_alsa_config_;
    bool had_alsa_config_ = false;
    std::filesystem::path runtime_dir_;
    bool pulse_started_ = false;
    std::vector<std::string> removed_;
};

// Raw signed 16-bit little-endian mono bytes <-> float samples.
std::string to_s16le(std::span<const float> samples);
std::vector<float> from_s16le(const std::string& bytes);

// Speech made with espeak-ng, resampled by sox to a mono 16-bit WAV at `sample_rate`, written to
// `wav`. `voice` like "de" or "en". False when either tool fails.
bool synthesize_speech(const std::string& text, const std::string& voice, const std::filesystem::path& wav,
                       int sample_rate = 16000);

}  // namespace talmirone::test
