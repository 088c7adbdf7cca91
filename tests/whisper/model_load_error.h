// The message a model folder's load fails with, or "(loaded)" when it loads: for the tables of
// damaged model files.
#pragma once

#include <filesystem>
#include <string>

#include "whisper/model.h"

inline std::string load_error(const std::filesystem::path& dir) {
    try {
        talmirone::whisper::WhisperModel::load(dir);
    } catch (const talmirone::whisper::ModelLoadError& e) {
        return e.what();
    }
    return "(loaded)";
}
