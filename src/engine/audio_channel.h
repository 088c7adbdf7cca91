#pragma once
// AudioChannel: one audio source of a call ("caller" or "user"). Captures mono 30-ms blocks, asks its
// own voice-activity model about each block, collects one utterance (with a short pre-roll of the
// blocks just before its first speech block) until the speaker has been silent for `pause_timeout`,
// and queues a copy for the channel's utterance worker, which measures it, writes a temporary WAV
// file, calls the transcription hook and deletes the file. Utterances of one channel are processed
// one after another in the order spoken. Speech that goes on for kMaxPieceSeconds is handed over in
// pieces, cut at the quietest block of its last kCutSearchSeconds. The "caller" channel can pass its
// audio through to an output device.
//
// Threads:
//   - start()/stop(): any one controlling thread at a time (GUI thread or a start-up worker).
//   - audio callback thread (on_audio_block): copies each block into the inbox and returns.
//   - capture thread (_capture_loop): opens the streams, then takes the blocks from the inbox, hands a copy
//     to the pass-through (which writes it on a thread of its own) and runs the speech test and the
//     recording state machine. The recording state is guarded by recording_mutex_, which only stop()
//     takes besides it (to judge what is left in the inbox). Lock order: recording_mutex_ before
//     inbox_mutex_.
//   - utterance worker (_worker_loop): one per channel, processes the queued utterances in order.
// Fields shared across threads are atomics (is_listening, enable_output, pause_timeout,
// current_beam_size) or guarded (output stream, adaptive state).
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

#include "audio/devices/portaudio_streams.h"
#include "engine/adaptive_beam.h"
#include "engine/adaptive_pause.h"
#include "engine/clock.h"
#include "engine/segmenter.h"
#include "engine/pass_through.h"
#include "engine/utterance_event.h"
#include "vad/voice_activity.h"
#include "whisper/transcribe.h"

namespace talmirone {

class Config;

// One utterance as the worker hands it on (or a speculative snapshot of one, see kSpeculativeSilenceSeconds).
struct UtteranceAudio {
    std::string wav_path;  // the temporary WAV file as UTF-8; exists only while transcription_hook runs
    std::span<const float> samples;
    int sample_rate = 16000;
    double duration_seconds = 0.0;
    double voiced_seconds =
        0.0;  // what the voice-activity model took for speech (the rest is pre-roll and pauses)
    SpokenTime spoken;
    bool speculative = false;
    // speculative: whether speech came back meanwhile (the snapshot's text no longer stands for the
    // utterance); empty otherwise.
    std::function<bool()> discarded;
};

// What the recogniser made of an utterance.
struct Recognition {
    whisper::TranscriptionResult result;
    double seconds = 0.0;              // how long the recognition took
    std::optional<std::string> error;  // set: it failed, and this says why
};

// The worker's steps, called on the utterance worker; set before start(). transcription_hook recognises
// an utterance or a speculative snapshot (the WAV file is deleted after it returns or throws);
// deliver_hook gets each handed-over utterance with its recognition (that of its snapshot when no
// speech came back before the pause ended it); drop_hook each handed-over utterance that was too short
// or too quiet to transcribe. Defaults: nothing (an empty recognition).
using TranscriptionHook = std::function<Recognition(const UtteranceAudio& audio)>;
using DeliveryHook = std::function<void(const UtteranceAudio& audio, const Recognition& recognition)>;
using DropHook = std::function<void(const UtteranceAudio& audio, DropReason reason)>;

// Audio kept before the first speech block of an utterance: the voice-activity model reacts after
// the onset of speech, and a first word cut at its start is lost to the recogniser ("Guten Morgen"
// read as "Morgen"). bench_onset measured the lag on 192 synthesised German call openings (voices,
// speeds, telephone band, quiet level): 95 % within 0.11 s at every vad_aggressiveness, and at the
// default all but one within 0.15 s; the one (a quiet, fast "Tschüss" in the telephone band, taken
// for speech only at its vowel) 0.625 s. 0.5 s covers the rest three times over and keeps that
// word's vowel; 0.75 s gave more word errors on the first words (8 against 5).
inline constexpr double kDefaultPreRollSeconds = 0.5;
// Silence after which the final transcription starts speculatively, before the pause timeout ends the
// utterance: the text is ready that much sooner after the speaker stopped. Speech that comes back before
// the pause ends discards that work and the utterance goes on; the utterance handed over is still the
// one the pause timeout cuts. bench_pauses measured the silences inside 228 synthesised call lines at
// the shipped detector level: commas give up to 0.42 s (0.4 s would throw away the work in 1 line of
// 228, 0.3 s in 8), none reaches 0.5 s; between two sentences the silence is 0.9 s and more, which any
// shorter value also reaches (then one transcription is spent for nothing). Each 0.1 s less brings
// every text 0.1 s sooner.
inline constexpr double kSpeculativeSilenceSeconds = 0.5;
// Utterances waiting for the worker beyond this number are logged as a backlog.
inline constexpr std::size_t kBacklogWarning = 3;
// Blocks the capture thread may fall behind the audio library (30 s). Beyond that the audio callback
// waits for room: a device that delivers faster than real time (a file) is slowed down instead of
// losing blocks, and a real device reports the loss as an input overflow.
inline constexpr std::size_t kInboxLimitBlocks = 1000;

// The channel's input stream as the capture thread drives it. Once started it calls the callback with
// each captured block on a thread of its own; after stop_and_close() returns, no callback runs.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual void start() = 0;
    virtual void stop_and_close() = 0;  // idempotent, never throws
    // Callbacks before which input was lost (an input overflow of the audio library).
    virtual long input_overflows() const = 0;
};
using CaptureCallback = std::function<void(std::span<const float> block)>;
// Opens the input on a device (absent: the default input); throws audio::InvalidDeviceError for an
// impossible device and audio::AudioError for other failures, as audio::InputStream::open does.
using CaptureOpener = std::function<std::unique_ptr<CaptureStream>(
    std::optional<int> device, int sample_rate, int block_frames, CaptureCallback callback)>;

