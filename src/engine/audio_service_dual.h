#pragma once
// AudioServiceDual: the transcription engine as the rest of the program sees it. It holds one Whisper
// model, shared by two channels ("caller", the virtual cable, and "user", the microphone), turns each
// utterance a channel hands over into text, drops short texts that look like recogniser inventions,
// adapts each channel's pause and beam width, cuts echoed beginnings, and delivers every surviving
// text to one callback, and every utterance's outcome as a typed event with its spoken time.
//
// The caller first (CallerFirst): the caller's transcriptions run before the user's and with more
// threads, and a user text reaches the echo filter only once the caller's line is settled up to the
// end of the user's speech, so the caller's text of the same speech is in the history first. Times are
// audio times (each utterance's spoken time, carried from the channel), never delivery times.
//
// Threads:
//   - construction and reload_model(): a background thread of the caller (they load models and take
//     seconds). Construction failures are thrown: InvalidConfigError for a configuration value the
//     service cannot work with, ServiceError (or another std::exception) for everything else.
//   - start_listening(), stop_listening(), enable_speaker_output(): the GUI thread or such a
//     background thread, one at a time.
//   - _transcribe() and _on_transcription(): the channels' utterance workers, any number at once. The
//     model is shared without a lock (the runtime accepts concurrent transcriptions); each
//     transcription holds its own copy of the model pointer, so a model switch never pulls the weights
//     from under it. The echo history and each channel's adaptive state are serialised.
//   - transcription_callback and utterance_hook (final_text, no_text) are called on the worker threads.
// Destruction stops both channels and waits for their utterance workers.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio_channel.h"
#include "engine/caller_first.h"
#include "engine/clock.h"
#include "engine/draft_captions.h"
#include "engine/echo_filter.h"
#include "engine/errors.h"
#include "engine/hallucination_filter.h"
#include "engine/recogniser.h"
#include "engine/utterance_event.h"
#include "whisper/transcribe.h"

namespace talmirone {

class Config;

// (channel name, text) of every delivered text.
using TranscriptionCallback = std::function<void(const std::string& channel, const std::string& text)>;

// Loads the model of a size name ("base", "medium" ...); throws on failure.
using WhisperModelLoader =
    std::function<std::shared_ptr<const whisper::WhisperModel>(const std::string& name)>;

// Sees every non-empty recognised text with its evidence and the hallucination filter's verdict,
// before anything is dropped or delivered (benchmarks record the filter's inputs with it).
using TextObserver = std::function<void(const std::string& channel, const std::string& text,
                                        const TextEvidence& evidence, const HallucinationVerdict& verdict)>;

// What the service is built from besides the configuration. Empty members get the defaults: the
// steady clock (shared with both channels), the model looked up by size name in the hub cache and
// loaded with 8-bit weights, Whisper on that model as the recogniser, channels with their own SileroVAD.
// Short windows as the benchmarks measured them for the service: at least this many seconds
// instead of the model's padded 30-s window (0.58-0.65 of the time, the same word error rate on the
// benchmark set; 17 s was the shortest length that kept it). Not the default: with them, noise at
// the shipped voice-detector level gives many more texts, and more of them pass the gate as
// invented bubbles.
inline constexpr double kServiceShortWindowSeconds = 18.0;

// The draft recogniser (see DraftCaptions): a small model, greedy, over short windows, on a few
// threads of its own. bench_drafts measured the choice (docs/performance.md).
inline constexpr const char* kDraftModelName = "base";
inline constexpr double kDraftShortWindowSeconds = 10.0;
inline constexpr int kDraftThreads = 2;

struct ServiceParts {
    std::shared_ptr<Clock> clock;
    WhisperModelLoader load_model;
    ChannelParts caller;
    ChannelParts user;
    TextObserver observe_text;
    // Short windows for the recogniser (see whisper::TranscribeOptions); absent = full 30-s windows,
    // the service's default.
    std::optional<double> short_window_seconds;
    // Called on an utterance worker when the service has changed a setting that outlives the call
    // (the user's beam width): the configuration's owner saves it on its own thread. Absent (a tool or
    // test without such a thread), the service saves the configuration itself.
    std::function<void()> save_settings;
    // What turns utterances into recognition results. Given without load_model, no model is loaded at
    // all (a replay with scripted texts); absent, Whisper on the model in service.
    std::shared_ptr<Recogniser> recogniser;
    // Silence after which the caller's channel starts the final transcription speculatively; absent:
    // only once the pause has ended the utterance. The user's channel never does unless its own parts
    // say so: its words follow the caller's anyway, and on the microphone the caller's echo followed by
    // the user's answer is one utterance, whose early work was thrown away nearly every time in
    // bench_service's call with turns (15 of 16) while it took threads from the caller's.
    std::optional<double> speculative_silence_seconds = kSpeculativeSilenceSeconds;
    // Told about each utterance (began, drafts, final text, no text); see UtteranceEvent.
    UtteranceHook on_utterance;
    // The draft recogniser's model size name; absent: kDraftModelName.
    std::optional<std::string> draft_model;
};

// Loads a model folder for the CPU with 8-bit weights. Throws ModelLoadError when its files are broken.
std::shared_ptr<const whisper::WhisperModel> load_whisper_model_folder(const std::filesystem::path& folder);

// Asks the hub cache for the size name's snapshot and loads it as above. Throws ServiceError when it is
// not in the cache.
std::shared_ptr<const whisper::WhisperModel> load_whisper_model_by_name(const std::string& name);

// The recognised text of a result: every segment's text trimmed and followed by one space, the whole
// trimmed; and the confidence: the mean avg_logprob of the segments, -1.0 without segments.
std::string joined_text(const whisper::TranscriptionResult& result);
double mean_confidence(const whisper::TranscriptionResult& result);
// What the recogniser says about its own result, with the voiced seconds of the utterance, for the
// hallucination filter.
TextEvidence text_evidence(const whisper::TranscriptionResult& result, double voiced_seconds);

class AudioServiceDual {
public:
    AudioServiceDual(Config& config, TranscriptionCallback callback, ServiceParts parts = {});
    ~AudioServiceDual();
    AudioServiceDual(const AudioServiceDual&) = delete;
    AudioServiceDual& operator=(const AudioServiceDual&) = delete;

