#include "app/call/model_speed.h"

#include <cstdio>

#include "core/iso_time.h"
#include "core/log.h"
#include "hub/models/model_sources.h"
#include "whisper/machine_speed.h"
#include "whisper/transcribe.h"

namespace talmirone {

bool model_speed_needs_measuring(const std::filesystem::path& user_data) {
    const std::optional<hub::SpeedRecord> record = hub::read_speed_record(hub::speed_record_file(user_data));
    return !record || record->threads != whisper::default_transcription_threads();
}

std::optional<hub::SpeedRecord> measure_model_speed(const std::filesystem::path& user_data) {
    const log::Logger log("main");
    const whisper::KernelRates rates =
        whisper::measure_kernel_rates(whisper::default_transcription_threads());
    hub::SpeedRecord record;
    record.threads = rates.threads;
    record.measured_at = iso_time_now();
    for (const hub::WhisperModelSize& size : hub::offered_whisper_models())
        if (auto s = whisper::predicted_seconds(size.name, rates, hub::kReferenceUtteranceTokens))
            record.seconds_per_utterance[size.name] = *s;
    record.recommended = hub::recommend_model(record.seconds_per_utterance);
    std::string line = "⏱ Geschwindigkeit gemessen (" + std::to_string(rates.threads) + " Threads):";
    for (const auto& [name, seconds] : record.seconds_per_utterance) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %s %.1f s", name.c_str(), seconds);
        line += buf;
    }
    log.info(line + " je 5 s Sprache → empfohlen: " + record.recommended);
    try {
        hub::write_speed_record(hub::speed_record_file(user_data), record);
    } catch (const std::exception& e) {
        log.warning(std::string("Messergebnis nicht gespeichert: ") + e.what());
        return std::nullopt;
    }
    return record;
}

}  // namespace talmirone