// What a channel is built from besides the configuration. Empty members get the defaults: the steady
// clock, a SileroVAD loaded from the torch_hub cache in temp_dir (the model URL from
// SileroVAD::default_model_url(), the shipped copy from SileroVAD::shipped_model_file()),
// kDefaultPreRollSeconds of pre-roll, and the audio library's input stream (a replay puts a
// recorded track in its place).
struct ChannelParts {
    std::shared_ptr<Clock> clock;
    std::unique_ptr<VoiceActivityModel> vad;
    std::string vad_model_url;
    std::filesystem::path shipped_vad_file;
    std::optional<double> pre_roll_seconds;
    CaptureOpener open_input;
    // Silence after which the final transcription starts speculatively (kSpeculativeSilenceSeconds is the
    // service's choice); absent: none, every utterance is transcribed once it is handed over.
    std::optional<double> speculative_silence_seconds;
    // Whether a stream that delivers no block for kStallSeconds counts as stalled (a device that was
    // unplugged). A replay turns it off: its track holds blocks back on purpose, for as long as the
    // machine takes for what the test waits for, and that is no lost device.
    bool watch_for_stalls = true;
};

// What the channel reports about its input and its work: the stream opened, it could not be opened,
// it delivered no block for kStallSeconds (it is then reopened every kStallSeconds), or blocks arrive
// again after a stall (all from the capture thread); more than kBacklogWarning utterances wait for
// the transcription (capture thread, once until the queue is empty again), or the worker has emptied
// the queue after such a backlog (worker thread).
enum class CaptureEvent { opened, open_failed, stalled, resumed, falling_behind, caught_up };
using CaptureHook = std::function<void(CaptureEvent event, const std::string& detail)>;