    // Logs the start banner, then starts the caller channel and after it the user channel; returns at
    // once (the streams open on the channels' capture threads). A running channel ignores a second
    // start.
    void start_listening();
    // Stops the caller channel, then the user channel.
    void stop_listening();
    // Switches the caller channel's pass-through while it runs; a no-op when it already is as asked.
    void enable_speaker_output(bool enabled);
    // Releases the current model, loads `name`; on failure loads the previous model again and returns
    // false. A name that is no model size at all fails at once and leaves the model in service
    // untouched. Blocks while loading. Capture may go on meanwhile: utterances that reach
    // transcription during the switch wait for it and are transcribed by the model it leaves in
    // service, so nothing spoken is lost.
    bool reload_model(const std::string& name);

    // Name of the model size that whisper_model() holds.
    std::string transcription_model() const;
    // The model in service (null only after a failed switch whose fall-back also failed).
    std::shared_ptr<const whisper::WhisperModel> whisper_model() const;

    // The channel for a name: caller_channel for "caller", user_channel for every other name.
    AudioChannel& channel_for(const std::string& name);

    // The delivery callback; set before listening starts.
    TranscriptionCallback transcription_callback;
    // Every utterance's start, drafts and outcome (final_text or no_text with the reason) with its
    // spoken time; set before listening starts (ServiceParts::on_utterance sets it).
    UtteranceHook utterance_hook;

    // Drafts on or off per side (the caller's, the user's); the draft model is loaded when first
    // needed: this waits for the load, or with wait_for_model false returns at once and a thread of
    // the service loads it and then switches (the GUI thread's way). Any controlling thread.
    void set_live_preview(bool caller, bool user, bool wait_for_model = true);
    // The drafts in service, or null while none are on.
    const DraftCaptions* drafts() const { return drafts_.get(); }
    // The draft recogniser's options (the channel's language, greedy, short windows).
    whisper::TranscribeOptions draft_options() const;
    // "caller": input caller_device, pass-through after enable_speaker_output to output_device.
    std::unique_ptr<AudioChannel> caller_channel;
    // "user": input user_device, never a pass-through.
    std::unique_ptr<AudioChannel> user_channel;

    // Recently delivered texts (both channels, oldest first), for the echo filter.
    std::vector<HistoryEntry> transcription_history() const { return echo_filter_.entries(); }

