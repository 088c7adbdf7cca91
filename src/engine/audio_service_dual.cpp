// AudioServiceDual: construction, the drafts, start and stop, and the recognition of each utterance;
// what happens to the recognised text is in audio_service_text.cpp, the model in audio_service_model.cpp.
#include "engine/audio_service_dual.h"

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "audio/devices/portaudio_streams.h"
#include "audio/files/wav_reader.h"
#include "core/config.h"
#include "engine/hallucination_filter.h"
#include "whisper/model.h"
#include "hub/models/model_cache.h"
#include "platform/cpus.h"
#include "platform/paths.h"

namespace talmirone {

using log::fixed;

namespace {

const std::string kRule(70, '=');

std::string device_text(const std::optional<int>& index) { return index ? std::to_string(*index) : "None"; }

// Values the service cannot work with are refused before anything is loaded.
void validate(const AudioConfig& a) {
    const std::string model = a.whisper_model;
    if (hub::model_reference_kind(model) == hub::ModelReference::invalid)
        throw InvalidConfigError("Unbekanntes Whisper-Modell: '" + model + "'");
    if (a.sample_rate.get() < 8000)
        throw InvalidConfigError("Ungültige Abtastrate: " + std::to_string(a.sample_rate.get()));
    const int bmin = a.beam_size_min, bmax = a.beam_size_max;
    if (bmin < 1 || bmax < bmin)
        throw InvalidConfigError("Ungültige Beam-Size-Grenzen: " + std::to_string(bmin) + " bis " +
                                 std::to_string(bmax));
    if (a.beam_size_initial.get() < 1 || a.user_beam_size.get() < 1)
        throw InvalidConfigError(
            "Ungültige Beam-Size: beam_size_initial=" + std::to_string(a.beam_size_initial) +
            ", user_beam_size=" + std::to_string(a.user_beam_size));
    if (!(a.pause_timeout.get() > 0.0))
        throw InvalidConfigError("Ungültige Pausenlänge: pause_timeout=" + fixed(a.pause_timeout, 2));
    const int vad = a.vad_aggressiveness;
    if (vad < 0 || vad > 3) throw InvalidConfigError("Ungültige VAD-Stufe: " + std::to_string(vad));
}

}  // namespace

AudioServiceDual::AudioServiceDual(Config& config, TranscriptionCallback callback, ServiceParts parts)
    : transcription_callback(std::move(callback)),
      config_(config),
      clock_(parts.clock ? parts.clock : make_steady_clock()),
      load_model_(parts.load_model ? parts.load_model : WhisperModelLoader(load_whisper_model_by_name)),
      observe_text_(std::move(parts.observe_text)),
      short_window_seconds_(parts.short_window_seconds),
      save_settings_(std::move(parts.save_settings)),
      recogniser_(std::move(parts.recogniser)),
      draft_model_name_(parts.draft_model.value_or(kDraftModelName)) {
    utterance_hook = std::move(parts.on_utterance);
    AudioConfig& audio = config_.audio;
    validate(audio);

    const std::string model_name = audio.whisper_model;
    if (recogniser_ && !parts.load_model) {
        // Scripted texts: no model stands behind them.
        std::lock_guard lock(model_mutex_);
        transcription_model_ = model_name;
    } else {
        log::engine().info("Loading Whisper model: " + model_name);
        auto model = _load(model_name);
        {
            std::lock_guard lock(model_mutex_);
            whisper_model_ = std::move(model);
            transcription_model_ = model_name;
        }
        log::engine().info("Whisper model loaded successfully");
    }
    if (!recogniser_)
        recogniser_ =
            whisper_recogniser([this](const std::string& channel) { return _model_after_switch(channel); });

    if (!parts.caller.clock) parts.caller.clock = clock_;
    if (!parts.user.clock) parts.user.clock = clock_;
    if (!parts.caller.speculative_silence_seconds)
        parts.caller.speculative_silence_seconds = parts.speculative_silence_seconds;
    caller_channel = std::make_unique<AudioChannel>(config_, "caller", audio.caller_device.get(),
                                                    audio.enable_speaker_output.get(),
                                                    audio.output_device.get(), std::move(parts.caller));
    user_channel = std::make_unique<AudioChannel>(config_, "user", audio.user_device.get(), false,
                                                  std::nullopt, std::move(parts.user));

    const int sole_threads = std::clamp(platform::usable_cpu_count(), 1, whisper::kMaxTranscriptionThreads);
    caller_first_ = std::make_unique<CallerFirst>([this] { return caller_channel->pending_utterances(); },
                                                  [this] { return caller_channel->settled_through(); },
                                                  sole_threads, whisper::default_transcription_threads());
    for (AudioChannel* channel : {caller_channel.get(), user_channel.get()}) {
        channel->transcription_hook = [this, channel](const UtteranceAudio& a) {
            return _recognise(*channel, a);
        };
        channel->deliver_hook = [this, channel](const UtteranceAudio& a, const Recognition& r) {
            _deliver(*channel, a, r);
        };
        channel->drop_hook = [this, channel](const UtteranceAudio& a, DropReason reason) {
            _no_text(channel->name, a.spoken, reason, a.voiced_seconds);
        };
    }
    caller_channel->on_progress = [this] { caller_first_->progress(); };

    drafts_ = std::make_unique<DraftCaptions>(
        [this](const std::vector<float>& samples, double voiced) { return _draft_text(samples, voiced); },
        [this] { return _draft_load(); }, [this](const UtteranceEvent& e) { _report(e); });
    _wire_recording(*caller_channel);
    _wire_recording(*user_channel);
    if (config_.gui.live_preview_on()) set_live_preview(true, config_.gui.live_preview_user_on());
}

void AudioServiceDual::_wire_recording(AudioChannel& channel) {
    const std::string name = channel.name;
    RecordingHooks& hooks = channel.on_recording;
    hooks.began = [this, name](const SpokenTime& spoken) {
        drafts_->opened(name, spoken.utterance, spoken.started);
        UtteranceEvent e;
        e.kind = UtteranceEvent::Kind::began;
        e.channel = name;
        e.spoken = spoken;
        _report(e);
    };
    hooks.handed_over = [this, name](const SpokenTime& spoken) { drafts_->closed(name, spoken.utterance); };
    hooks.wants_snapshot = [this, name](std::uint64_t id, double now) {
        return drafts_->wants_draft(name, id, now);
    };
    hooks.snapshot = [this, name](RecordingSnapshot snapshot, double now) {
        drafts_->offer(name, std::move(snapshot), now);
    };
}

void AudioServiceDual::_report(UtteranceEvent event) {
    if (!utterance_hook) return;
    try {
        utterance_hook(event);
    } catch (const std::exception& e) {
        log::engine().error(event.channel + ": Fehler bei der Anzeige: " + e.what());
    }
}

void AudioServiceDual::set_live_preview(bool caller, bool user, bool wait_for_model) {
    if (!wait_for_model && (caller || user)) {
        bool loaded = false;
        {
            std::lock_guard lock(model_mutex_);
            loaded = draft_model_ || transcription_model_ == draft_model_name_;
        }
        if (!loaded) {
            // The load (perhaps a fetch) runs beside the caller's thread; the drafts start once it is done.
            if (draft_loader_.joinable()) draft_loader_.join();
            draft_loader_ = std::thread([this, caller, user] { set_live_preview(caller, user, true); });
            return;
        }
    }
    if (caller || user) {
        std::shared_ptr<const whisper::WhisperModel> model;
        {
            std::lock_guard lock(model_mutex_);
            model = draft_model_;
            // A main model as small as the draft model makes the drafts itself.
            if (!model && transcription_model_ == draft_model_name_) model = draft_model_ = whisper_model_;
        }
        if (!model) {
            try {
                log::engine().info("Lade Entwurfsmodell: " + draft_model_name_);
                model = _load(draft_model_name_);
                std::lock_guard lock(model_mutex_);
                draft_model_ = model;
            } catch (const std::exception& e) {
                log::engine().warning(std::string("Live-Vorschau aus: Entwurfsmodell nicht geladen: ") +
                                      e.what());
                caller = user = false;
            }
        }
    }
    drafts_->set_enabled("caller", caller);
    drafts_->set_enabled("user", user);
    log::engine().info(std::string("Live-Vorschau: Anrufer ") + (caller ? "an" : "aus") + ", Ich " +
                       (user ? "an" : "aus"));
}

whisper::TranscribeOptions AudioServiceDual::draft_options() const {
    whisper::TranscribeOptions options = decoding_limits();
    options.beam_size = 1;
    options.best_of = 1;
    options.temperatures = {0.0f};  // no fall-back passes: the next draft comes soon anyway
    options.short_window_seconds = kDraftShortWindowSeconds;
    options.threads = std::min(kDraftThreads, whisper::default_transcription_threads());
    return options;
}

std::optional<std::string> AudioServiceDual::_draft_text(const std::vector<float>& samples,
                                                         double voiced_seconds) {
    std::shared_ptr<const whisper::WhisperModel> model;
    {
        std::lock_guard lock(model_mutex_);
        model = draft_model_;
    }
    if (!model) return std::nullopt;
    const int rate = config_.audio.sample_rate;
    const auto result =
        rate == 16000
            ? whisper::transcribe(std::move(model), samples, draft_options())
            : whisper::transcribe(std::move(model), whisper::resample(samples, rate, 16000), draft_options());
    const std::string text = joined_text(result);
    if (text.empty()) return std::nullopt;
    // The same gate as the final texts: no draft of noise.
    if (judge_text(text, text_evidence(result, voiced_seconds)).drop) return std::nullopt;
    return text;
}

DraftLoad AudioServiceDual::_draft_load() const {
    DraftLoad load;
    load.cpus = platform::usable_cpu_count();
    for (const AudioChannel* channel : {caller_channel.get(), user_channel.get()}) {
        if (!channel) continue;
        const auto waiting = channel->waiting_utterances();
        load.finals_waiting += static_cast<int>(waiting);
        load.finals_running += static_cast<int>(channel->pending_utterances() - waiting);
    }
    return load;
}

AudioServiceDual::~AudioServiceDual() {
    if (draft_loader_.joinable()) draft_loader_.join();
    // The channels' workers call back into this object: stop and destroy the channels (which waits
    // for their workers) while everything else is still alive.
    if (caller_channel) caller_channel->stop();
    if (user_channel) user_channel->stop();
    if (caller_first_) caller_first_->release();  // a user utterance waiting for the caller goes on
    // A worker still transcribing finds its channel through channel_for(), and reset() clears the
    // pointer before it destroys the channel: both stay whole until every worker has finished.
    if (caller_channel) caller_channel->wait_for_workers();
    if (user_channel) user_channel->wait_for_workers();
    caller_channel.reset();
    user_channel.reset();
}

AudioChannel& AudioServiceDual::channel_for(const std::string& name) {
    return name == "caller" ? *caller_channel : *user_channel;
}

// ---- starting and stopping --------------------------------------------------------------------------

void AudioServiceDual::start_listening() {
    std::lock_guard lock(control_mutex_);
    const AudioConfig& audio = config_.audio;
    log::engine().info(kRule);
    log::engine().info("🎵 STARTE AUDIO-AUFNAHME");
    log::engine().info(kRule);
    log::engine().info("Caller-Device: " + device_text(audio.caller_device));
    log::engine().info("User-Device: " + device_text(audio.user_device));
    log::engine().info("Output-Device: " + device_text(audio.output_device));
    log::engine().info(std::string("Lautsprecher: ") + (audio.enable_speaker_output ? "AN" : "AUS"));
    log::engine().info(kRule);
    caller_channel->start();
    user_channel->start();
}

void AudioServiceDual::stop_listening() {
    std::lock_guard lock(control_mutex_);
    log::engine().info("Stopping both audio channels");
    caller_channel->stop();
    user_channel->stop();
}

void AudioServiceDual::enable_speaker_output(bool enabled) {
    std::lock_guard lock(control_mutex_);
    AudioChannel& channel = *caller_channel;
    if (enabled && !channel.enable_output) {
        log::engine().info("🔊 Aktiviere Lautsprecher-Passthrough...");
        channel.enable_output = true;
        const auto device = config_.audio.output_device.get();
        if (!channel.has_output_stream() && device) {
            try {
                const int rate = config_.audio.sample_rate;
                auto stream = audio::OutputStream::open(device, rate, block_frames_for(rate));
                stream->start();
                channel.set_output_stream(std::move(stream));
                log::engine().info("✓ Lautsprecher-Passthrough aktiviert");
            } catch (const std::exception& e) {
                log::engine().error(std::string("Fehler beim Öffnen des Output-Streams: ") + e.what());
                channel.enable_output = false;
            }
        }
    } else if (!enabled && channel.enable_output) {
        log::engine().info("🔇 Deaktiviere Lautsprecher-Passthrough...");
        channel.enable_output = false;
        try {
            if (channel.close_output_stream()) log::engine().info("✓ Lautsprecher-Passthrough deaktiviert");
        } catch (const std::exception&) {
            // A failure while closing leaves nothing to undo.
        }
    }
}

// ---- transcription ----------------------------------------------------------------------------------

whisper::TranscribeOptions AudioServiceDual::decoding_limits() const {
    whisper::TranscribeOptions options;
    options.language = config_.audio.language.get();
    options.condition_on_previous_text = false;
    options.compression_ratio_threshold = 2.4;
    options.log_prob_threshold = -1.0;
    options.no_speech_threshold = 0.6;
    return options;
}

whisper::TranscribeOptions AudioServiceDual::transcribe_options(const AudioChannel& channel) const {
    whisper::TranscribeOptions options = decoding_limits();
    options.beam_size = std::max(1, channel.current_beam_size.load());
    options.short_window_seconds = short_window_seconds_;
    return options;
}

Recognition AudioServiceDual::_recognise(AudioChannel& channel, const UtteranceAudio& audio) {
    const bool caller = &channel == caller_channel.get();
    // The caller's turn: a user transcription waits while the caller has work.
    const int threads = caller ? caller_first_->caller_begins() : caller_first_->user_begins();
    Recognition r;
    try {
        RecognitionRequest request;
        request.channel = channel.name;
        request.spoken = audio.spoken;
        request.wav = platform::utf8_to_path(audio.wav_path);
        request.samples = audio.samples;
        request.sample_rate = audio.sample_rate;
        request.options = transcribe_options(channel);
        request.options.threads = threads;
        request.speculative = audio.speculative;
        log::engine().info(channel.name +
                           (audio.speculative ? ": Starting early transcription (beam_size="
                                              : ": Starting transcription (beam_size=") +
                           std::to_string(request.options.beam_size) + ")...");
        const auto started = std::chrono::steady_clock::now();
        r.result = recogniser_->recognise(request);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    } catch (const std::exception& e) {
        r.error = e.what();
    } catch (...) {
        r.error = "unbekannter Fehler";
    }
    if (caller)
        caller_first_->caller_ends();
    else
        caller_first_->user_ends();
    if (r.error) log::engine().error(channel.name + ": Transcription error: " + *r.error);
    // A snapshot whose speech went on meanwhile has no text to show.
    if (audio.speculative && !r.error && !(audio.discarded && audio.discarded()))
        _early_draft(channel, audio, r.result);
    return r;
}

void AudioServiceDual::_early_draft(AudioChannel& channel, const UtteranceAudio& audio,
                                    const whisper::TranscriptionResult& result) {
    // The final's own words, shown as a draft until the pause has ended the utterance (speech that
    // comes back makes it the draft of a longer one). Like every draft: gated, never to the echo
    // history or the adaptive updates.
    if (!utterance_hook) return;
    const std::string text = joined_text(result);
    if (text.empty() || judge_text(text, text_evidence(result, audio.voiced_seconds)).drop) return;
    UtteranceEvent e;
    e.kind = UtteranceEvent::Kind::draft;
    e.channel = channel.name;
    e.spoken = audio.spoken;
    e.text = text;
    e.voiced_seconds = audio.voiced_seconds;
    e.early_final = true;
    utterance_hook(e);
}

void AudioServiceDual::_transcribe(const std::string& wav_path, const std::string& channel_name,
                                   double duration_seconds, std::optional<double> voiced_seconds) {
    AudioChannel& channel = channel_for(channel_name);
    UtteranceAudio audio;
    audio.wav_path = wav_path;
    audio.sample_rate = channel.sample_rate;
    audio.duration_seconds = duration_seconds;
    audio.voiced_seconds = voiced_seconds.value_or(duration_seconds);
    audio.spoken = _now_spoken();
    _deliver(channel, audio, _recognise(channel, audio));
}

SpokenTime AudioServiceDual::_now_spoken() {
    const double now = clock_->now();
    return SpokenTime{0, now, now};
}

}  // namespace talmirone