// What the channel tells about its utterances besides handing them over (all members may be empty):
// on the capture thread, an utterance began (a piece's continuation is a new one) and was handed over,
// and, asked after every block of an open utterance whether a copy of it is wanted, the copy.
struct RecordingHooks {
    std::function<void(const SpokenTime& spoken)> began;
    std::function<void(const SpokenTime& spoken)> handed_over;
    std::function<bool(std::uint64_t id, double now)> wants_snapshot;
    std::function<void(RecordingSnapshot snapshot, double now)> snapshot;
};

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
    AudioChannel(Config& config, std::string name, std::optional<int> device_index,
                 bool enable_output = false, std::optional<int> output_device_index = std::nullopt,
                 ChannelParts parts = {});
    // Stops, waits for the capture thread and until every queued utterance has been processed.
    ~AudioChannel();
    AudioChannel(const AudioChannel&) = delete;
    AudioChannel& operator=(const AudioChannel&) = delete;

    // Starts the capture thread and returns at once; warns and does nothing when already listening.
    void start();
    // Stops capture and pass-through; does not wait for the capture thread to end. Every block that
    // was captured is judged first (also those still waiting in the inbox when the capture thread
    // lags), and an utterance being recorded is handed over at once (not carried over into the next
    // start).
    void stop();

    // Seconds without a captured block after which a running stream counts as stalled.
    static constexpr double kStallSeconds = 2.0;

    // --- Fields in the order of construction -------------------------------------------------------
    const std::string name;
    // Absent: the system's default input. Read when the capture thread starts: change it only while
    // the channel is stopped.
    std::optional<int> device_index;
    // Pass-through switch; set by the service/window.
    std::atomic<bool> enable_output;
    // The pass-through device the next start opens (absent: none). Any controlling thread, also while
    // the channel listens: a running capture keeps the stream it opened, and the capture thread reads
    // only the copy start() took while no capture thread ran.
    void set_output_device(std::optional<int> index);
    std::optional<int> output_device() const;

    // The open pass-through stream (`output_stream`), written by the pass-through's own thread; these
    // three are the only ways to reach it, so a close never overlaps a write: set_output_stream stores
    // a started stream (closing any previous one), close_output_stream plays what still waits and
    // closes it (returns whether there was one), has_output_stream tests for one.
    void set_output_stream(std::unique_ptr<audio::OutputStream> stream);
    bool close_output_stream();
    bool has_output_stream() const;

    std::atomic<bool> is_listening{false};

    std::unique_ptr<VoiceActivityModel> vad;
    const int sample_rate;

    // --- Adaptive pause and beam -------------------------------------------------------------------
    // pause_timeout is the pause the texts decided last; the capture thread cuts with it from the
    // audio time the decision takes effect (PauseSchedule). current_beam_size is read by each
    // transcription at its start, without the lock. The updates below change them.
    std::atomic<double> pause_timeout;   // seconds; starts at config pause_timeout
    std::atomic<int> current_beam_size;  // user: user_beam_size, others: beam_size_initial

    // The adaptive pause and beam updates of this channel, one at a time (appending, trimming and
    // averaging a history and changing the field it controls are one step).
    PauseUpdate update_speech_rate(double length_seconds, const std::string& text,
                                   const PauseSettings& settings);
    BeamUpdate update_confidence(double confidence, double now, const BeamSettings& settings);
    std::size_t speech_rate_count() const;
    std::size_t confidence_count() const;
    // Audio time before which the pause the capture thread cuts with is settled: no text still to
    // come changes it there (an utterance handed over later takes effect kPauseUpdateDelaySeconds after
    // the last judged block at the earliest). A replay feeds a block only before it. Any thread.
    double pause_fixed_before() const;

    // The channel's clock (also for the adaptive controllers' time stamps).
    const std::shared_ptr<Clock> clock;

    // The worker's steps (see TranscriptionHook); set before start().
    TranscriptionHook transcription_hook;
    DeliveryHook deliver_hook;
    DropHook drop_hook;
    // Told what happens to the input stream, on the capture thread; set before start().
    CaptureHook on_capture;
    // Told about the utterances; set before start().
    RecordingHooks on_recording;
    // Called whenever settled_through() may have grown (capture thread, worker, stop()); set before start().
    std::function<void()> on_progress;

    // Audio time up to which everything this channel heard is settled: every utterance that began
    // before it has been delivered or dropped. Grows as the channel judges blocks and its worker
    // finishes utterances; infinite once the channel has stopped (or its input stalled) and its worker
    // has nothing left. Any thread.
    double settled_through() const;

    // Called by the audio library for every captured block (the first channel only): copies it for
    // the capture thread and returns.
    void on_audio_block(std::span<const float> block);
    // Utterances queued or being processed.
    std::size_t pending_utterances() const;
    // Utterances queued and not yet taken by the worker.
    std::size_t waiting_utterances() const;
    // Blocks until every queued utterance has been processed.
    void wait_for_workers();
    // Whether the capture thread is still running (it ends within 0.1 s after stop()).
    bool capture_thread_running() const { return capture_running_.load(); }
    // Input lost since construction: callbacks for which the audio library reported an input
    // overflow (counted when each stream closes).
    long input_overflows() const { return input_overflows_.load(); }