    // The echo filter alone: the text to deliver, or nothing when the whole text is an echo.
    std::optional<std::string> remove_echo_from_text(const std::string& channel, const std::string& text);

    // Adaptive pause and beam of one channel, with their log lines (serialised per channel). The beam's
    // interval is counted in audio time: `at` is the end of the utterance's speech (absent: the clock).
    void update_speech_rate(AudioChannel& channel, double length_seconds, const std::string& text);
    void update_confidence(AudioChannel& channel, double confidence, std::optional<double> at = std::nullopt);

    // The decoding settings of one transcription of a channel.
    whisper::TranscribeOptions transcribe_options(const AudioChannel& channel) const;

private:
    friend class AudioServiceDualTestAccess;

    // The language and the limits by which a decoding counts as failed, alike for drafts and finals.
    whisper::TranscribeOptions decoding_limits() const;

    // --- Steps behind the channels' hooks ------------------------------------------------------------
    // The channel's transcription_hook: the caller's turn (CallerFirst), then the recogniser. Never throws.
    Recognition _recognise(AudioChannel& channel, const UtteranceAudio& audio);
    // A speculative recognition's text as a draft event (early_final), when it passes the gate.
    void _early_draft(AudioChannel& channel, const UtteranceAudio& audio,
                      const whisper::TranscriptionResult& result);
    // The channel's deliver_hook: a failed recognition as no_text, else _deliver_result().
    void _deliver(AudioChannel& channel, const UtteranceAudio& audio, const Recognition& recognition);
    // A WAV file recognised and delivered at once (tools and tests): _recognise(), then _deliver().
    void _transcribe(const std::string& wav_path, const std::string& channel, double duration_seconds,
                     std::optional<double> voiced_seconds = std::nullopt);
    // Everything after recognition: empty and hallucination tests, adaptive updates, the wait for the
    // caller's line (user texts) and _on_transcription. Without a spoken time (a direct call) the text
    // counts as spoken now. Throws what the updates or the callback throw.
    void _deliver_result(const std::string& channel, const whisper::TranscriptionResult& result,
                         double duration_seconds, double transcription_seconds,
                         std::optional<double> voiced_seconds = std::nullopt,
                         std::optional<SpokenTime> spoken = std::nullopt);
    // The echo filter, the history append, the callback and the final_text event.
    void _on_transcription(const std::string& channel, const std::string& text,
                           std::optional<SpokenTime> spoken = std::nullopt, double voiced_seconds = 0.0);
    void _no_text(const std::string& channel, const SpokenTime& spoken, DropReason reason,
                  double voiced_seconds, const std::string& text = {}, const std::string& detail = {});
    SpokenTime _now_spoken();
    std::shared_ptr<const whisper::WhisperModel> _load(const std::string& name);
    // The draft recogniser: the draft model's text of the samples when it passes the gate.
    std::optional<std::string> _draft_text(const std::vector<float>& samples, double voiced_seconds);
    DraftLoad _draft_load() const;
    void _wire_recording(AudioChannel& channel);
    void _report(UtteranceEvent event);
    EchoResult _filter_echo(const std::string& channel, const std::string& text, const SpokenTime& spoken,
                            bool record);

    Config& config_;
    std::shared_ptr<Clock> clock_;
    WhisperModelLoader load_model_;
    TextObserver observe_text_;
    std::optional<double> short_window_seconds_;
    std::function<void()> save_settings_;

    mutable std::mutex model_mutex_;
    std::shared_ptr<const whisper::WhisperModel> whisper_model_;  // guarded by model_mutex_
    std::string transcription_model_;                             // guarded by model_mutex_
    bool switching_ = false;                                      // guarded by model_mutex_
    std::condition_variable switch_done_;
    // The model for a transcription on `channel`; waits while a switch runs.
    std::shared_ptr<const whisper::WhisperModel> _model_after_switch(const std::string& channel);

    std::shared_ptr<Recogniser> recogniser_;
    EchoFilter echo_filter_;
    std::unique_ptr<CallerFirst> caller_first_;  // built with the channels
    std::mutex control_mutex_;                   // start/stop/speaker switch, one at a time

    std::string draft_model_name_;
    std::shared_ptr<const whisper::WhisperModel> draft_model_;  // loaded on the first set_live_preview(on)
    std::unique_ptr<DraftCaptions> drafts_;
    std::thread draft_loader_;  // a draft model load that set_live_preview started
};

}  // namespace talmirone
