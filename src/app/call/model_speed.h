#pragma once
// The model recommendation of this computer: measured once (whisper/machine_speed.h), turned into
// the largest offered model that keeps up (hub/models/model_recommendation.h) and stored in the user-data
// folder, where the settings' model menu reads it. Measured again when the record is missing,
// unreadable or was taken with another thread count than a transcription now gets (another
// computer, a changed processor count).
#include <filesystem>
#include <optional>

#include "hub/models/model_recommendation.h"

namespace talmirone {

// Whether `user_data` lacks a record that fits this computer.
bool model_speed_needs_measuring(const std::filesystem::path& user_data);
// Measures (well under a second of full load on a transcription's threads), stores and returns the
// record; nothing when storing failed (logged).
std::optional<hub::SpeedRecord> measure_model_speed(const std::filesystem::path& user_data);

}  // namespace talmirone
