// AudioServiceDual's text path: what happens to a recognised utterance. The empty and invented texts
// become no-text events, a kept text adapts its channel's pause and beam, a user text waits for the
// caller's line of the same speech, then the echo filter, the history, the callback and the final_text
// event.
#include "engine/audio_service_dual.h"

#include <algorithm>

#include "core/config.h"
#include "core/log.h"
#include "engine/adaptive_beam.h"
#include "engine/adaptive_pause.h"
#include "engine/hallucination_filter.h"
#include "engine/speech_trace.h"
#include "engine/text_words.h"

namespace talmirone {

using log::fixed;

namespace {

PauseSettings pause_settings(const AudioConfig& a) {
    PauseSettings s;
    s.enabled = a.enable_adaptive_pause;
    s.history_size = a.adaptive_pause_history_size;
    s.base = a.pause_timeout;
    s.min = a.adaptive_pause_min;
    s.max = a.adaptive_pause_max;
    return s;
}

BeamSettings beam_settings(const AudioConfig& a) {
    BeamSettings s;
    s.enabled = a.enable_adaptive_beam;
    s.history_size = a.beam_history_size;
    s.interval = a.beam_adaptation_interval;
    s.threshold = a.beam_confidence_threshold;
    s.min = a.beam_size_min;
    s.max = a.beam_size_max;
    return s;
}

EchoSettings echo_settings(const AudioConfig& a) {
    EchoSettings s;
    s.enabled = a.enable_echo_filter;
    s.time_window = a.echo_time_window;
    return s;
}

}  // namespace

std::string joined_text(const whisper::TranscriptionResult& result) {
    std::string text;
    for (const auto& segment : result.segments) text += trim_spaces(segment.text) + " ";
    return trim_spaces(text);
}

double mean_confidence(const whisper::TranscriptionResult& result) {
    if (result.segments.empty()) return -1.0;
    double sum = 0.0;
    for (const auto& segment : result.segments) sum += segment.avg_logprob;
    return sum / static_cast<double>(result.segments.size());
}

TextEvidence text_evidence(const whisper::TranscriptionResult& result, double voiced_seconds) {
    TextEvidence e;
    e.avg_logprob = mean_confidence(result);
    e.voiced_seconds = voiced_seconds;
    e.segments = static_cast<int>(result.segments.size());
    for (const auto& segment : result.segments) {
        e.no_speech_prob = std::max(e.no_speech_prob, segment.no_speech_prob);
        e.compression_ratio = std::max(e.compression_ratio, segment.compression_ratio);
        e.temperature = std::max(e.temperature, segment.temperature);
    }
    return e;
}

void AudioServiceDual::_deliver(AudioChannel& channel, const UtteranceAudio& audio,
                                const Recognition& recognition) {
    if (recognition.error) {
        _no_text(channel.name, audio.spoken, DropReason::failed, audio.voiced_seconds, {},
                 *recognition.error);
        return;
    }
    try {
        _deliver_result(channel.name, recognition.result, audio.duration_seconds, recognition.seconds,
                        audio.voiced_seconds, audio.spoken);
    } catch (const std::exception& e) {
        log::engine().error(channel.name + ": Transcription error: " + e.what());
    } catch (...) {
        log::engine().error(channel.name + ": Transcription error: unbekannter Fehler");
    }
}

void AudioServiceDual::_no_text(const std::string& channel, const SpokenTime& spoken, DropReason reason,
                                double voiced_seconds, const std::string& text, const std::string& detail) {
    if (!utterance_hook) return;
    UtteranceEvent e;
    e.kind = UtteranceEvent::Kind::no_text;
    e.channel = channel;
    e.spoken = spoken;
    e.text = text;
    e.reason = reason;
    e.detail = detail;
    e.voiced_seconds = voiced_seconds;
    // Speech worth a word that the recogniser found nothing in, or whose text the gate dropped, leaves
    // a trace; an echo does not (the other side shows the words), nor what the channel never sent.
    e.trace =
        (reason == DropReason::no_speech || reason == DropReason::invented) && leaves_trace(voiced_seconds);
    utterance_hook(e);
}

void AudioServiceDual::_deliver_result(const std::string& channel_name,
                                       const whisper::TranscriptionResult& result, double duration_seconds,
                                       double transcription_seconds, std::optional<double> voiced_seconds,
                                       std::optional<SpokenTime> spoken_time) {
    AudioChannel& channel = channel_for(channel_name);
    const SpokenTime spoken = spoken_time ? *spoken_time : _now_spoken();
    const double voiced = voiced_seconds.value_or(duration_seconds);
    const std::string text = joined_text(result);
    const double confidence = mean_confidence(result);
    if (text.empty()) {
        log::engine().warning(channel_name + ": No speech detected in audio");
        _no_text(channel_name, spoken, DropReason::no_speech, voiced);
        return;
    }
    const TextEvidence evidence = text_evidence(result, voiced);
    const HallucinationVerdict verdict = judge_text(text, evidence);
    if (observe_text_) observe_text_(channel_name, text, evidence, verdict);
    // What the gate saw, for finding out later why a text was kept or dropped.
    const std::string seen =
        "Stille " + fixed(evidence.no_speech_prob, 2) + ", Sicherheit " + fixed(evidence.avg_logprob, 2) +
        ", Kompression " + fixed(evidence.compression_ratio, 2) + ", Temperatur " +
        fixed(evidence.temperature, 1) + ", Sprache " + fixed(evidence.voiced_seconds, 2) + " s";
    if (verdict.drop) {
        log::engine().warning(channel_name +
                              ": Moegliche Halluzination erkannt, ignoriere: " + log::logged_quote(text));
        log::engine().debug(channel_name + ": Grund: " + verdict.reason + " (" + seen + ")");
        _no_text(channel_name, spoken, DropReason::invented, voiced, text, verdict.reason);
        return;
    }
    log::engine().info(channel_name + ": Transcription completed in " + fixed(transcription_seconds, 2) +
                       "s (" + fixed(duration_seconds, 2) + "s Audio): " + log::logged_quote(text));
    log::engine().debug(channel_name + ": Behalten: " + seen);

    update_speech_rate(channel, duration_seconds, text);
    update_confidence(channel, confidence, spoken.ended);

    // Every name other than "caller" is the user's: its echo check waits for the caller's text of
    // the same speech.
    if (&channel == user_channel.get() && config_.audio.enable_echo_filter &&
        caller_first_->wait_for_caller_through(spoken.ended))
        log::engine().debug(channel_name + ": Echo-Filter wartete auf caller");
    _on_transcription(channel_name, text, spoken, voiced);
}

void AudioServiceDual::_on_transcription(const std::string& channel, const std::string& text,
                                         std::optional<SpokenTime> spoken_time, double voiced_seconds) {
    const SpokenTime spoken = spoken_time ? *spoken_time : _now_spoken();
    const EchoResult echo = _filter_echo(channel, text, spoken, true);
    if (!echo.delivers()) {
        _no_text(channel, spoken, DropReason::echo, voiced_seconds, text, "echo of " + echo.other_channel);
        return;
    }
    if (transcription_callback) transcription_callback(channel, echo.text);
    if (utterance_hook) {
        UtteranceEvent e;
        e.kind = UtteranceEvent::Kind::final_text;
        e.channel = channel;
        e.spoken = spoken;
        e.text = echo.text;
        e.voiced_seconds = voiced_seconds;
        utterance_hook(e);
    }
}

std::optional<std::string> AudioServiceDual::remove_echo_from_text(const std::string& channel,
                                                                   const std::string& text) {
    EchoResult echo = _filter_echo(channel, text, _now_spoken(), false);
    if (!echo.delivers()) return std::nullopt;
    return std::move(echo.text);
}

EchoResult AudioServiceDual::_filter_echo(const std::string& channel, const std::string& text,
                                          const SpokenTime& spoken, bool record) {
    const EchoSettings settings = echo_settings(config_.audio);
    EchoResult r = record ? echo_filter_.filter_and_record(channel, text, spoken, settings)
                          : echo_filter_.filter(channel, text, spoken, settings);
    if (r.kind == EchoResult::Kind::disabled) return r;
    if (r.pruned > 0)
        log::engine().debug("Echo-Filter: " + std::to_string(r.pruned) +
                            " alte Einträge aus History entfernt");
    log::engine().debug(channel + ": Prüfe " + log::logged_quote(text, 30) + " gegen " +
                        std::to_string(r.history_size) + " History-Einträge");
    switch (r.kind) {
        case EchoResult::Kind::partial:
            log::engine().warning("🔇 ECHO-TEIL ENTFERNT auf '" + channel + "': Entfernt: " +
                                  log::logged_quote(r.removed) + " (vom " + r.other_channel + ", vor " +
                                  fixed(r.age, 1) + "s) → Behalten: " + log::logged_quote(r.text));
            break;
        case EchoResult::Kind::complete:
            log::engine().warning("🔇 KOMPLETTES ECHO ERKANNT auf '" + channel +
                                  "': " + log::logged_quote(text, 60) + " ist identisch mit " +
                                  log::logged_quote(r.earlier, 60) + " vom '" + r.other_channel + "' (vor " +
                                  fixed(r.age, 1) + "s) → IGNORIERE KOMPLETT");
            break;
        default:
            log::engine().debug(channel + ": Kein Echo erkannt → Text wird weitergegeben");
            break;
    }
    return r;
}

// ---- adaptive pause and beam ------------------------------------------------------------------------

void AudioServiceDual::update_speech_rate(AudioChannel& channel, double length_seconds,
                                          const std::string& text) {
    const PauseUpdate u = channel.update_speech_rate(length_seconds, text, pause_settings(config_.audio));
    if (!u.measured) return;
    if (u.changed) {
        log::engine().info(channel.name + ": 🔄 Adaptive Pause angepasst: " + fixed(u.old_timeout, 2) +
                           "s → " + fixed(u.new_timeout, 2) +
                           "s (Sprechgeschwindigkeit: " + fixed(u.average_rate, 1) +
                           " Wörter/s, basierend auf " + std::to_string(u.count) + " Messungen)");
    } else {
        log::engine().debug(channel.name + ": Sprechgeschwindigkeit: " + fixed(u.average_rate, 1) +
                            " Wörter/s, Pause bleibt bei " + fixed(u.old_timeout, 2) + "s");
    }
}

void AudioServiceDual::update_confidence(AudioChannel& channel, double confidence, std::optional<double> at) {
    const BeamUpdate u =
        channel.update_confidence(confidence, at ? *at : clock_->now(), beam_settings(config_.audio));
    const BeamSettings s = beam_settings(config_.audio);
    switch (u.kind) {
        case BeamUpdate::Kind::disabled:
            return;
        case BeamUpdate::Kind::too_soon:
            log::engine().debug(channel.name + ": Beam-Anpassung übersprungen (letzte Anpassung vor " +
                                fixed(u.elapsed, 0) + "s, Intervall: " + fixed(s.interval, 0) + "s)");
            return;
        case BeamUpdate::Kind::too_few:
            log::engine().debug(channel.name + ": Noch nicht genug Confidence-Daten (" +
                                std::to_string(u.count) + "/" + std::to_string(kMinConfidenceValues) + ")");
            return;
        case BeamUpdate::Kind::unchanged:
            log::engine().debug(channel.name + ": Beam bleibt bei " + std::to_string(u.new_size) +
                                " (Ø Confidence: " + fixed(u.average, 2) + ")");
            return;
        case BeamUpdate::Kind::changed:
            break;
    }
    log::engine().info(channel.name + ": 🎯 Beam-Size angepasst: " + std::to_string(u.old_size) + " → " +
                       std::to_string(u.new_size) + " (Ø Confidence: " + fixed(u.average, 2) +
                       ", basierend auf " + std::to_string(u.count) + " Messungen)");
    if (&channel == user_channel.get()) {
        config_.audio.user_beam_size = u.new_size;
        if (save_settings_)
            save_settings_();
        else
            config_.save();
        log::engine().info(channel.name + ": User-Beam-Size für nächstes Gespräch gespeichert: " +
                           std::to_string(u.new_size));
    }
}

}  // namespace talmirone
