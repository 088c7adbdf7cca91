#pragma once
// AudioChannel: one audio source of a call ("caller" or "user"). Captures mono 30-ms blocks, asks its
// own voice-activity model about each block, collects one utterance until the speaker has been silent
// for `pause_timeout`, and hands a copy to a new worker thread, which measures it, writes a temporary
// WAV file, calls the transcription hook and deletes the file. The "caller" channel can pass its audio
// through to an output device.
//
// Threads:
//   - start()/stop(): any one controlling thread at a time (GUI thread or a start-up worker).
//   - capture thread (_vad_loop): opens the streams and waits while listening.
//   - audio callback thread (_audio_callback): the only thread that touches the recording state
//     (audio_buffer, is_recording, last_speech_time, audio_processed) and the model.
//   - one worker per utterance (_process_audio_buffer), any number at once.
// Fields shared across threads are atomics (is_listening, enable_output, pause_timeout,
// current_beam_size) or guarded (output stream, adaptive state via adaptive_mutex).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/portaudio_streams.h"
#include "engine/clock.h"
#include "vad/voice_activity.h"

namespace talmirone {

class Config;

// Called on the utterance worker with the temporary WAV file (its path as UTF-8 text), the utterance
// length in seconds and the seconds of it that the voice-activity model took for speech (the rest is
// the pause and short gaps);
// returns when the text has been delivered. The file is deleted after it returns (or throws).
using TranscriptionHook =
    std::function<void(const std::string& wav_path, double duration_seconds, double voiced_seconds)>;

// One entry of speech_rate_history (adaptive pause).
struct SpeechRateEntry {
    double length_seconds = 0.0;
    int word_count = 0;
    double words_per_second = 0.0;
};

// What a channel is built from besides the configuration. Empty members get the defaults: the steady
// clock and a SileroVAD loaded from the torch_hub cache in temp_dir (the model URL from
// SileroVAD::default_model_url(), the shipped copy from SileroVAD::shipped_model_file()).
struct ChannelParts {
    std::shared_ptr<Clock> clock;
    std::unique_ptr<VoiceActivityModel> vad;
    std::string vad_model_url;
    std::filesystem::path shipped_vad_file;
};

// What the capture thread reports about the input stream: it opened, it could not be opened, it
// delivered no block for kStallSeconds (it is then reopened every kStallSeconds), or blocks arrive
// again after a stall.
enum class CaptureEvent { opened, open_failed, stalled, resumed };
using CaptureHook = std::function<void(CaptureEvent event, const std::string& detail)>;

// Measurements of one utterance, as logged by the worker.
struct UtteranceLevels {
    double duration_seconds = 0.0;
    double mean = 0.0;
    double peak = 0.0;
    double rms = 0.0;
    double db = 0.0;
};
UtteranceLevels measure_utterance(std::span<const float> signal, int sample_rate);

// The channel's voice-activity threshold for a vad_aggressiveness value: 0.2 + 0.125 × value.
double vad_threshold_for(int vad_aggressiveness);
// Block size of every stream: sample_rate × 0.03, cut to a whole number (480 at 16 kHz).
int block_frames_for(int sample_rate);

class AudioChannel {
public:
    // Reads sample_rate, pause_timeout, vad_aggressiveness, temp_dir and the starting beam width from
    // `config` once; reads speaker_volume from it for every block. Failures of the model load
    // (VadInitError) pass to the caller.
    AudioChannel(Config& config, std::string name, std::optional<int> device_index, bool enable_output = false,
                 std::optional<int> output_device_index = std::nullopt, ChannelParts parts = {});
    // Stops, waits for the capture thread and for every running utterance worker.
    ~AudioChannel();
    AudioChannel(const AudioChannel&) = delete;
    AudioChannel& operator=(const AudioChannel&) = delete;

    // Starts the capture thread and returns at once; warns and does nothing when already listening.
    void start();
    // Stops capture and pass-through; does not wait for the capture thread. An utterance being
    // recorded is handed to a worker at once (not carried over into the next start).
    void stop();

    // Seconds without a captured block after which a running stream counts as stalled.
    static constexpr double kStallSeconds = 2.0;

