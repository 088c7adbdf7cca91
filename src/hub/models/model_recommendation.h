#pragma once
// Which offered model this computer keeps up with: the times a short measurement predicted for one
// spoken utterance per model, the rule that picks the largest model fast enough, and the small file
// in the user-data folder that keeps the result, so the measurement runs once and not at every
// start. The measurement itself is the speech runtime's (whisper/machine_speed.h). Pure functions
// and plain file access; any thread.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace talmirone::hub {

// The utterance the prediction is for: five seconds of speech, about twenty words' tokens.
inline constexpr double kReferenceUtteranceSeconds = 5.0;
inline constexpr int kReferenceUtteranceTokens = 20;
// A model keeps up when one utterance takes at most this share of its length: the rest is left for
// the voice detector, the other side and whatever else the computer does.
inline constexpr double kKeepUpShare = 0.8;

struct SpeedRecord {
    std::string recommended;
    int threads = 0;          // the threads of one transcription the times were measured with
    std::string measured_at;  // ISO time
    std::map<std::string, double> seconds_per_utterance;  // per offered size name
};

// The largest offered size whose predicted time keeps up; the smallest offered size when none does.
std::string recommend_model(const std::map<std::string, double>& seconds_per_utterance);

// "<user data>/model_speed.json".
std::filesystem::path speed_record_file(const std::filesystem::path& user_data);
// The stored record, or nothing when the file is missing, unreadable or names no offered model.
std::optional<SpeedRecord> read_speed_record(const std::filesystem::path& file);
// Writes the record atomically; throws std::runtime_error when that fails.
void write_speed_record(const std::filesystem::path& file, const SpeedRecord& record);

}  // namespace talmirone::hub
