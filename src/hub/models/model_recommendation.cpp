#include "hub/models/model_recommendation.h"

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_reader.h"
#include "hub/models/model_sources.h"
#include "platform/files.h"

namespace talmirone::hub {

namespace {
bool is_offered(const std::string& name) {
    for (const WhisperModelSize& s : offered_whisper_models())
        if (name == s.name) return true;
    return false;
}

// A record file holds a few hundred bytes.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
}  // namespace

std::string recommend_model(const std::map<std::string, double>& seconds_per_utterance) {
    std::string choice = offered_whisper_models().front().name;
    for (const WhisperModelSize& s : offered_whisper_models()) {
        auto it = seconds_per_utterance.find(s.name);
        if (it != seconds_per_utterance.end() && it->second <= kKeepUpShare * kReferenceUtteranceSeconds)
            choice = s.name;
    }
    return choice;
}

std::filesystem::path speed_record_file(const std::filesystem::path& user_data) {
    return user_data / "model_speed.json";
}

std::optional<SpeedRecord> read_speed_record(const std::filesystem::path& file) {
    const platform::BoundedRead read = platform::read_file_bounded(file, kMaxRecordBytes);
    if (read.status != platform::BoundedRead::Status::ok) return std::nullopt;
    try {
        const nlohmann::ordered_json data = parse_json_bounded(read.bytes);
        SpeedRecord r;
        r.recommended = data.at("recommended").get<std::string>();
        r.threads = data.value("threads", 0);
        r.measured_at = data.value("measured_at", std::string());
        const auto times = data.find("seconds_per_utterance");
        if (times != data.end() && times->is_object())
            for (auto it = times->begin(); it != times->end(); ++it)
                if (it->is_number()) r.seconds_per_utterance[it.key()] = it->get<double>();
        if (!is_offered(r.recommended)) return std::nullopt;
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void write_speed_record(const std::filesystem::path& file, const SpeedRecord& record) {
    nlohmann::ordered_json data;
    data["recommended"] = record.recommended;
    data["threads"] = record.threads;
    data["measured_at"] = record.measured_at;
    nlohmann::ordered_json seconds = nlohmann::ordered_json::object();
    for (const auto& [name, value] : record.seconds_per_utterance) seconds[name] = value;
    data["seconds_per_utterance"] = seconds;
    write_file_atomically(file, data.dump(4) + "\n");
}

}  // namespace talmirone::hub