private:
    friend class AudioChannelTestAccess;

    void _capture_loop();
    void _open_pass_through();
    void _pass_through(std::span<const float> block);
    // The pass-through hand-over, the speech test and the segmenter for one block, under
    // recording_mutex_ (capture thread, and stop() for the blocks still in the inbox).
    void _handle_block(std::vector<float> samples, bool pass_through);
    void _drain_inbox();
    // Queues a handed-over utterance for the worker.
    void _queue_utterance(SegmentedUtterance utterance);
    void _worker_loop();
    // Utterance processing on the worker: measure, drop, write, hook, delete. Without voiced_seconds
    // the whole utterance counts as voiced.
    void _process_utterance(std::vector<std::vector<float>> blocks,
                            std::optional<double> voiced_seconds = std::nullopt);
    struct Speculation;
    struct Job;
    void _handle_utterance(Job& job);
    // Writes the temporary file, calls transcription_hook, deletes the file; a failure is logged and
    // returned.
    Recognition _recognise(UtteranceAudio& audio);
    void _speculate(Job& job);
    // A speculative snapshot of the open utterance for the worker (capture thread, at the short silence).
    void _queue_speculation(double silence_seconds);
    // Speech came back, or the utterance was handed over as a piece: the speculation is discarded.
    void _discard_speculation();
    // The recognition of the speculation that stands for a handed-over utterance, if it is ready.
    std::optional<Recognition> _take_speculation(const std::shared_ptr<Speculation>& speculation);
    void _progress();
    void _close_input_stream();
    void _wake_capture();
    // Opens and starts the input stream unless stopped meanwhile; false when stopped.
    bool _open_input_stream();
    void _report(CaptureEvent event, const std::string& detail = {});

    Config& config_;
    mutable std::mutex output_device_mutex_;
    std::optional<int> next_output_device_;  // guarded by output_device_mutex_
    std::optional<int> output_device_index;  // the capture thread's copy, set by start()

    // Recording state: capture thread (and stop()), under recording_mutex_.
    std::mutex recording_mutex_;
    Segmenter segmenter_;

    // Adaptive state, under adaptive_mutex_.
    mutable std::mutex adaptive_mutex_;
    std::deque<SpeechRateEntry> speech_rate_history;  // oldest first
    std::deque<double> confidence_history;            // mean avg_logprob values
    std::optional<double> last_beam_adaptation;       // clock time of the last beam decision; never: absent
    PauseSchedule pause_schedule_;                    // when the texts' pause decisions take effect

    // Blocks from the audio callback to the capture thread.
    std::mutex inbox_mutex_;
    std::condition_variable inbox_ready_;  // blocks arrived, or listening ended
    std::condition_variable inbox_room_;   // the capture thread took blocks, or listening ended
    std::deque<std::vector<float>> inbox_;
    std::atomic<long> input_overflows_{0};

    std::thread thread;  // the capture thread
    CaptureOpener open_input_;
    std::unique_ptr<CaptureStream> stream;  // guarded by stream_mutex_
    mutable std::mutex stream_mutex_;
    PassThrough pass_through_;  // the output stream and its writer
    std::atomic<bool> capture_running_{false};
    // Held by stop() from clearing is_listening to its last log line; the capture thread takes it
    // before its own closing lines, so they follow stop()'s.
    std::mutex stop_mutex_;
    // Steady-clock ticks of the last captured block (audio callback), read by the capture thread.
    std::atomic<std::int64_t> last_block_ticks_{0};
    // The audio callback waits for room in the inbox (the capture thread is behind, the device is not).
    std::atomic<bool> callback_waiting_{false};
    // Set (under inbox_mutex_) while the input stream is being closed: a waiting callback returns.
    bool releasing_callback_ = false;

    // Settling in audio time (see settled_through): the last judged block's time, the open utterance's
    // start (infinite when none), set by the capture thread (and stop()) under recording_mutex_.
    std::atomic<double> heard_through_;
    std::atomic<double> open_since_;
    std::atomic<bool> all_judged_{true};  // stopped, or never started, and every captured block judged
    std::atomic<bool> stalled_{false};
    // The open utterance's speculation (capture thread, under recording_mutex_).
    std::shared_ptr<Speculation> open_speculation_;
    const std::optional<double> speculative_silence_;
    const bool watch_for_stalls_;

    // The utterance queue and its worker.
    mutable std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    struct Speculation {
        std::uint64_t utterance = 0;
        std::atomic<bool> discarded{false};
    };
    struct Job {
        std::vector<std::vector<float>> blocks;
        double voiced_seconds = 0.0;
        SpokenTime spoken;
        // A speculative job: its own speculation. A handed-over utterance: the speculation whose
        // recognition may stand for its own (none: it is recognised when its turn comes).
        std::shared_ptr<Speculation> speculation;
        bool speculative = false;
    };
    std::deque<Job> queue_;
    std::optional<double> processing_started_;  // the spoken start of the utterance the worker holds
    struct Held {
        std::shared_ptr<Speculation> of;
        Recognition recognition;
    };
    std::optional<Held> held_;  // the last speculation's recognition, until its utterance takes it
    bool processing_ = false;   // the worker holds an utterance
    bool behind_ = false;       // falling_behind was reported and caught_up not yet
    bool closing_ = false;      // the destructor runs: the worker ends once the queue is empty
    std::thread worker_;
};

}  // namespace talmirone