    // --- Fields in the order of construction -------------------------------------------------------
    const std::string name;
    // Absent: the system's default input. Read when the capture thread starts: change it only while
    // the channel is stopped.
    std::optional<int> device_index;
    // Pass-through switch and device; set by the service/window. output_device_index is read when the
    // capture thread starts: change it only while the channel is stopped.
    std::atomic<bool> enable_output;
    std::optional<int> output_device_index;

    // The open pass-through stream (`output_stream`). The audio callback writes to it under
    // output_mutex; these three are the only ways to reach it, so a close never overlaps a write:
    // set_output_stream stores a started stream (closing any previous one), close_output_stream takes
    // it out and closes it (returns whether there was one), has_output_stream tests for one.
    void set_output_stream(std::unique_ptr<audio::OutputStream> stream);
    bool close_output_stream();
    bool has_output_stream() const;

    std::atomic<bool> is_listening{false};

    // Recording state: audio callback thread only.
    std::vector<std::vector<float>> audio_buffer;
    bool is_recording = false;
    std::optional<double> last_speech_time;
    bool audio_processed = false;
    double voiced_seconds = 0.0;  // blocks of the utterance being recorded that held speech

    std::unique_ptr<VoiceActivityModel> vad;
    const int sample_rate;

    // --- Adaptive pause and beam -------------------------------------------------------------------
    // The controllers that change these live beside the service; they hold adaptive_mutex while they
    // append to / trim / average a history and change the field it controls, so the updates of one
    // channel happen one at a time. pause_timeout is read by the audio callback for every silent block
    // and current_beam_size by each transcription at its start, without the lock.
    std::atomic<double> pause_timeout;                 // seconds; starts at config pause_timeout
    std::deque<SpeechRateEntry> speech_rate_history;   // oldest first; guarded by adaptive_mutex
    std::deque<double> confidence_history;             // mean avg_logprob values; guarded by adaptive_mutex
    std::optional<double> last_beam_adaptation;        // clock time of the last beam decision; never: absent
    std::atomic<int> current_beam_size;                // user: user_beam_size, others: beam_size_initial
    std::mutex adaptive_mutex;

    // The channel's clock (also for the adaptive controllers' time stamps).
    const std::shared_ptr<Clock> clock;

    // The transcription hook; set before start(). Default: does nothing.
    TranscriptionHook _transcribe_and_callback;
    // Told what happens to the input stream, on the capture thread; set before start().
    CaptureHook on_capture;

    // --- Internals, public so that tests and the service can drive them ----------------------------
    // Called by the audio library for every captured block (the first channel only).
    void _audio_callback(std::span<const float> block);
    // Utterance processing; runs on its own worker thread per utterance. Without voiced_seconds the
    // whole utterance counts as voiced.
    void _process_audio_buffer(std::vector<std::vector<float>> blocks,
                               std::optional<double> voiced_seconds = std::nullopt);
    // Number of utterance workers currently running.
    int running_workers() const;
    // Blocks until no utterance worker runs.
    void wait_for_workers();
    // Whether the capture thread is still running (it ends within 0.1 s after stop()).
    bool capture_thread_running() const { return capture_running_.load(); }

private:
    void _vad_loop();
    void _open_pass_through();
    void _pass_through(std::span<const float> block);
    void _spawn_worker(std::vector<std::vector<float>> blocks, double voiced_seconds);
    void _close_input_stream();
    // Opens and starts the input stream unless stopped meanwhile; false when stopped.
    bool _open_input_stream();
    void _report(CaptureEvent event, const std::string& detail = {});

    Config& config_;
    std::thread thread;                            // the capture thread
    std::unique_ptr<audio::InputStream> stream;    // guarded by stream_mutex_
    mutable std::mutex stream_mutex_;
    std::unique_ptr<audio::OutputStream> output_stream;  // guarded by output_mutex_
    mutable std::mutex output_mutex_;
    std::atomic<bool> capture_running_{false};
    // Steady-clock ticks of the last captured block (audio callback), read by the capture thread.
    std::atomic<std::int64_t> last_block_ticks_{0};

    mutable std::mutex workers_mutex_;
    std::condition_variable workers_done_;
    int workers_ = 0;
};

}  // namespace talmirone
